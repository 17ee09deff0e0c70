// 2. N live handles through the C API without a window, decoding on and off: the largest N
// with no frame dropped by the queue, CPU per stream-second, memory per handle.
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "api/handle_table.h"
#include "rtsp/loop_pool.h"
#include "streams_bench.h"
#include "threads/task_pool.h"

namespace streams_bench {

namespace {

// Runs n live handles through the C API and measures frames, drops, CPU, switches, threads and
// memory over a timed window. The library's callbacks fill g_counters: link messages, video frames
// by user number, and drops read from log lines. RunHandles resets these counters, starts handles
// whose user number is their index, and takes differences across the window. There is one set of
// counters for the process, so runs must follow one another, and drops are seen only while
// OnLogLine is registered as the log callback.
void NET_CALL OnHandleMessage(int32_t, int32_t code, intptr_t, uint32_t) {
    if (code == MSG_LINK_OK) g_counters.linkOk++;
}

void NET_CALL OnDecoded(int32_t, int32_t, const uint8_t*, int32_t, int32_t, int32_t, int32_t,
                        uint32_t) {}

}  // namespace

// The callbacks update the atomics without a lock; `arrivals` and `firstFrame` need the mutex.
HandleCounters g_counters;

void NET_CALL OnHandleStream(int32_t, const uint8_t*, int32_t, const void* info, uint32_t user) {
    StreamInfoBlock block;
    std::memcpy(&block, info, sizeof block);
    // Only blocks of kind 0 count as video frames. The user number indexes the array below, so it
    // is checked against kMaxHandles first.
    if (block.kind != 0 || user >= static_cast<uint32_t>(kMaxHandles)) return;
    g_counters.video[user]++;
    // Only handle 0 records arrival times, which keeps the lock and the growing vector out of the
    // other handles' path.
    if (user == 0) {
        std::lock_guard<std::mutex> g(g_counters.mutex);
        double now = bench::NowSeconds();
        if (g_counters.arrivals.empty()) g_counters.firstFrame = now;
        g_counters.arrivals.push_back(now);
    }
}

// Repeats of a line within a second are left out and counted by the line written right before
// the next one: "left out N lines like the next one". Lines come one at a time.
void NET_CALL OnLogLine(int32_t, const char* line, void*) {
    // Static because the summary and the line it speaks of arrive in separate calls.
    static unsigned leftOut = 0;
    unsigned n = 0;
    const char* summary = std::strstr(line, "left out ");
    if (summary != nullptr &&
        std::sscanf(summary, "left out %u lines like the next one", &n) == 1) {
        leftOut = n;
        return;
    }
    // After "left out 7 lines like the next one", a queue-full line adds 1 + 7 = 8 drops.
    if (std::strstr(line, "que_count >= m_nMaxSize") != nullptr) g_counters.drops += 1 + leftOut;
    // Cleared after every ordinary line, so a count applies only to the line directly after its
    // summary.
    leftOut = 0;
}

DeviceLoginInfo Login(int rtspPort, int httpPort, uint32_t user) {
    return bench::SimulatorLogin(rtspPort, httpPort, kStream1080p, user, OnHandleMessage);
}

// Call it with no handle running, or frames still arriving are counted towards the next run.
void ResetCounters() {
    for (auto& v : g_counters.video) v = 0;
    g_counters.drops = 0;
    g_counters.linkOk = 0;
    std::lock_guard<std::mutex> g(g_counters.mutex);
    g_counters.arrivals.clear();
    g_counters.firstFrame = 0;
}

long SwitchesBetween(const std::map<long, long>& before, const std::map<long, long>& after,
                     std::vector<long>* perThread) {
    long total = 0;
    for (const auto& [tid, count] : after) {
        auto it = before.find(tid);
        // A thread that started inside the window has no first reading and is skipped; one that
        // ended is not in `after`. With before {10: 100, 11: 50} and after {10: 130, 12: 9} the
        // total is 30.
        if (it == before.end()) continue;
        total += count - it->second;
        if (perThread != nullptr) perThread->push_back(count - it->second);
    }
    return total;
}

HandlesResult RunHandles(const Endpoints& at, int n, bool decode, double seconds,
                         std::vector<int32_t>* kept, const std::function<void()>& started) {
    ResetCounters();
    HandlesResult result;
    // No handle is left: the shared threads (event loops, workers) count with this run.
    rtsp::EventLoops().join();
    // The workers are joined only when the handle table is empty, since handles kept from an
    // earlier run may still need them.
    if (trelvik::Handles().size() == 0) {
        tessel::Workers().Join();
        tessel::Queries().Join();
    }
    // Memory that earlier rounds freed goes back to the system first; otherwise its late return
    // shows as a negative figure per handle.
    ::malloc_trim(0);
    long rss0 = bench::ResidentBytes();
    const int threads0 = bench::ThreadCount();
    std::vector<int32_t> handles;
    for (int i = 0; i < n; ++i) {
        const Endpoint& e = at[static_cast<size_t>(i) % at.size()];
        DeviceLoginInfo login = Login(e.rtspPort, e.httpPort, static_cast<uint32_t>(i));
        int32_t h = NET_ClientStart(&login, OnHandleStream);
        // Both -1 and 0 are taken as a failed start. The loop ends there, and the shorter list
        // makes `connected` false below.
        if (h == -1 || h == 0) break;
        if (decode) NET_SetDecodeCallback(h, OnDecoded, 0);
        handles.push_back(h);
    }
    if (started) started();
    WaitUntil([&] { return g_counters.linkOk.load() >= n; }, kConnectLimitS + n / 20.0);
    if (n > 256) {
        std::printf("(%zu handles started, %d connected)\n", handles.size(),
                    g_counters.linkOk.load());
        std::fflush(stdout);
    }
    // Time for the streams to settle, so that start-up work stays out of the window.
    Pause(1.5);
    std::vector<long> before(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) before[static_cast<size_t>(i)] = g_counters.video[i].load();
    // Drops before this point, while the handles connect and settle, are not charged to the
    // window.
    long drops0 = g_counters.drops.load();
    std::map<long, long> switches0 = bench::ThreadSwitches();
    std::map<long, long> voluntary0 = bench::ThreadSwitches(true);
    double sys0 = bench::SelfSystemSeconds();
    double cpu0 = bench::SelfCpuSeconds(), t0 = bench::NowSeconds();
    Pause(seconds);
    double cpu1 = bench::SelfCpuSeconds(), t1 = bench::NowSeconds();
    double sys1 = bench::SelfSystemSeconds();
    // The guard avoids dividing by zero when no CPU time was measured; the share then stays 0.
    if (cpu1 > cpu0) result.kernelShare = (sys1 - sys0) / (cpu1 - cpu0);
    std::map<long, long> switches1 = bench::ThreadSwitches();
    std::map<long, long> voluntary1 = bench::ThreadSwitches(true);
    result.switchesPerHandleSecond =
        static_cast<double>(SwitchesBetween(switches0, switches1)) / ((t1 - t0) * n);
    result.voluntaryPerHandleSecond =
        static_cast<double>(SwitchesBetween(voluntary0, voluntary1)) / ((t1 - t0) * n);
    result.threadsPerHandle = static_cast<double>(bench::ThreadCount() - threads0) / n;
    ::malloc_trim(0);
    // Read while the handles still run and after the trim, so the difference holds what they keep
    // in use rather than freed heap pages.
    long rss1 = bench::ResidentBytes();
    result.connected = g_counters.linkOk.load() >= n && static_cast<int>(handles.size()) == n;
    result.minFrames = 1L << 40;
    for (int i = 0; i < n; ++i) {
        long frames = g_counters.video[i].load() - before[static_cast<size_t>(i)];
        result.minFrames = std::min(result.minFrames, frames);
        result.maxFrames = std::max(result.maxFrames, frames);
    }
    result.expected = static_cast<long>((t1 - t0) * kFps);
    result.drops = g_counters.drops.load() - drops0;
    result.cpuPerStreamSecondMs = (cpu1 - cpu0) * 1000.0 / ((t1 - t0) * n);
    result.memoryPerHandleMb = static_cast<double>(rss1 - rss0) / n / (1024.0 * 1024.0);
    // With `kept`, the caller has to stop the handles, and g_counters goes on changing after the
    // return.
    if (kept != nullptr) {
        *kept = std::move(handles);
    } else {
        for (int32_t h : handles) NET_ClientStop(h);
    }
    return result;
}

void HandleFigures(const std::string& simulator, const std::string& media, const Options& o) {
    std::printf("\n== live handles through the C API, no window, %.0f s windows\n", o.seconds);
    bench::SimulatorProcess device(simulator, media, true);
    if (!device.ok()) {
        std::printf("simulator did not start\n");
        return;
    }
    std::printf("%-9s %4s %14s %10s %7s %26s %16s\n", "decoding", "N", "frames/handle", "expected",
                "drops", "CPU ms/stream-second", "MB per handle");
    for (bool decode : {false, true}) {
        const char* name = decode ? "on" : "skipped";
        int largest = 0;
        // Tries 1, 2, 4 and so on up to the smaller of maxStreams and 256, whatever larger limit
        // was asked for.
        for (int n = 1; n <= std::min(o.maxStreams, 256); n *= 2) {
            HandlesResult r =
                RunHandles({{device.rtspPort(), device.httpPort()}}, n, decode, o.seconds);
            // A round holds only if every link came up, the queue dropped nothing and the slowest
            // handle is at most two frames short: with 125 expected, 123 passes, but a single drop
            // fails it.
            bool held = r.connected && r.drops == 0 && r.minFrames >= r.expected - 2;
            std::printf("%-9s %4d %14ld %10ld %7ld %26.2f %16.1f%s\n", name, n, r.minFrames,
                        r.expected, r.drops, r.cpuPerStreamSecondMs, r.memoryPerHandleMb,
                        held ? "" : "  (not held)");
            std::fflush(stdout);
            // The first failing N ends the series, so larger ones are not tried in this decoding
            // mode.
            if (!held) break;
            largest = n;
        }
        std::printf("largest N held with decoding %s: %d (of at most %d tried)\n", name, largest,
                    o.maxStreams);
    }
}

}  // namespace streams_bench
