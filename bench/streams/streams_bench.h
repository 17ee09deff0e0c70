// The shared parts of bench_streams (whole-program figures of the live path against the device
// simulator's 1080p stream): options, the simulators of a run, and what each numbered section
// (one file each, streams_*.cpp) offers the others. Single-threaded driver; the counters of the
// live handles (g_counters) are written by the library's stream threads.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "simulator_login.h"
#include "simulator_process.h"
#include "trelvik/netsdk.h"

namespace streams_bench {

constexpr int kStream1080p = 20;  // the simulator's H.264 1920x1080 stream with AAC
constexpr int kFps = 25;
constexpr const char* kUser = bench::kSimulatorUser;
constexpr const char* kPassword = bench::kSimulatorPassword;

constexpr int kMaxHandles = 2048;

struct Options {
    double seconds = 5.0;
    int maxStreams = 32;
    double sideSeconds = 10.0;
    int sideMax = 1000;
    int sideRuns = 1;                   // rounds of the side-by-side table; medians printed
    std::string clientCores = "0-2";    // the side-by-side clients (ours and ffmpeg)
    std::string serverCores = "3-5";    // ... and the simulators; "" for no pinning
    std::string only;
    int pinned = 0;
    bool alarmPolling = true;
};

// Pins every present thread of this process (and so what it starts later) to the cores of a
// list like "0-2" or "0,3"; false when the list is empty, bad or names cores this machine lacks.
bool PinProcess(const std::string& cores);

// The simulators that serve a run: stream i goes to endpoint i % size (one simulator serves at
// most kStreamsPerSimulator streams).
struct Endpoint {
    int rtspPort;
    int httpPort;
};
using Endpoints = std::vector<Endpoint>;
constexpr int kStreamsPerSimulator = 32;

class SimulatorFarm {
  public:
    SimulatorFarm(const std::string& binary, const std::string& media, int streams);
    bool ok() const { return ok_; }
    const Endpoints& endpoints() const { return endpoints_; }

  private:
    std::vector<std::unique_ptr<bench::SimulatorProcess>> simulators_;
    Endpoints endpoints_;
    bool ok_ = false;
};

// The 1080p stream of the simulator at 127.0.0.1:port.
std::string Url(int port);

void Pause(double seconds);

// Waits until done() holds or limitS seconds passed, looking every 50 ms; whether it held.
template <typename Done>
bool WaitUntil(Done done, double limitS) {
    const double end = bench::NowSeconds() + limitS;
    while (!done()) {
        if (bench::NowSeconds() >= end) return false;
        Pause(0.05);
    }
    return true;
}
constexpr double kConnectLimitS = 20.0;  // for every stream of a round to connect

// ---- 1. the RTSP client alone (streams_clients.cpp)

struct StreamsResult {
    bool connected = false;
    double cpuPerStreamSecondMs = 0;
    double voluntaryPerStreamSecond = 0;  // voluntary context switches of all threads
    double threadsPerStream = 0;
    double memoryPerStreamMb = 0;
    long minPictures = 0;
    long expected = 0;
};

StreamsResult RunClients(const Endpoints& at, int n, int transport, double seconds);
bool Held(const StreamsResult& r);
void ClientFigures(const std::string& simulator, const std::string& media, const Options& o);

// ---- 2. live handles through the C API (streams_handles.cpp)

struct HandleCounters {
    std::atomic<long> video[kMaxHandles];
    std::atomic<long> drops{0};
    std::atomic<int> linkOk{0};
    std::mutex mutex;
    std::vector<double> arrivals;  // handle 0's video frames (latency figures)
    double firstFrame = 0;
};
extern HandleCounters g_counters;

struct HandlesResult {
    bool connected = false;
    long minFrames = 0;
    long maxFrames = 0;  // more than expected: frames held up before the window came late
    long expected = 0;
    long drops = 0;
    double cpuPerStreamSecondMs = 0;
    double memoryPerHandleMb = 0;
    double switchesPerHandleSecond = 0;   // context switches of all threads, per handle-second
    double voluntaryPerHandleSecond = 0;  // ... the voluntary ones only
    double threadsPerHandle = 0;          // threads while they run, less those before them
    double kernelShare = 0;               // of the CPU time, the part spent in the kernel
};

void NET_CALL OnHandleStream(int32_t, const uint8_t*, int32_t, const void* info, uint32_t user);
// Counts the queue's dropped frames from the library's log lines.
void NET_CALL OnLogLine(int32_t, const char* line, void*);
DeviceLoginInfo Login(int rtspPort, int httpPort, uint32_t user);
void ResetCounters();
// Context switches between two readings, summed over the threads present in both.
long SwitchesBetween(const std::map<long, long>& before, const std::map<long, long>& after,
                     std::vector<long>* perThread = nullptr);
// Starts n handles, measures them over `seconds` and stops them; with `kept`, they are left
// running and handed over there instead (for figures printed before a long stop). `started`,
// when given, runs once every handle was started (before the wait for their links).
HandlesResult RunHandles(const Endpoints& at, int n, bool decode, double seconds,
                         std::vector<int32_t>* kept = nullptr,
                         const std::function<void()>& started = {});
void HandleFigures(const std::string& simulator, const std::string& media, const Options& o);

// ---- 3. latency (streams_latency.cpp) and 4. time to the first frame (streams_first_frame.cpp)

double Percentile(std::vector<double> values, double p);
void LatencyFigures(const std::string& media, const std::string& simulator, double seconds);
// Start to first frame of `login` (a running simulator like the latency run's), the latency
// run's own first frame included when it came (firstFrame > 0), next to ffprobe's.
void FirstFrameFigures(const std::string& media, const std::string& simulator,
                       const DeviceLoginInfo& login, double start, double firstFrame);

// ---- ffmpeg -c copy as the peer (streams_ffmpeg.cpp)

struct PeerResult {
    bool measured = false;
    int streams = 0;   // processes measured: fewer than asked when more do not fit in memory
    std::string note;  // why not, or what to know about the figures
    double cpuPerStreamSecondMs = 0;
    double voluntaryPerStreamSecond = 0;
    double threadsPerStream = 0;
    double memoryPerStreamMb = 0;  // proportional resident memory of one process
    long minFrames = 0;            // from its progress reports (written every 0.5 s)
    long expected = 0;
};
// n ffmpeg -c copy processes on the unscrambled stream (as many as fit in half of the available
// memory, when n do not), all started, then measured over `seconds` once every one of them
// receives frames and they had time to settle.
PeerResult RunFfmpeg(const Endpoints& at, int n, double seconds);

// ---- 5. side by side (streams_side_by_side.cpp)
void SideBySideFigures(const std::string& simulator, const std::string& media, const Options& o);

// ---- 6. wake-ups of idle handles (streams_idle.cpp)
void IdleFigures(const std::string& simulator, const std::string& media, int n);

// ---- 7. many handles on two cores (streams_pinned.cpp)
void PinnedFigures(const std::string& simulator, const std::string& media, int n, double seconds);

}  // namespace streams_bench
