// 4. time from NET_ClientStart to the first frame, next to ffprobe's on the same URL.
#include <cstdio>
#include <string>
#include <vector>

#include "streams_bench.h"
#include "support/child_process.h"

namespace streams_bench {

// Times a live handle from NET_ClientStart to its first video frame and prints the median beside
// ffprobe's. The caller may supply one sample; four more come from handles started and stopped in
// turn, each after ResetCounters. Frames are noticed through g_counters.video[0], so `login` has
// to carry user number 0.
void FirstFrameFigures(const std::string& media, const std::string& simulator,
                       const DeviceLoginInfo& login, double start, double firstFrame) {
    std::printf("\n== time from start to the first frame (median of 5)\n");
    std::vector<double> ours, theirs;
    if (firstFrame > 0) ours.push_back((firstFrame - start) * 1000);
    for (int i = 0; i < 4; ++i) {
        ResetCounters();
        double t0 = bench::NowSeconds();
        int32_t handle = NET_ClientStart(&login, OnHandleStream);
        // Looks every 5 ms for about a second at most, so a sample can exceed the true time by
        // roughly one step.
        for (int k = 0; k < 200 && g_counters.video[0].load() == 0; ++k) Pause(0.005);
        double t1 = bench::NowSeconds();
        NET_ClientStop(handle);
        // A run without a frame adds no sample; the printed number of runs shows how many counted.
        if (g_counters.video[0].load() > 0) ours.push_back((t1 - t0) * 1000);
    }
    bench::SimulatorProcess plain(simulator, media, false);
    if (plain.ok()) {
        std::string url = "rtsp://" + std::string(kUser) + ":" + kPassword +
                          "@127.0.0.1:" + std::to_string(plain.rtspPort()) + "/" +
                          std::to_string(kStream1080p);
        for (int i = 0; i < 5; ++i) {
            double t0 = bench::NowSeconds();
            trelvik_test::ChildProcess probe(
                {"ffprobe", "-v", "error", "-rtsp_transport", "tcp", "-select_streams", "v:0",
                 "-show_entries", "frame=pts", "-read_intervals", "%+#1", "-of", "csv", url},
                true);
            // Only a clean exit counts, and the time covers the whole process, from launch to
            // exit.
            if (probe.started() && probe.Wait(nullptr) == 0)
                theirs.push_back((bench::NowSeconds() - t0) * 1000);
        }
    }
    std::printf("NET_ClientStart to the first frame: %.1f ms (%zu runs)\n", Percentile(ours, 0.5),
                ours.size());
    if (!theirs.empty())
        std::printf(
            "ffprobe to its first frame (process start included): %.1f ms; ratio ours/"
            "ffprobe %.4f\n",
            Percentile(theirs, 0.5), Percentile(ours, 0.5) / Percentile(theirs, 0.5));
    else
        std::printf("ffprobe not available: no comparison\n");
}

}  // namespace streams_bench
