#include "rtsp/depacketizer.h"
#include "rtsp/nal_units.h"

namespace rtsp {
namespace {

constexpr int kAggregate = nal::kH265Ap;
constexpr int kFragment = nal::kH265Fu;
constexpr size_t kNalHeaderBytes = 2;

}  // namespace

void H265Depacketizer::depacketize(const RtpPacketView& packet, bool gapBefore, UnitOutput& out) {
    if (gapBefore) dropped_ += fragment_.onGap(out);
    if (packet.payloadSize < kNalHeaderBytes) {
        if (packet.payloadSize > 0) ++dropped_;
        return;
    }
    const int type = nal::H265Type(packet.payload[0]);
    // Any other packet ends a fragmented unit that has not seen its end: it is incomplete.
    if (type != kFragment) dropped_ += fragment_.onOtherPacket(out);
    if (type < kAggregate && !donl_) {
        out.beginUnit(packet.timestamp);
        out.appendUnit(packet.payload, packet.payloadSize);
        out.endUnit(true);
    } else if (type < kAggregate) {
        if (packet.payloadSize < kNalHeaderBytes + 2) {
            ++dropped_;
            return;
        }
        // The unit's header, then its bytes after the DONL.
        out.beginUnit(packet.timestamp);
        out.appendUnit(packet.payload, kNalHeaderBytes);
        out.appendUnit(packet.payload + kNalHeaderBytes + 2,
                       packet.payloadSize - kNalHeaderBytes - 2);
        out.endUnit(true);
    } else if (type == kAggregate) {
        pushAggregate(packet, out);
    } else if (type == kFragment) {
        pushFragment(packet, out);
    } else {
        ++unsupported_;  // PACI and reserved types
    }
}

void H265Depacketizer::pushAggregate(const RtpPacketView& packet, UnitOutput& out) {
    // 16-bit size, unit, 16-bit size, unit, ...; with DONL a 16-bit DONL before the first size
    // and an 8-bit DOND before each later one.
    const uint8_t* p = packet.payload + kNalHeaderBytes;
    size_t left = packet.payloadSize - kNalHeaderBytes;
    auto skipBefore = [this](size_t unit) -> size_t { return donl_ ? (unit == 0 ? 2 : 1) : 0; };
    size_t pos = 0;
    size_t units = 0;
    size_t last = 0;  // the last unit with bytes
    while (pos < left) {
        size_t skip = skipBefore(units);
        if (left - pos < skip + 2) break;
        size_t size = ReadU16(p + pos + skip);
        if (size > left - pos - skip - 2) break;
        if (size > 0) last = units;
        pos += skip + 2 + size;
        ++units;
    }
    if (pos != left || units == 0) {
        ++dropped_;
        return;
    }
    pos = 0;
    for (size_t unit = 0; unit < units; ++unit) {
        pos += skipBefore(unit);
        size_t size = ReadU16(p + pos);
        if (size > 0) {
            out.beginUnit(packet.timestamp);
            out.appendUnit(p + pos + 2, size);
            out.endUnit(unit == last);
        }
        pos += 2 + size;
    }
}

void H265Depacketizer::pushFragment(const RtpPacketView& packet, UnitOutput& out) {
    if (packet.payloadSize < kNalHeaderBytes + 1) {
        if (fragment_.abandon(out)) ++dropped_;
        ++dropped_;
        return;
    }
    const uint8_t* p = packet.payload;
    uint8_t fu = p[2];
    bool start = (fu & 0x80) != 0;
    bool end = (fu & 0x40) != 0;
    const uint8_t* data = p + 3;
    size_t size = packet.payloadSize - 3;
    if (start && donl_) {
        // The first fragment carries the DONL.
        if (size < 2) {
            ++dropped_;
            return;
        }
        data += 2;
        size -= 2;
    }
    // The unit's header: F and layer bits of the payload header, the FU's type, the TID.
    uint8_t nal[2] = {static_cast<uint8_t>((p[0] & 0x81) | ((fu & 0x3F) << 1)), p[1]};
    dropped_ += fragment_.onFragment(nal, 2, start, end, data, size, packet.timestamp, out);
}

}  // namespace rtsp
