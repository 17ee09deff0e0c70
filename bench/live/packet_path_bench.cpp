// The video packet path of a scrambled stream: descrambler plus the RTP source's H.264
// depacketizer, for FU-A packets of 1400 bytes (a 100 KB NAL unit in 72 packets). Reports
// packets per second and bytes per second. The frames pile up in the source's bounded queue
// (no sink pulls them), as they would behind a slow sink.
#include <benchmark/benchmark.h>

#include <vector>

#include "live/descrambler.h"
#include "platform/debug_output.h"
#include "rtsp/environment.h"
#include "rtsp/event_loop.h"
#include "rtsp/rtp_source.h"

namespace {

constexpr std::size_t kPacketBytes = 1400;
constexpr std::size_t kNalBytes = 100 * 1024;
constexpr uint32_t kSsrc = 0x11223344;
const rtsp_access::StreamKey kKey = {9, 8, 7, 6, 5, 4, 3, 2};

// FU-A packets of one NAL unit, scrambled as the devices send them (sequence numbers filled in
// per use).
std::vector<std::vector<uint8_t>> FuaPackets() {
    std::vector<std::vector<uint8_t>> packets;
    const std::size_t chunk = kPacketBytes - 12 - 2;
    const std::size_t body = kNalBytes - 1;  // without the NAL header byte 0x65
    for (std::size_t at = 0; at < body; at += chunk) {
        const std::size_t n = std::min(chunk, body - at);
        std::vector<uint8_t> p(12 + 2 + n, 0x5A);
        p[0] = 0x80;
        p[1] = 96 | (at + n == body ? 0x80 : 0);
        p[8] = kSsrc >> 24;
        p[9] = (kSsrc >> 16) & 0xFF;
        p[10] = (kSsrc >> 8) & 0xFF;
        p[11] = kSsrc & 0xFF;
        p[12] = 0x7C;  // FU indicator
        p[13] = static_cast<uint8_t>(0x05 | (at == 0 ? 0x80 : 0) | (at + n == body ? 0x40 : 0));
        for (std::size_t i = 0; i < 8 && 15 + i < p.size(); ++i) p[15 + i] ^= kKey[i];
        packets.push_back(std::move(p));
    }
    return packets;
}

void BM_DescrambleAndDepacketizeFuA(benchmark::State& state) {
    platform::SetLogSink(nullptr, static_cast<int>(platform::LogLevel::kError), nullptr);
    rtsp::EventLoop loop;
    rtsp::Environment env(loop);
    rtsp::RtpSource source(env, 96, 90000, "H264", "");
    rtsp_access::PacketDescrambler descrambler(kKey, 96);
    source.setAuxiliaryReadHandler(
        [&descrambler](uint8_t* packet, size_t size, const uint8_t* bufferStart) {
            descrambler.HandlePacket(packet, size, bufferStart, packet);
        });
    const std::vector<std::vector<uint8_t>> wire = FuaPackets();
    std::vector<uint8_t> buffer(kPacketBytes);
    uint16_t seq = 0;
    uint32_t timestamp = 0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        for (const std::vector<uint8_t>& packet : wire) {
            std::copy(packet.begin(), packet.end(), buffer.begin());  // as a socket read would
            buffer[2] = static_cast<uint8_t>(seq >> 8);
            buffer[3] = static_cast<uint8_t>(seq);
            buffer[4] = static_cast<uint8_t>(timestamp >> 24);
            buffer[5] = static_cast<uint8_t>(timestamp >> 16);
            buffer[6] = static_cast<uint8_t>(timestamp >> 8);
            buffer[7] = static_cast<uint8_t>(timestamp);
            ++seq;
            source.handleRtpPacket(buffer.data(), packet.size(), buffer.data());
            bytes += packet.size();
        }
        timestamp += 3600;
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(wire.size()));
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["frames_dropped"] = static_cast<double>(source.framesDropped());
}
BENCHMARK(BM_DescrambleAndDepacketizeFuA);

}  // namespace
