// ffmpeg -c copy as the peer of the side-by-side figures: n processes on the unscrambled stream,
// all started at once, measured only once every one of them receives frames and a settle time
// passed (its start-up and stream analysis lie before the window), from /proc: the CPU of their
// threads, their switches and threads, their proportional memory. Each writes its progress
// (frame count) to a file of a temporary folder.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "streams_bench.h"
#include "support/child_process.h"

namespace streams_bench {

namespace {

constexpr double kSettleS = 2.0;          // after the last process got its first frame
constexpr double kMemoryShare = 0.5;      // of the available memory that the peers may take
constexpr long kFallbackPeerBytes = 40L << 20;  // until one run measured a process

// The last "frame=" of a progress file; -1 when there is none yet.
long LastFrameCount(const std::string& path) {
    std::ifstream in(path);
    if (!in) return -1;
    std::stringstream text;
    text << in.rdbuf();
    const std::string s = text.str();
    const size_t at = s.rfind("frame=");
    if (at == std::string::npos) return -1;
    return std::atol(s.c_str() + at + 6);
}

// A temporary folder, removed with what is in it.
class TempFolder {
  public:
    TempFolder() {
        char pattern[] = "/tmp/trelvik_bench_ffmpeg_XXXXXX";
        if (::mkdtemp(pattern) != nullptr) path_ = pattern;
    }
    ~TempFolder() {
        for (const std::string& f : files_) ::unlink(f.c_str());
        if (!path_.empty()) ::rmdir(path_.c_str());
    }
    bool ok() const { return !path_.empty(); }
    std::string file(int i) {
        files_.push_back(path_ + "/" + std::to_string(i) + ".txt");
        return files_.back();
    }

  private:
    std::string path_;
    std::vector<std::string> files_;
};

long g_peerBytes = 0;  // the proportional memory of one process, as last measured

}  // namespace

PeerResult RunFfmpeg(const Endpoints& at, int asked, double seconds) {
    PeerResult result;
    int n = asked;
    const long perPeer = g_peerBytes > 0 ? g_peerBytes : kFallbackPeerBytes;
    const long available = bench::AvailableMemoryBytes();
    if (available > 0 && static_cast<double>(perPeer) * n > kMemoryShare * available) {
        // As many as fit, in steps of 50.
        n = static_cast<int>(kMemoryShare * static_cast<double>(available) /
                             static_cast<double>(perPeer)) /
            50 * 50;
        char note[200];
        std::snprintf(note, sizeof note,
                      "%d processes of %.0f MB each would take more than half of the %.1f GB "
                      "available",
                      asked, perPeer / 1048576.0, available / 1073741824.0);
        result.note = note;
        if (n < 50) return result;
        result.note += "; measured " + std::to_string(n);
    }
    result.streams = n;
    TempFolder folder;
    if (!folder.ok()) {
        result.note = "no temporary folder";
        return result;
    }
    const double connectLimit = kConnectLimitS + n / 20.0;
    char duration[32];
    std::snprintf(duration, sizeof duration, "%.0f", connectLimit + kSettleS + seconds + 10);
    std::vector<std::unique_ptr<trelvik_test::ChildProcess>> peers;
    std::vector<std::string> progress;
    for (int i = 0; i < n; ++i) {
        std::string url = "rtsp://" + std::string(kUser) + ":" + kPassword + "@127.0.0.1:" +
                          std::to_string(at[static_cast<size_t>(i) % at.size()].rtspPort) + "/" +
                          std::to_string(kStream1080p);
        progress.push_back(folder.file(i));
        peers.push_back(std::make_unique<trelvik_test::ChildProcess>(
            std::vector<std::string>{"ffmpeg", "-nostdin", "-v", "error", "-rtsp_transport", "tcp",
                                     "-i", url, "-t", duration, "-c", "copy", "-f", "null",
                                     "-progress", progress.back(), "-stats_period", "0.5", "-"},
            true));
        if (!peers.back()->started()) {
            result.note = "ffmpeg could not be started (" + std::to_string(i) + " were)";
            return result;
        }
    }
    auto stopAll = [&] {
        for (auto& p : peers)
            if (p->pid() > 0) ::kill(p->pid(), SIGTERM);
        peers.clear();  // each is reaped (killed after a grace time)
    };
    int receiving = 0;
    WaitUntil(
        [&] {
            receiving = 0;
            for (const std::string& f : progress)
                if (LastFrameCount(f) > 0) ++receiving;
            return receiving == n;
        },
        connectLimit);
    if (receiving < n) {
        result.note = std::to_string(receiving) + " of " + std::to_string(n) +
                      " processes received frames within " +
                      std::to_string(static_cast<int>(connectLimit)) + " s";
        stopAll();
        return result;
    }
    Pause(kSettleS);
    std::vector<bench::ProcessSample> before;
    std::vector<long> frames0;
    for (int i = 0; i < n; ++i) {
        before.push_back(bench::SampleProcess(peers[static_cast<size_t>(i)]->pid()));
        frames0.push_back(LastFrameCount(progress[static_cast<size_t>(i)]));
    }
    const double t0 = bench::NowSeconds();
    Pause(seconds);
    const double t1 = bench::NowSeconds();
    double cpu = 0, voluntary = 0, threads = 0, memory = 0;
    result.minFrames = 1L << 40;
    for (int i = 0; i < n; ++i) {
        const bench::ProcessSample after = bench::SampleProcess(peers[static_cast<size_t>(i)]->pid());
        if (!after.ok || !before[static_cast<size_t>(i)].ok) {
            result.note = "a process ended inside the window";
            stopAll();
            return result;
        }
        cpu += after.cpuSeconds - before[static_cast<size_t>(i)].cpuSeconds;
        voluntary += static_cast<double>(after.voluntarySwitches -
                                         before[static_cast<size_t>(i)].voluntarySwitches);
        threads += after.threads;
        memory += static_cast<double>(after.proportionalBytes);
        result.minFrames = std::min(
            result.minFrames, LastFrameCount(progress[static_cast<size_t>(i)]) - frames0[i]);
    }
    stopAll();
    result.measured = true;
    result.expected = static_cast<long>((t1 - t0) * kFps);
    result.cpuPerStreamSecondMs = cpu * 1000.0 / ((t1 - t0) * n);
    result.voluntaryPerStreamSecond = voluntary / ((t1 - t0) * n);
    result.threadsPerStream = threads / n;
    result.memoryPerStreamMb = memory / n / 1048576.0;
    g_peerBytes = static_cast<long>(memory / n);
    return result;
}

}  // namespace streams_bench
