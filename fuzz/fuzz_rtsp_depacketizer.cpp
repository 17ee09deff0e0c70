// Depacketizers behind the reordering buffer, with loss and reordering encoded in the input.
// Byte 0 picks the codec; then records of: a sequence step (signed byte: 1 in order, 0 a
// duplicate, >1 a loss, <0 reordering), a flags byte (bit 0 marker, bit 1 new timestamp), a
// 16-bit payload length and the payload. Checks the depacketizer's bound on unit sizes.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "rtsp/depacketizer.h"
#include "rtsp/reorder_buffer.h"
#include "rtsp/rtp_packet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static const char* kCodecs[] = {"H264", "H265", "MPEG4-GENERIC", "PCMA"};
    const char* codec = kCodecs[data[0] % 4];
    // Bit 2: AAC with AU indexes (else sizes only); bit 3: H.265 with decoding order numbers.
    const char* fmtp =
        data[0] & 4 ? "sizelength=13;indexlength=3;indexdeltalength=3" : "sizelength=6";
    if (data[0] % 4 == 1) fmtp = data[0] & 8 ? "sprop-max-don-diff=1" : "";
    std::unique_ptr<rtsp::Depacketizer> depacketizer = rtsp::MakeDepacketizer(codec, fmtp);
    rtsp::ReorderBuffer reorder;
    size_t total = 0;
    auto onUnit = [&](const uint8_t*, size_t n, uint32_t) {
        if (n == 0 || n > rtsp::kMaxNalUnitBytes) __builtin_trap();
        total += n;
    };
    auto process = [&](uint8_t* bytes, size_t n, uint32_t lost) {
        rtsp::RtpPacketView view;
        if (!rtsp::ParseRtpPacket(bytes, n, &view)) return;
        depacketizer->push(view, lost > 0, onUnit);
    };
    uint16_t seq = 1000;
    uint32_t timestamp = 0;
    size_t pos = 1;
    std::vector<uint8_t> packet;
    while (pos + 4 <= size) {
        int8_t step = static_cast<int8_t>(data[pos]);
        uint8_t flags = data[pos + 1];
        size_t length = size_t(data[pos + 2]) << 8 | data[pos + 3];
        pos += 4;
        if (length > size - pos) length = size - pos;
        seq = static_cast<uint16_t>(seq + step);
        if (flags & 2) timestamp += 3600;
        packet.assign(12, 0);
        packet[0] = 0x80;
        packet[1] = static_cast<uint8_t>((flags & 1 ? 0x80 : 0) | 96);
        rtsp::WriteU16(&packet[2], seq);
        rtsp::WriteU32(&packet[4], timestamp);
        packet.insert(packet.end(), data + pos, data + pos + length);
        pos += length;
        reorder.push(seq, packet.data(), packet.size(), process);
    }
    reorder.release(process);
    return 0;
}
