/*
 * Sorts each RTP payload by its NAL type and passes the units in it to out: single units as they
 * are, STAP-A packets split up, FU-A pieces through fragment_, which carries a unit from packet to
 * packet. A gap or a packet of another type is reported to fragment_ before the packet itself is
 * handled, so an unfinished unit is dealt with before a new one begins.
 */
#include "rtsp/depacketizer.h"
#include "rtsp/nal_units.h"

namespace rtsp {
namespace {

constexpr uint8_t kStapA = nal::kH264StapA;
constexpr uint8_t kFuA = nal::kH264FuA;

}  // namespace

void H264Depacketizer::depacketize(const RtpPacketView& packet, bool gapBefore, UnitOutput& out) {
    if (gapBefore) dropped_ += fragment_.onGap(out);
    if (packet.payloadSize == 0) return;
    const int type = nal::H264Type(packet.payload[0]);
    // Any other packet ends a fragmented unit that has not seen its end: it is incomplete.
    if (type != kFuA) dropped_ += fragment_.onOtherPacket(out);
    if (type >= 1 && type <= 23) {
        out.beginUnit(packet.timestamp);
        out.appendUnit(packet.payload, packet.payloadSize);
        out.endUnit(true);
    } else if (type == kStapA) {
        pushStapA(packet, out);
    } else if (type == kFuA) {
        pushFragment(packet, out);
    } else {
        ++unsupported_;  // 0, STAP-B, MTAP16/24, FU-B, reserved
    }
}

void H264Depacketizer::pushStapA(const RtpPacketView& packet, UnitOutput& out) {
    const uint8_t* p = packet.payload + 1;
    size_t left = packet.payloadSize - 1;
    // Check every unit's length before delivering any.
    size_t pos = 0;
    size_t units = 0;
    size_t last = 0;  // where the last unit with bytes starts
    while (pos < left) {
        if (left - pos < 2) break;
        size_t size = ReadU16(p + pos);
        if (size > left - pos - 2) break;
        if (size > 0) last = pos;
        pos += 2 + size;
        ++units;
    }
    // Bytes left over or a length past the end reject the whole packet, counted once. After the
    // first byte, 00 02 aa bb 00 01 cc gives left 7: pos goes 0, 4, 7, units ends at 2 and last at
    // 4.
    if (pos != left || units == 0) {
        ++dropped_;
        return;
    }
    for (pos = 0; pos < left;) {
        size_t size = ReadU16(p + pos);
        if (size > 0) {
            out.beginUnit(packet.timestamp);
            out.appendUnit(p + pos + 2, size);
            out.endUnit(pos == last);
        }
        pos += 2 + size;
    }
}

void H264Depacketizer::pushFragment(const RtpPacketView& packet, UnitOutput& out) {
    if (packet.payloadSize < 2) {
        if (fragment_.abandon(out)) ++dropped_;
        ++dropped_;
        return;
    }
    uint8_t indicator = packet.payload[0];
    uint8_t header = packet.payload[1];
    bool start = (header & 0x80) != 0;
    bool end = (header & 0x40) != 0;
    const uint8_t* data = packet.payload + 2;
    size_t size = packet.payloadSize - 2;
    // The unit's own header is rebuilt from the top three bits of the indicator and the low five
    // of the FU header: 0x7C and 0x85 give 0x60 | 0x05 = 0x65.
    uint8_t nal = static_cast<uint8_t>((indicator & 0xE0) | (header & 0x1F));
    dropped_ += fragment_.onFragment(&nal, 1, start, end, data, size, packet.timestamp, out);
}

}  // namespace rtsp
