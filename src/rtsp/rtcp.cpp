/*
 * Writes and reads compound RTCP packets as bytes in network order. BuildReceiverReport appends
 * its packets one after another through AppendHeader and AppendU32; ParseRtcp steps from header to
 * header by the length field and reports through callbacks. Neither keeps state between calls.
 */
#include "rtsp/rtcp.h"

#include "rtsp/rtp_packet.h"

namespace rtsp {
namespace {

constexpr uint8_t kSenderReport = 200;
constexpr uint8_t kReceiverReport = 201;
constexpr uint8_t kSourceDescription = 202;
constexpr uint8_t kBye = 203;

// bytes counts the whole packet including this header and must be a multiple of 4: 32 gives a
// length field of 7. 0x80 is version 2 without padding.
void AppendHeader(std::vector<uint8_t>* out, uint8_t count, uint8_t type, size_t bytes) {
    // Length in 32-bit words minus one.
    uint16_t words = static_cast<uint16_t>(bytes / 4 - 1);
    out->push_back(static_cast<uint8_t>(0x80 | count));
    out->push_back(type);
    out->push_back(static_cast<uint8_t>(words >> 8));
    out->push_back(static_cast<uint8_t>(words));
}

void AppendU32(std::vector<uint8_t>* out, uint32_t v) {
    uint8_t b[4];
    WriteU32(b, v);
    out->insert(out->end(), b, b + 4);
}

}  // namespace

std::vector<uint8_t> BuildReceiverReport(uint32_t ownSsrc, const ReportBlock* block,
                                         const std::string& cname, bool bye) {
    std::vector<uint8_t> out;
    // 32 bytes are the header, the own SSRC and a 24-byte block; without a block 8 remain.
    AppendHeader(&out, block != nullptr ? 1 : 0, kReceiverReport, block != nullptr ? 32 : 8);
    AppendU32(&out, ownSsrc);
    if (block != nullptr) {
        AppendU32(&out, block->ssrc);
        int32_t lost = block->cumulativeLost;
        // Clamped so that the 24-bit mask below keeps value and sign; -1 is written as 0xFFFFFF.
        if (lost > 0x7FFFFF) lost = 0x7FFFFF;
        if (lost < -0x800000) lost = -0x800000;
        AppendU32(&out,
                  uint32_t(block->fractionLost) << 24 | (static_cast<uint32_t>(lost) & 0xFFFFFF));
        AppendU32(&out, block->extendedHighestSeq);
        AppendU32(&out, block->jitter);
        AppendU32(&out, block->lastSr);
        AppendU32(&out, block->delaySinceLastSr);
    }
    // SDES with one chunk: SSRC, CNAME item, end, padded to 32 bits.
    std::string name = cname.substr(0, 255);
    size_t chunk = 4 + 2 + name.size() + 1;
    // For a 7-character name chunk is 14 and padded 16, so the loop below writes 3 zeros: the end
    // mark and two of padding.
    size_t padded = (chunk + 3) / 4 * 4;
    AppendHeader(&out, 1, kSourceDescription, 4 + padded);
    AppendU32(&out, ownSsrc);
    out.push_back(1);  // CNAME
    out.push_back(static_cast<uint8_t>(name.size()));
    out.insert(out.end(), name.begin(), name.end());
    for (size_t i = chunk - 1; i < padded; ++i) out.push_back(0);
    if (bye) {
        AppendHeader(&out, 1, kBye, 8);
        AppendU32(&out, ownSsrc);
    }
    return out;
}

bool ParseRtcp(const uint8_t* data, size_t size, const RtcpEvents& events) {
    bool any = false;
    size_t pos = 0;
    while (size - pos >= 4) {
        const uint8_t* p = data + pos;
        if ((p[0] >> 6) != 2) break;
        size_t bytes = (size_t(ReadU16(p + 2)) + 1) * 4;
        // Keeps pos at or below size, so size - pos cannot wrap.
        if (bytes > size - pos) break;
        uint8_t count = p[0] & 0x1F;
        uint8_t type = p[1];
        any = true;
        if (type == kSenderReport && bytes >= 28) {
            // SSRC, NTP seconds, NTP fraction, RTP timestamp.
            uint32_t ssrc = ReadU32(p + 4);
            uint64_t ntp = uint64_t(ReadU32(p + 8)) << 32 | ReadU32(p + 12);
            if (events.onSenderReport) events.onSenderReport(ssrc, ntp, ReadU32(p + 16));
        } else if (type == kBye) {
            // The count comes from the packet, so the packet's length bounds the loop as well.
            for (size_t i = 0; i < count && 4 + 4 * (i + 1) <= bytes; ++i)
                if (events.onBye) events.onBye(ReadU32(p + 4 + 4 * i));
        }
        pos += bytes;
    }
    return any;
}

}  // namespace rtsp
