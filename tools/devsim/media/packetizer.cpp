/*
 * Builds the bytes that go out for media: RTP payloads, the RTP header and an RTCP report.
 * packetizeVideo walks the NAL units of one access unit in order and sends each down one of three
 * paths: gathered with neighbours by appendAggregate, copied whole, or cut by appendFragments.
 * Payloads carry no RTP header; writeRtpHeader fills that separately, and scramblePacket expects
 * both joined in one buffer. Nothing is kept between calls, so sequence numbers, timestamps and
 * counters come from the caller.
 */
#include "devsim/media/packetizer.h"

#include <algorithm>
#include <cstring>

#include "rtsp/nal_units.h"

namespace devsim {
namespace {

constexpr int kStapA = nal::kH264StapA;
constexpr int kFuA = nal::kH264FuA;
constexpr int kH265Ap = nal::kH265Ap;
constexpr int kH265Fu = nal::kH265Fu;

bool isSlice(VideoCodec codec, int type) {
    return codec == VideoCodec::H264 ? nal::H264IsSlice(type) : nal::H265IsSlice(type);
}

// Called with at least two units. Each is written after its size in 16 bits, high byte first, and
// keeps its own NAL header.
void appendAggregate(VideoCodec codec, const uint8_t* data, const std::vector<ByteSpan>& run,
                     std::vector<RtpPayload>* out) {
    RtpPayload p;
    if (codec == VideoCodec::H264) {
        // STAP-A header: F and NRI of the most important unit, type 24.
        uint8_t nri = 0;
        // Only the two NRI bits take part. Units starting with 0x67, 0x68 and 0x06 give 0x60, and
        // with type 24 the header byte is 0x78.
        for (const ByteSpan& n : run) nri = std::max<uint8_t>(nri, data[n.offset] & 0x60);
        p.bytes.push_back(static_cast<uint8_t>(nri | kStapA));
    } else {
        // AP header: type 48, layer 0, the lowest temporal id plus one of the units.
        uint8_t tid = 7;
        // Starts from 7, the highest value three bits can hold, so the first unit always replaces
        // or equals it.
        for (const ByteSpan& n : run) tid = std::min<uint8_t>(tid, data[n.offset + 1] & 0x07);
        p.bytes.push_back(static_cast<uint8_t>(kH265Ap << 1));
        p.bytes.push_back(tid);
    }
    for (const ByteSpan& n : run) {
        p.bytes.push_back(static_cast<uint8_t>(n.length >> 8));
        p.bytes.push_back(static_cast<uint8_t>(n.length));
        p.bytes.insert(p.bytes.end(), data + n.offset, data + n.offset + n.length);
    }
    out->push_back(std::move(p));
}

// The NAL header is not copied: its fields travel in the indicator and the FU header, from which
// the receiver rebuilds it. maxPayload must be larger than prefix, or step is not positive and the
// loop cannot work. An H.264 unit of 3000 bytes with maxPayload 1400 has step 1398 and a body of
// 2999, cut into 1398, 1398 and 203 bytes.
void appendFragments(VideoCodec codec, const uint8_t* nal, std::size_t length,
                     std::size_t maxPayload, std::vector<RtpPayload>* out) {
    const std::size_t headerLen = codec == VideoCodec::H264 ? 1 : 2;
    const std::size_t prefix = codec == VideoCodec::H264 ? 2 : 3;  // indicator(s) + FU header
    const std::size_t step = maxPayload - prefix;
    const uint8_t type = static_cast<uint8_t>(nalType(codec, nal[0]));
    for (std::size_t off = headerLen; off < length; off += step) {
        const std::size_t n = std::min(step, length - off);
        uint8_t fuHeader = type;
        // Start bit on the first fragment, end bit on the last. The caller passes only units
        // longer than maxPayload, so there are at least two fragments and no FU header has both.
        // An H.264 IDR slice (type 5) gives 0x85, 0x05 and 0x45.
        if (off == headerLen) fuHeader |= 0x80;
        if (off + n == length) fuHeader |= 0x40;
        RtpPayload p;
        if (codec == VideoCodec::H264) {
            // Keeps F and NRI and replaces the type with 28: 0x65 becomes 0x7C.
            p.bytes.push_back(static_cast<uint8_t>((nal[0] & 0xE0) | kFuA));
        } else {
            // Keeps F and the top bit of the layer id; the next byte, copied as it is, has the
            // rest of the layer id and the temporal id.
            p.bytes.push_back(static_cast<uint8_t>((nal[0] & 0x81) | (kH265Fu << 1)));
            p.bytes.push_back(nal[1]);
        }
        p.bytes.push_back(fuHeader);
        p.bytes.insert(p.bytes.end(), nal + off, nal + off + n);
        out->push_back(std::move(p));
    }
}

}  // namespace

std::vector<RtpPayload> packetizeVideo(VideoCodec codec, const uint8_t* data,
                                       const std::vector<ByteSpan>& nals, std::size_t maxPayload) {
    std::vector<RtpPayload> out;
    const std::size_t aggHeader = codec == VideoCodec::H264 ? 1 : 2;
    std::vector<ByteSpan> run;  // pending small non-slice units
    std::size_t runSize = aggHeader;
    auto flush = [&] {
        // A lone unit goes out as it is, without an aggregate header.
        if (run.size() == 1) {
            const ByteSpan& n = run.front();
            out.push_back({{data + n.offset, data + n.offset + n.length}, false});
        } else if (run.size() > 1) {
            appendAggregate(codec, data, run, &out);
        }
        run.clear();
        runSize = aggHeader;
    };
    for (const ByteSpan& n : nals) {
        const int type = nalType(codec, data[n.offset]);
        // Whether the unit would fit in an aggregate with its two size bytes. With H.264 and
        // maxPayload 1400 the limit is 1397 bytes; a longer one is treated like a slice below.
        const bool small = n.length + 2 + aggHeader <= maxPayload;
        if (!isSlice(codec, type) && small) {
            if (runSize + 2 + n.length > maxPayload) flush();
            run.push_back(n);
            runSize += 2 + n.length;
            continue;
        }
        // Pending units precede this one in the stream, so they must leave first.
        flush();
        if (n.length <= maxPayload) {
            out.push_back({{data + n.offset, data + n.offset + n.length}, false});
        } else {
            appendFragments(codec, data + n.offset, n.length, maxPayload, &out);
        }
    }
    flush();
    if (!out.empty()) out.back().marker = true;
    return out;
}

// The 13-bit size field limits length to 8191 bytes.
RtpPayload packetizeAac(const uint8_t* au, std::size_t length) {
    RtpPayload p;
    p.marker = true;
    // One AU header (13 bits of size, 3 of index) after the AU-headers-length of 16 bits. Sized
    // once and copied into, which also keeps GCC 12 at -O3 from a false -Warray-bounds.
    p.bytes.resize(4 + length);
    p.bytes[0] = 0x00;
    p.bytes[1] = 0x10;
    // The size sits above the three index bits: length 300 gives 0x09 and 0x60, which is 300 times
    // 8.
    p.bytes[2] = static_cast<uint8_t>(length >> 5);
    p.bytes[3] = static_cast<uint8_t>((length & 0x1F) << 3);
    if (length > 0) std::memcpy(p.bytes.data() + 4, au, length);
    return p;
}

// out must have room for 12 bytes. The first byte says version 2 with no padding, extension or
// contributing sources; numbers go high byte first.
void writeRtpHeader(uint8_t* out, int payloadType, bool marker, uint16_t seq, uint32_t timestamp,
                    uint32_t ssrc) {
    out[0] = 0x80;
    out[1] = static_cast<uint8_t>((marker ? 0x80 : 0) | (payloadType & 0x7F));
    out[2] = static_cast<uint8_t>(seq >> 8);
    out[3] = static_cast<uint8_t>(seq);
    for (int i = 0; i < 4; ++i) {
        out[4 + i] = static_cast<uint8_t>(timestamp >> (24 - 8 * i));
        out[8 + i] = static_cast<uint8_t>(ssrc >> (24 - 8 * i));
    }
}

namespace {
void put32(std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (24 - 8 * i)));
}
}  // namespace

std::vector<uint8_t> buildSenderReport(uint32_t ssrc, uint64_t ntpTime, uint32_t rtpTime,
                                       uint32_t packets, uint32_t octets, const char* cname) {
    // Version 2 with no report blocks. RTCP lengths are in 32-bit words minus one: the report has
    // 7 words, hence 6.
    std::vector<uint8_t> v = {0x80, 200, 0, 6};
    put32(v, ssrc);
    put32(v, static_cast<uint32_t>(ntpTime >> 32));
    put32(v, static_cast<uint32_t>(ntpTime));
    put32(v, rtpTime);
    put32(v, packets);
    put32(v, octets);
    // SDES: one chunk, CNAME item, end item, padded to 32 bits.
    std::vector<uint8_t> chunk;
    put32(chunk, ssrc);
    // The item's length is a single byte, so a longer name is cut to 255.
    const std::size_t nameLen = std::min<std::size_t>(std::char_traits<char>::length(cname), 255);
    chunk.push_back(1);
    chunk.push_back(static_cast<uint8_t>(nameLen));
    chunk.insert(chunk.end(), cname, cname + nameLen);
    chunk.push_back(0);
    while (chunk.size() % 4) chunk.push_back(0);
    // The four-byte SDES header makes up for the minus one, so the chunk's word count is the
    // length itself. A six-letter name takes 13 bytes, padded to 16, so 4.
    const std::size_t words = chunk.size() / 4;
    v.push_back(0x81);
    v.push_back(202);
    v.push_back(static_cast<uint8_t>(words >> 8));
    v.push_back(static_cast<uint8_t>(words));
    v.insert(v.end(), chunk.begin(), chunk.end());
    return v;
}

void scramblePacket(uint8_t* packet, std::size_t size, const uint8_t* key, std::size_t keyLength) {
    // Also keeps size - 15 below from wrapping around. A 20-byte packet with a key of 8 or more
    // bytes has its bytes 15 to 19 changed; an empty key changes nothing.
    if (size <= 15) return;
    const std::size_t k = std::min({size - 15, std::size_t{8}, keyLength});
    for (std::size_t i = 0; i < k; ++i) packet[15 + i] ^= key[i];
}

}  // namespace devsim
