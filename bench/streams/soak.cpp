// Soak of the live path against the device simulator in a process of its own (so that the
// figures are the library's alone):
//  1. cycles of NET_ClientStart, the first video frame, NET_ClientStop;
//  2. cycles of one running handle whose device is killed (SIGKILL) and started again on the
//     same ports, each ending when the handle brings frames again.
// Open descriptors, threads and resident memory are printed at the start, at regular steps and
// at the end, with the longest stop and the slowest first frame or return of frames. A benchmark:
// it prints, it never asserts.
// Usage: soak_live [--cycles N] [--kills N]
#include <dirent.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "simulator_process.h"
#include "simulator_login.h"
#include "trelvik/netsdk.h"

namespace {

constexpr int kStream = 1;                  // the simulator's H.264 640x360 stream without audio
constexpr double kFirstFrameLimitS = 10.0;  // a cycle without a frame by then counts as failed
constexpr double kReturnLimitS = 60.0;      // frames must come back within this after a restart

std::atomic<long> g_videoFrames{0};

void NET_CALL OnStream(int32_t, const uint8_t*, int32_t, const void* info, uint32_t) {
    StreamInfoBlock block;
    std::memcpy(&block, info, sizeof block);
    if (block.kind == 0) g_videoFrames++;
}

void NET_CALL OnMessage(int32_t, int32_t, intptr_t, uint32_t) {}

std::atomic<long> g_errorLines{0};
void NET_CALL OnLogLine(int32_t, const char*, void*) { g_errorLines++; }

DeviceLoginInfo Login(int rtspPort, int httpPort) {
    return bench::SimulatorLogin(rtspPort, httpPort, kStream, 0, OnMessage);
}

int OpenDescriptors() {
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) return -1;
    int n = 0;
    while (::readdir(dir) != nullptr) ++n;
    ::closedir(dir);
    return n - 3;  // ".", ".." and the directory's own descriptor
}

int Threads() {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (f == nullptr) return -1;
    char line[256];
    int n = -1;
    while (std::fgets(line, sizeof line, f) != nullptr)
        if (std::sscanf(line, "Threads: %d", &n) == 1) break;
    std::fclose(f);
    return n;
}

void PrintState(const char* when) {
    ::malloc_trim(0);  // freed memory goes back first, so that growth shows as growth
    std::printf("  %-22s descriptors %4d  threads %3d  resident %7.1f MB\n", when,
                OpenDescriptors(), Threads(),
                static_cast<double>(bench::ResidentBytes()) / (1024.0 * 1024.0));
    std::fflush(stdout);
}

// Waits until the video frame count passes `count`; the seconds waited, or -1 after limitS.
double WaitForFramesAfter(long count, double limitS) {
    const double start = bench::NowSeconds();
    while (g_videoFrames.load() <= count) {
        if (bench::NowSeconds() - start > limitS) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return bench::NowSeconds() - start;
}

void StartStopCycles(const bench::SimulatorProcess& device, int cycles) {
    std::printf("\n== %d cycles of start, first frame, stop\n", cycles);
    PrintState("start");
    const DeviceLoginInfo login = Login(device.rtspPort(), device.httpPort());
    double longestStop = 0, slowestFirst = 0, firstSum = 0;
    int failed = 0;
    for (int i = 1; i <= cycles; ++i) {
        const long before = g_videoFrames.load();
        const int32_t handle = NET_ClientStart(&login, OnStream);
        const double first = WaitForFramesAfter(before, kFirstFrameLimitS);
        if (first < 0) {
            ++failed;
        } else {
            slowestFirst = std::max(slowestFirst, first);
            firstSum += first;
        }
        const double t0 = bench::NowSeconds();
        NET_ClientStop(handle);
        longestStop = std::max(longestStop, bench::NowSeconds() - t0);
        if (i % 100 == 0) PrintState(("after " + std::to_string(i)).c_str());
    }
    PrintState("end");
    std::printf("  first frame: mean %.1f ms, slowest %.1f ms; cycles without a frame: %d\n",
                cycles > failed ? firstSum * 1000 / (cycles - failed) : 0.0, slowestFirst * 1000,
                failed);
    std::printf("  longest stop: %.1f ms\n", longestStop * 1000);
}

void KillRestartCycles(const std::string& simulator, const std::string& media, int kills) {
    std::printf("\n== %d cycles of killing the device under a running handle and restarting it\n",
                kills);
    auto device = std::make_unique<bench::SimulatorProcess>(simulator, media, true);
    if (!device->ok()) {
        std::printf("  simulator did not start\n");
        return;
    }
    const int rtspPort = device->rtspPort(), httpPort = device->httpPort();
    const std::vector<std::string> samePorts = {"--rtsp-port",    std::to_string(rtspPort),
                                                "--http-port",    std::to_string(httpPort),
                                                "--command-port", "0"};
    // Reconnect without limit and with the shortest pause, so that each cycle is short.
    NET_SetWaitTime(5, -1, 0);
    PrintState("start");
    const DeviceLoginInfo login = Login(rtspPort, httpPort);
    const int32_t handle = NET_ClientStart(&login, OnStream);
    if (WaitForFramesAfter(0, kFirstFrameLimitS) < 0) std::printf("  no first frame\n");
    double slowestReturn = 0, returnSum = 0;
    int lost = 0, restartFailures = 0;
    for (int i = 1; i <= kills; ++i) {
        device->Kill();
        device.reset();
        device = std::make_unique<bench::SimulatorProcess>(simulator, media, true, samePorts);
        if (!device->ok()) {
            ++restartFailures;
            continue;
        }
        const double back = WaitForFramesAfter(g_videoFrames.load(), kReturnLimitS);
        if (back < 0) {
            ++lost;
        } else {
            slowestReturn = std::max(slowestReturn, back);
            returnSum += back;
        }
        if (i % 10 == 0) PrintState(("after " + std::to_string(i)).c_str());
    }
    const double t0 = bench::NowSeconds();
    NET_ClientStop(handle);
    const double stop = bench::NowSeconds() - t0;
    PrintState("end");
    const int returned = kills - lost - restartFailures;
    std::printf(
        "  frames back after a restart: mean %.2f s, slowest %.2f s; never back: %d; "
        "restarts that failed: %d\n",
        returned > 0 ? returnSum / returned : 0.0, slowestReturn, lost, restartFailures);
    std::printf("  stop after the last cycle: %.1f ms\n", stop * 1000);
    NET_SetWaitTime(5, 3, 10);
}

}  // namespace

int main(int argc, char** argv) {
    int cycles = 1000, kills = 50;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--cycles") == 0)
            cycles = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--kills") == 0)
            kills = std::atoi(argv[++i]);
    }
    const std::string media = TRELVIK_CLIP_DIR;
    const std::string simulator = TRELVIK_DEVSIM_PATH;
    NET_Startup();
    NET_SetLogCallback(OnLogLine, NET_LOG_ERROR, nullptr);
    {
        bench::SimulatorProcess device(simulator, media, true);
        if (device.ok())
            StartStopCycles(device, cycles);
        else
            std::printf("simulator did not start\n");
    }
    KillRestartCycles(simulator, media, kills);
    std::printf("\nerror lines written by the library: %ld\n", g_errorLines.load());
    NET_SetLogCallback(nullptr, NET_LOG_ERROR, nullptr);
    NET_Cleanup();
    return 0;
}
