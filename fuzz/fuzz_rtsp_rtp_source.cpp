// The RTP source of one subsession fed a sequence of packets: its sequence, source-id and
// reordering state, its depacketizer and its RTCP handling. Byte 0 picks the codec, whether
// packets may be reordered (UDP) or not (TCP) and whether the sink pulls each frame or is written
// into piece by piece (bit 3). Then records of: a sequence step (signed byte), a
// flags byte (bit 0 marker, bit 1 new timestamp, bit 2 another source id, bit 3 a wrong payload
// type, bit 4 the record is an RTCP packet, bit 5 let the loop run its timers), a length byte and
// that many payload bytes. Checks the counts the source keeps against what it was given.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "collecting_sink.h"
#include "rtsp/environment.h"
#include "rtsp/event_loop.h"
#include "rtsp/rtp_packet.h"
#include "rtsp/rtp_source.h"

namespace {

void Check(bool condition) {
    if (!condition) __builtin_trap();
}

struct Codec {
    const char* name;
    const char* fmtp;
    unsigned clockRate;
};
constexpr Codec kCodecs[] = {
    {"H264", "", 90000},
    {"H265", "", 90000},
    {"MPEG4-GENERIC", "sizelength=13;indexlength=3;indexdeltalength=3", 48000},
    {"PCMA", "", 8000}};
constexpr unsigned kPayloadType = 96;
constexpr size_t kSinkBytes = 1 << 16;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const Codec& codec = kCodecs[data[0] % 4];
    rtsp::EventLoop loop;
    rtsp::Environment env(loop);
    rtsp::RtpSource source(env, kPayloadType, codec.clockRate, codec.name, codec.fmtp);
    source.setReordering((data[0] & 4) != 0);
    size_t byes = 0;
    source.setByeHandler([&byes] { ++byes; });
    rtsp_test::CollectingSink sink(env, kSinkBytes,
                                   (data[0] & 8) != 0 ? rtsp_test::CollectingSink::Mode::kWritten
                                                      : rtsp_test::CollectingSink::Mode::kPulled);
    sink.startPlaying(source, [] {});

    uint16_t seq = 4000;
    uint32_t timestamp = 0;
    uint32_t ssrc = 0x01020304;
    uint32_t lastSsrc = 0;  // of the last packet with the right payload type
    uint64_t fed = 0;
    size_t rtcpBytes = 0;
    std::vector<uint8_t> packet;
    size_t pos = 1;
    while (pos + 3 <= size) {
        const int8_t step = static_cast<int8_t>(data[pos]);
        const uint8_t flags = data[pos + 1];
        size_t length = data[pos + 2];
        pos += 3;
        if (length > size - pos) length = size - pos;
        if (flags & 16) {
            source.handleRtcpPacket(data + pos, length);
            rtcpBytes += length;
        } else {
            seq = static_cast<uint16_t>(seq + step);
            if (flags & 2) timestamp += 3000;
            if (flags & 4) ssrc = ssrc * 2654435761u + 1;
            const bool wrongType = (flags & 8) != 0;
            packet.assign(12, 0);
            packet[0] = 0x80;
            packet[1] = static_cast<uint8_t>((flags & 1 ? 0x80 : 0) |
                                             (wrongType ? kPayloadType + 1 : kPayloadType));
            rtsp::WriteU16(&packet[2], seq);
            rtsp::WriteU32(&packet[4], timestamp);
            rtsp::WriteU32(&packet[8], ssrc);
            packet.insert(packet.end(), data + pos, data + pos + length);
            source.handleRtpPacket(packet.data(), packet.size(), packet.data());
            ++fed;
            if (!wrongType) lastSsrc = ssrc;
        }
        pos += length;
        if (flags & 32) loop.runOnce(0);
    }
    loop.runOnce(0);

    const rtsp::ReceptionStats& stats = source.stats();
    // Each packet is processed at most once or discarded; some may still be held.
    Check(stats.packetsReceived + stats.packetsDiscarded <= fed);
    Check(stats.senderSsrc == lastSsrc);
    if (stats.packetsReceived > 0) Check((stats.extendedHighestSeq >> 16) <= stats.packetsReceived);
    Check(byes * 8 <= rtcpBytes);  // a BYE takes a header and a source id at least
    // Every frame taken is whole and within the sink's bound; written or pulled alike.
    for (const std::vector<uint8_t>& frame : sink.frames)
        Check(!frame.empty() && frame.size() <= kSinkBytes);
    return 0;
}
