// Descrambler throughput: packets per second for in-order 1400-byte video packets (the path of
// every packet), and for packets after a loss, which each go through the backward search over
// a receive buffer holding earlier packets.
#include <benchmark/benchmark.h>

#include <vector>

#include "live/descrambler.h"
#include "platform/debug_output.h"

namespace {

constexpr std::size_t kPacketBytes = 1400;
constexpr uint32_t kSsrc = 0x01020304;

void WriteHeader(uint8_t* p, uint16_t seq) {
    p[0] = 0x80;
    p[1] = 96;
    p[2] = static_cast<uint8_t>(seq >> 8);
    p[3] = static_cast<uint8_t>(seq);
    p[8] = kSsrc >> 24;
    p[9] = (kSsrc >> 16) & 0xFF;
    p[10] = (kSsrc >> 8) & 0xFF;
    p[11] = kSsrc & 0xFF;
}

void BM_DescrambleInOrder(benchmark::State& state) {
    rtsp_access::PacketDescrambler descrambler({1, 2, 3, 4, 5, 6, 7, 8}, 96);
    std::vector<uint8_t> packet(kPacketBytes, 0x33);
    uint16_t seq = 0;
    for (auto _ : state) {
        WriteHeader(packet.data(), seq++);
        descrambler.HandlePacket(packet.data(), packet.size(), packet.data());
        benchmark::DoNotOptimize(packet.data());
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kPacketBytes));
}
BENCHMARK(BM_DescrambleInOrder);

void BM_DescrambleAfterLoss(benchmark::State& state) {
    // Measured without log lines (every packet here writes error lines).
    platform::SetLogSink(nullptr, -1, nullptr);
    rtsp_access::PacketDescrambler descrambler({1, 2, 3, 4, 5, 6, 7, 8}, 96);
    // Two packets in one buffer; the second is handled with a sequence number that never
    // matches, so each call searches 1499 positions back into the first.
    std::vector<uint8_t> buffer(2 * kPacketBytes, 0x33);
    WriteHeader(buffer.data(), 0);
    descrambler.HandlePacket(buffer.data(), kPacketBytes, buffer.data());
    uint8_t* second = buffer.data() + kPacketBytes;
    for (auto _ : state) {
        WriteHeader(second, static_cast<uint16_t>(descrambler.ExpectedSequence() + 7));
        descrambler.HandlePacket(second, kPacketBytes, buffer.data());
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetItemsProcessed(state.iterations());
    platform::SetLogSink(nullptr, static_cast<int>(platform::LogLevel::kError), nullptr);
}
BENCHMARK(BM_DescrambleAfterLoss);

}  // namespace
