// Frame assembly and queue: one second of an H.264 stream (SPS, PPS, a 50 KB IDR slice and 24
// P-slices of 5 KB) per iteration, merged and queued on one thread and drained as the display
// worker would (each frame given back for reuse). Reports NAL units per second.
#include <benchmark/benchmark.h>

#include <vector>

#include "live/frame_assembly.h"

namespace {

std::vector<uint8_t> Nal(uint8_t header, std::size_t size) {
    std::vector<uint8_t> nal(size, 0x3C);
    nal[0] = header;
    return nal;
}

void BM_AssembleAndQueueH264(benchmark::State& state) {
    rtsp_access::CDataQueue queue;
    queue.SetVideoCodec(96);
    rtsp_access::FrameAssembly assembly(queue);
    assembly.SetVideoCodec(96);
    assembly.SetFrameRate(25);
    std::vector<std::vector<uint8_t>> second = {Nal(0x67, 20), Nal(0x68, 6), Nal(0x65, 50000)};
    for (int i = 0; i < 24; ++i) second.push_back(Nal(0x41, 5000));
    for (auto _ : state) {
        for (const std::vector<uint8_t>& nal : second) {
            assembly.Input(0, 96, nal.data(), static_cast<int>(nal.size()));
        }
        while (auto frame = queue.TakeOldest()) {
            benchmark::DoNotOptimize(frame->data);
            queue.Recycle(std::move(frame));  // as the display gives each frame back
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(second.size()));
}
BENCHMARK(BM_AssembleAndQueueH264);

}  // namespace
