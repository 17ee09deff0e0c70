/*
 * Checks RTP packets and turns their payloads into whole frames. The parser yields a view into the
 * caller's buffer, and a depacketizer chosen by codec name takes such views in order and passes
 * finished units to a callback. Units split over several packets are gathered in a member buffer,
 * while smaller ones are passed on straight from the packet. A unit that lost a piece is dropped,
 * and a skipping flag lets its remaining pieces go by until the end of the unit.
 */
#include "rtsp/depacketizer.h"

#include <cctype>
#include <cstdlib>

namespace rtsp {

// The view points into data and is valid as long as that buffer is. Nothing is written to out
// unless every check passes.
bool ParseRtpPacket(const uint8_t* data, size_t size, RtpPacketView* out) {
    if (data == nullptr || size < kRtpHeaderBytes) return false;
    if ((data[0] >> 6) != 2) return false;
    // The low four bits count 32-bit contributing source entries. A first byte of 0x92 means
    // version 2, an extension and two entries, so 8 more bytes of header.
    size_t header = kRtpHeaderBytes + 4u * (data[0] & 0x0F);
    if (header > size) return false;
    if (data[0] & 0x10) {
        // Header extension: 16-bit profile, 16-bit length in 32-bit words.
        if (header + 4 > size) return false;
        size_t words = ReadU16(data + header + 2);
        header += 4 + 4 * words;
        if (header > size) return false;
    }
    size_t end = size;
    if (data[0] & 0x20) {
        // The last byte counts the padding including itself, so zero is invalid, and padding may
        // not reach back into the header.
        size_t padding = data[size - 1];
        if (padding == 0 || padding > end - header) return false;
        end -= padding;
    }
    out->payload = data + header;
    out->payloadSize = end - header;
    out->marker = (data[1] & 0x80) != 0;
    out->payloadType = data[1] & 0x7F;
    out->seq = ReadU16(data + 2);
    out->timestamp = ReadU32(data + 4);
    out->ssrc = ReadU32(data + 8);
    return true;
}

bool FragmentAssembler::start(const uint8_t* header, size_t headerSize, uint32_t timestamp) {
    bool dropped = active_;
    unit_.assign(header, header + headerSize);
    timestamp_ = timestamp;
    active_ = true;
    return dropped;
}

// The size is tested before inserting, so unit_ stays within kMaxNalUnitBytes, NAL header
// included. A refusal also ends the unit.
bool FragmentAssembler::append(const uint8_t* data, size_t size, uint32_t timestamp) {
    if (!active_ || timestamp != timestamp_ || unit_.size() + size > kMaxNalUnitBytes) {
        active_ = false;
        return false;
    }
    unit_.insert(unit_.end(), data, data + size);
    return true;
}

bool FragmentAssembler::abandon() {
    bool was = active_;
    active_ = false;
    return was;
}

unsigned FragmentAssembler::onGap() {
    if (!abandon()) return 0;
    skipping_ = true;
    return 1;
}

unsigned FragmentAssembler::onOtherPacket() {
    skipping_ = false;
    return abandon() ? 1 : 0;
}

// If the middle of a unit is lost, onGap() reports one drop and sets skipping_; the final piece
// then finds no active unit, adds nothing to the count and clears the flag.
unsigned FragmentAssembler::onFragment(const uint8_t* header, size_t headerSize, bool startsUnit,
                                       bool endsUnit, const uint8_t* data, size_t size,
                                       uint32_t timestamp, const Depacketizer::Output& out) {
    unsigned dropped = 0;
    if (startsUnit) {
        if (start(header, headerSize, timestamp)) ++dropped;
        skipping_ = false;
        if (!append(data, size, timestamp)) return dropped + 1;
    } else if (!active_) {
        // The start (or an earlier piece) was lost: the rest of this unit is dropped; it is
        // counted once, not per piece.
        if (!skipping_) ++dropped;
        // Skipping ends with the unit's last piece, so a later unit that lacks its start is
        // counted anew.
        skipping_ = !endsUnit;
        return dropped;
    } else if (!append(data, size, timestamp)) {
        skipping_ = !endsUnit;
        return 1;
    }
    if (endsUnit) {
        // Clears just the active flag; the bytes stay in unit_ for the callback, until the next
        // start overwrites them.
        finish();
        out(unit_.data(), unit_.size(), timestamp_);
    }
    return dropped;
}

void PassThroughDepacketizer::push(const RtpPacketView& packet, bool, const Output& out) {
    if (packet.payloadSize == 0) return;
    out(packet.payload, packet.payloadSize, packet.timestamp);
}

void AacDepacketizer::push(const RtpPacketView& packet, bool gapBefore, const Output& out) {
    if (gapBefore && partialSize_ > 0) {
        partialSize_ = 0;
        ++dropped_;
        skippingFragments_ = true;
    }
    const uint8_t* p = packet.payload;
    size_t n = packet.payloadSize;
    if (sizeLength_ == 0) {
        if (n > 0) out(p, n, packet.timestamp);
        return;
    }
    if (n < 2) {
        ++dropped_;
        return;
    }
    size_t headerBits = ReadU16(p);
    // The header section is padded to whole bytes, so 19 bits occupy 3. The check below also keeps
    // the bit reader inside the payload.
    size_t headerBytes = (headerBits + 7) / 8;
    if (2 + headerBytes > n) {
        ++dropped_;
        return;
    }
    // Read the AU headers bit by bit.
    const uint8_t* bits = p + 2;
    size_t bitPos = 0;
    auto readBits = [&](unsigned count) {
        uint32_t v = 0;
        for (unsigned i = 0; i < count; ++i, ++bitPos)
            v = v << 1 | ((bits[bitPos / 8] >> (7 - bitPos % 8)) & 1u);
        return v;
    };
    std::vector<uint32_t> sizes;
    bool first = true;
    // With 13 size bits and 3 index bits, the header 0x0C80 gives a size of 400. A header cut
    // short at the end is not read. Index bits are consumed just to reach the next size.
    while (bitPos < headerBits) {
        unsigned indexBits = first ? indexLength_ : indexDeltaLength_;
        if (bitPos + sizeLength_ + indexBits > headerBits) break;
        sizes.push_back(readBits(sizeLength_));
        readBits(indexBits);
        first = false;
        if (sizes.size() > 512) break;
    }
    const uint8_t* data = p + 2 + headerBytes;
    size_t left = n - 2 - headerBytes;
    // A fragment names the size of its whole unit, which exceeds the bytes it carries; that is how
    // a first fragment is recognised. While a unit is open, the next packet is treated as its
    // continuation.
    if (partialSize_ > 0 || (sizes.size() == 1 && sizes[0] > left)) {
        pushFragment(data, left, sizes.empty() ? 0 : sizes[0], packet, out);
        return;
    }
    skippingFragments_ = false;
    size_t total = 0;
    // Summed before any delivery, so a packet whose sizes do not fit yields no units at all.
    for (uint32_t size : sizes) total += size;
    if (sizes.empty() || total > left) {
        // An access unit fragmented over several packets, or sizes that do not fit: dropped.
        ++dropped_;
        return;
    }
    uint32_t timestamp = packet.timestamp;
    for (uint32_t size : sizes) {
        if (size > 0) out(data, size, timestamp);
        data += size;
        // The packet's timestamp belongs to its first unit; with the default 1024 samples the next
        // ones get +1024 and +2048. An empty unit is not delivered but still advances the time.
        timestamp += samplesPerFrame_;
    }
}

// A 3000-byte unit sent as 1400, 1400 and 200 sets partialSize_ to 3000 and is delivered when
// partial_ reaches that size. Reaching the size completes it, not the marker.
void AacDepacketizer::pushFragment(const uint8_t* data, size_t size, size_t unitSize,
                                   const RtpPacketView& packet, const Output& out) {
    if (partialSize_ == 0 && skippingFragments_) {
        skippingFragments_ = !packet.marker;
        return;
    }
    if (partialSize_ == 0) {
        // First fragment of a unit larger than the packet.
        if (unitSize > kMaxNalUnitBytes || packet.marker) {
            // The marker sits on the last fragment, so finding it here means the beginning never
            // arrived.
            ++dropped_;
            return;
        }
        partial_.assign(data, data + size);
        partialSize_ = unitSize;
        partialTimestamp_ = packet.timestamp;
        return;
    }
    // A later fragment names the same unit size and time, and must not overrun it.
    if (unitSize != partialSize_ || packet.timestamp != partialTimestamp_ ||
        partial_.size() + size > partialSize_) {
        partialSize_ = 0;
        ++dropped_;
        return;
    }
    partial_.insert(partial_.end(), data, data + size);
    if (partial_.size() == partialSize_) {
        partialSize_ = 0;
        out(partial_.data(), partial_.size(), partialTimestamp_);
    } else if (packet.marker) {
        partialSize_ = 0;  // the last fragment came, the unit is short
        ++dropped_;
    }
}

// The text must begin with the first parameter, as a payload type in front would become part of
// its name. Splitting at the first '=' keeps any later ones, such as base64 padding, in the value.
// The first match wins.
std::string FmtpParameter(const std::string& fmtp, const std::string& name) {
    size_t pos = 0;
    while (pos < fmtp.size()) {
        size_t end = fmtp.find(';', pos);
        if (end == std::string::npos) end = fmtp.size();
        std::string part = fmtp.substr(pos, end - pos);
        size_t eq = part.find('=');
        std::string key = part.substr(0, eq);
        size_t a = 0;
        while (a < key.size() && key[a] == ' ') ++a;
        key = key.substr(a);
        while (!key.empty() && key.back() == ' ') key.pop_back();
        bool same = key.size() == name.size();
        for (size_t i = 0; same && i < key.size(); ++i)
            same = std::tolower(static_cast<unsigned char>(key[i])) ==
                   std::tolower(static_cast<unsigned char>(name[i]));
        if (same && eq != std::string::npos) {
            std::string value = part.substr(eq + 1);
            while (!value.empty() && (value.back() == ' ' || value.back() == '\r'))
                value.pop_back();
            return value;
        }
        pos = end + 1;
    }
    return "";
}

// Codec names are compared exactly, so a lower-case name ends up with the pass-through at the
// bottom.
std::unique_ptr<Depacketizer> MakeDepacketizer(const std::string& codecName,
                                               const std::string& fmtp) {
    if (codecName == "H264") return std::make_unique<H264Depacketizer>();
    if (codecName == "H265") {
        std::string donDiff = FmtpParameter(fmtp, "sprop-max-don-diff");
        bool donl = !donDiff.empty() && donDiff != "0";
        return std::make_unique<H265Depacketizer>(donl);
    }
    if (codecName == "MPEG4-GENERIC") {
        auto number = [&](const char* name, unsigned fallback) {
            std::string v = FmtpParameter(fmtp, name);
            if (v.empty() || v.size() > 2) return fallback;
            unsigned long n = std::strtoul(v.c_str(), nullptr, 10);
            // Field widths are capped at 32 because the bit reader collects into a 32-bit value;
            // 33 yields the fallback.
            return n <= 32 ? static_cast<unsigned>(n) : fallback;
        };
        // Without sizeLength the stream carries no AU headers (its payload is one unit).
        return std::make_unique<AacDepacketizer>(number("sizelength", 0), number("indexlength", 0),
                                                 number("indexdeltalength", 0));
    }
    return std::make_unique<PassThroughDepacketizer>();
}

}  // namespace rtsp
