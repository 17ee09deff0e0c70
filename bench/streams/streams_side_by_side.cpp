// 5. side by side on one unscrambled stream, N = 1, 16, 64, 256, 1000 (up to --side-max):
// the RTSP client alone, live handles without a window and ffmpeg -c copy, each in turn in the
// same run: CPU per stream-second, voluntary switches, threads and memory per stream. Medians of
// --side-runs rounds. The clients (this process and the ffmpeg processes) run on
// --client-cores, the simulators on --server-cores.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "streams_bench.h"

namespace streams_bench {

namespace {

const double kNone = std::nan("");  // a figure not measured

struct Round {
    StreamsResult client;
    HandlesResult handle;
    PeerResult ffmpeg;
};

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

template <typename Field>
double MedianOf(const std::vector<Round>& rounds, Field field) {
    std::vector<double> values;
    for (const Round& r : rounds) {
        double v = field(r);
        if (!std::isnan(v)) values.push_back(v);
    }
    return values.empty() ? kNone : Median(values);
}

bool HandlesHeld(const HandlesResult& h) {
    return h.connected && h.drops == 0 && h.minFrames >= h.expected - 2;
}

// No handle still working off frames held up before the window (real time kept).
bool HandlesInTime(const HandlesResult& h) {
    return h.maxFrames <= h.expected + h.expected / 20 + 2;
}

// "-" for a figure that was not measured.
std::string Figure(double value, const char* format = "%.2f") {
    if (std::isnan(value)) return "-";
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// A figure with its goal's verdict beside it: "1.10 met", "3.02 NOT met", "-".
std::string Against(double value, double most, const char* format = "%.2f") {
    if (std::isnan(value)) return "-";
    return Figure(value, format) + (value <= most ? " met" : " NOT met");
}

// The goals of the table, each checked at every N measured; what misses them, listed.
struct GoalLine {
    const char* what;
    double most;
    std::string misses;
    int measured = 0;
    void check(int n, double value) {
        if (std::isnan(value)) return;
        ++measured;
        if (value > most) misses += " N " + std::to_string(n) + ": " + Figure(value) + ";";
    }
    void print() const {
        if (measured == 0) {
            std::printf("  %-52s not measured\n", what);
        } else if (misses.empty()) {
            std::printf("  %-52s met at every N measured\n", what);
        } else {
            std::printf("  %-52s NOT met:%s\n", what, misses.c_str());
        }
    }
};

}  // namespace

void SideBySideFigures(const std::string& simulator, const std::string& media, const Options& o) {
    std::vector<int> counts;
    for (int n : {1, 16, 64, 256, 1000})
        if (n <= std::min(o.sideMax, kMaxHandles)) counts.push_back(n);
    if (counts.empty()) return;
    std::printf(
        "\n== side by side: N streams of one unscrambled 1080p H.264 + AAC stream over tcp, "
        "%.0f s windows, median of %d round(s)\n",
        o.sideSeconds, o.sideRuns);
    const bool pinned = !o.serverCores.empty() && PinProcess(o.serverCores);
    SimulatorFarm farm(simulator, media, counts.back());
    if (pinned && !PinProcess(o.clientCores)) {
        std::printf("(could not pin the clients to cores %s)\n", o.clientCores.c_str());
    }
    if (!farm.ok()) {
        std::printf("simulator did not start\n");
        PinProcess("all");
        return;
    }
    std::printf("(%zu simulator processes, at most %d streams each%s%s%s%s)\n",
                farm.endpoints().size(), kStreamsPerSimulator,
                pinned ? ", on cores " : ", not pinned", pinned ? o.serverCores.c_str() : "",
                pinned ? "; clients on cores " : "", pinned ? o.clientCores.c_str() : "");
    std::printf(
        "ffmpeg: all N processes started, measured once every one receives frames and %s\n"
        "CPU in ms per stream-second:\n",
        "2 s more passed (start-up and stream analysis before the window)");
    std::printf("%5s %8s %8s %7s %8s %16s %16s %12s %6s  %s\n", "N", "client", "handle", "kernel",
                "ffmpeg", "handle/client", "handle/ffmpeg", "frames/exp.", "drops", "notes");
    std::printf("%5s %8s %8s %7s %8s %16s %16s\n", "", "", "", "", "", "goal <= 1.3", "goal <= 0.5");
    GoalLine toClient{"handle <= 1.3x the RTSP client alone (CPU):", 1.3, ""};
    GoalLine toFfmpeg{"handle <= 0.5x ffmpeg -c copy (CPU):", 0.5, ""};
    std::vector<std::vector<Round>> all;
    for (int n : counts) {
        std::vector<Round> rounds;
        for (int run = 0; run < o.sideRuns; ++run) {
            Round r;
            r.client = RunClients(farm.endpoints(), n, 1, o.sideSeconds);
            r.handle = RunHandles(farm.endpoints(), n, false, o.sideSeconds);
            r.ffmpeg = RunFfmpeg(farm.endpoints(), n, o.sideSeconds);
            rounds.push_back(r);
        }
        const double client = MedianOf(rounds, [](const Round& r) {
            return r.client.cpuPerStreamSecondMs;
        });
        const double handle = MedianOf(rounds, [](const Round& r) {
            return r.handle.cpuPerStreamSecondMs;
        });
        const double kernel = MedianOf(rounds, [](const Round& r) { return r.handle.kernelShare; });
        const double ffmpeg = MedianOf(rounds, [](const Round& r) {
            return r.ffmpeg.measured ? r.ffmpeg.cpuPerStreamSecondMs : kNone;
        });
        std::string notes;
        long minFrames = 1L << 40, expected = 0, drops = 0;
        for (const Round& r : rounds) {
            minFrames = std::min(minFrames, r.handle.minFrames);
            expected = std::max(expected, r.handle.expected);
            drops += r.handle.drops;
            if (!HandlesHeld(r.handle) && notes.find("handles") == std::string::npos)
                notes += "handles not held; ";
            if (!HandlesInTime(r.handle) && notes.find("behind") == std::string::npos)
                notes += "handles behind real time (up to " + std::to_string(r.handle.maxFrames) +
                         " frames); ";
            if (!Held(r.client) && notes.find("client") == std::string::npos)
                notes += "client lost pictures; ";
            if (!r.ffmpeg.measured && notes.find("ffmpeg") == std::string::npos)
                notes += "ffmpeg not measured: " + r.ffmpeg.note + "; ";
            else if (r.ffmpeg.measured && r.ffmpeg.streams < n &&
                     notes.find("ffmpeg") == std::string::npos)
                notes += "ffmpeg at N " + std::to_string(r.ffmpeg.streams) + ": " +
                         r.ffmpeg.note + "; ";
            else if (r.ffmpeg.measured &&
                     // its progress is written every 0.5 s: a second's frames of slack
                     r.ffmpeg.minFrames < r.ffmpeg.expected - kFps - r.ffmpeg.expected / 20 &&
                     notes.find("ffmpeg") == std::string::npos)
                notes += "ffmpeg behind: " + std::to_string(r.ffmpeg.minFrames) + " frames; ";
        }
        char frames[32];
        std::snprintf(frames, sizeof frames, "%ld/%ld", minFrames, expected);
        const double toClientRatio = client > 0 ? handle / client : kNone;
        const double toFfmpegRatio = ffmpeg > 0 ? handle / ffmpeg : kNone;
        toClient.check(n, toClientRatio);
        toFfmpeg.check(n, toFfmpegRatio);
        std::printf("%5d %8s %8s %6s%% %8s %16s %16s %12s %6ld  %s\n", n, Figure(client).c_str(),
                    Figure(handle).c_str(), Figure(kernel * 100, "%.0f").c_str(),
                    Figure(ffmpeg).c_str(), Against(toClientRatio, 1.3).c_str(),
                    Against(toFfmpegRatio, 0.5).c_str(), frames, drops, notes.c_str());
        std::fflush(stdout);
        all.push_back(rounds);
    }
    std::printf(
        "per stream: voluntary context switches per stream-second, threads, resident MB "
        "(ffmpeg: its proportional share); goals: threads per handle <= 1.2 at N = 1000, "
        "RSS <= 1 MB per handle\n");
    std::printf("%5s %10s %10s %10s   %8s %13s %8s   %8s %13s %8s\n", "N", "sw client",
                "sw handle", "sw ffmpeg", "thr cl.", "thr h.", "thr ff.", "MB cl.", "MB h.",
                "MB ff.");
    GoalLine threadGoal{"<= 1.2 threads per handle at N = 1000:", 1.2, ""};
    GoalLine memoryGoal{"RSS <= 1 MB per handle:", 1.0, ""};
    for (size_t i = 0; i < counts.size(); ++i) {
        const std::vector<Round>& rounds = all[i];
        auto peer = [](double v, const Round& r) { return r.ffmpeg.measured ? v : kNone; };
        const double threads =
            MedianOf(rounds, [](const Round& r) { return r.handle.threadsPerHandle; });
        const double memory =
            MedianOf(rounds, [](const Round& r) { return r.handle.memoryPerHandleMb; });
        if (counts[i] == 1000) threadGoal.check(counts[i], threads);
        memoryGoal.check(counts[i], memory);
        std::printf(
            "%5d %10s %10s %10s   %8s %13s %8s   %8s %13s %8s\n", counts[i],
            Figure(MedianOf(rounds, [](const Round& r) { return r.client.voluntaryPerStreamSecond; }),
                   "%.1f")
                .c_str(),
            Figure(MedianOf(rounds, [](const Round& r) { return r.handle.voluntaryPerHandleSecond; }),
                   "%.1f")
                .c_str(),
            Figure(MedianOf(rounds,
                            [&](const Round& r) {
                                return peer(r.ffmpeg.voluntaryPerStreamSecond, r);
                            }),
                   "%.1f")
                .c_str(),
            Figure(MedianOf(rounds, [](const Round& r) { return r.client.threadsPerStream; })).c_str(),
            (counts[i] == 1000 ? Against(threads, 1.2) : Figure(threads)).c_str(),
            Figure(MedianOf(rounds, [&](const Round& r) { return peer(r.ffmpeg.threadsPerStream, r); }))
                .c_str(),
            Figure(MedianOf(rounds, [](const Round& r) { return r.client.memoryPerStreamMb; })).c_str(),
            Against(memory, 1.0).c_str(),
            Figure(MedianOf(rounds, [&](const Round& r) { return peer(r.ffmpeg.memoryPerStreamMb, r); }))
                .c_str());
    }
    std::printf("goals (printed, not asserted):\n");
    toClient.print();
    toFfmpeg.print();
    threadGoal.print();
    memoryGoal.print();
    if (counts.back() < 1000) std::printf("(N = 1000: --side-max 1000; three rounds: ./run bench long)\n");
    std::fflush(stdout);
    PinProcess("all");
}

}  // namespace streams_bench
