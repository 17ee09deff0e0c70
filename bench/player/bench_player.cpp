// Player benchmarks. Decode throughput is reported as pictures per second and, fastest run
// against fastest run, as a ratio to `ffmpeg -benchmark -f h264|hevc -i clip -f null -` on the
// same clip (flag 0 against -threads 1; 1.0 means no overhead); Orv_InputData's cost per call;
// resident memory per open stream; and pictures presented per second into one X11 window (skipped
// without DISPLAY).
#include <X11/Xlib.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "mirelo/mirelo.h"
#include "player/test_hooks.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string clip(const char* name) { return std::string(TRELVIK_CLIP_DIR) + "/" + name; }

// Access units of an Annex B clip: a new unit starts at a parameter set, AUD or SEI after a slice,
// or at a slice that begins a picture.
std::vector<Bytes> accessUnits(const char* name, bool hevc) {
    // A clip that cannot be opened reads as empty and yields no units.
    std::ifstream in(clip(name), std::ios::binary);
    Bytes s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<Bytes> units;
    Bytes current;
    bool seenSlice = false;
    // Finds the three-byte start code 00 00 01. The four-byte form is found at its second zero,
    // and its first zero is trimmed from the NAL unit before it.
    auto start = [&](size_t k) {
        return k + 3 <= s.size() && s[k] == 0 && s[k + 1] == 0 && s[k + 2] == 1;
    };
    size_t i = 0;
    while (i < s.size() && !start(i)) ++i;
    while (i < s.size()) {
        // b is the NAL header byte and j the next start code, or the end of the data.
        size_t b = i + 3, j = b;
        while (j < s.size() && !start(j)) ++j;
        // Zeros just before a start code are not part of the NAL unit. For 00 00 01 65 88 84 00 00
        // 00 01, b is 3, j is 7 and e drops to 6, which leaves 65 88 84. At the end of the file
        // nothing is trimmed.
        size_t e = j;
        while (e > b && j < s.size() && s[e - 1] == 0) --e;
        // The tests below read up to s[b + 2], so a NAL unit needs at least three bytes; shorter
        // ones are dropped.
        if (e > b + 2) {
            // The H.264 type is the low five bits of the header (0x65 gives 5, an IDR slice); the
            // H.265 type is the six bits below the top one (0x26 gives 19).
            int t = hevc ? (s[b] >> 1) & 0x3f : s[b] & 0x1f;
            bool vcl = hevc ? t <= 31 : (t >= 1 && t <= 5);
            // The top bit after the header tells whether a slice begins a picture. In H.264 it is
            // set when the first macroblock number is 0, which is coded as a single 1 bit; in
            // H.265 it is a flag of its own, after a two-byte header.
            bool first = hevc ? (s[b + 2] & 0x80) : (s[b + 1] & 0x80);
            // Type 39 is the H.265 prefix SEI. The suffix SEI, type 40, is left out because it
            // belongs to the picture whose slices came before it.
            bool opener = hevc ? (t >= 32 && t <= 35) || t == 39 : (t >= 6 && t <= 9);
            // Cutting only after a slice keeps the leading parameter sets with their picture: SPS,
            // PPS, IDR, P gives the two units {SPS, PPS, IDR} and {P}. Further slices of the same
            // picture have first unset and stay in the unit.
            if (seenSlice && ((vcl && first) || opener)) {
                units.push_back(current);
                current.clear();
                seenSlice = false;
            }
            // Each NAL unit gets a four-byte start code, whichever form the clip used.
            current.insert(current.end(), {0, 0, 0, 1});
            current.insert(current.end(), s.begin() + static_cast<std::ptrdiff_t>(b),
                           s.begin() + static_cast<std::ptrdiff_t>(e));
            seenSlice = seenSlice || vcl;
        }
        i = j;
    }
    // The last unit has no successor to push it. One unit per picture is what lets the benchmarks
    // use units.size() as the number of pictures to wait for.
    if (!current.empty()) units.push_back(current);
    return units;
}

OrvStreamInfo info(int video, int kind, int mode) {
    OrvStreamInfo i{};
    i.videoCodec = static_cast<uint16_t>(video);
    i.frameRate = 25;
    i.kind = static_cast<uint16_t>(kind);
    i.mode = static_cast<uint16_t>(mode);
    return i;
}

// Returns once the last unit has been handed over, which is not yet decoded; callers that need the
// pictures call waitPictures afterwards. Only a full buffer is retried, and any other result moves
// on to the next unit.
void feed(int32_t port, const std::vector<Bytes>& units, const OrvStreamInfo& v) {
    for (const Bytes& u : units) {
        while (Orv_InputData(port, u.data(), static_cast<int32_t>(u.size()), &v, nullptr) ==
               ORV_ERR_BUFFER_FULL) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
}

// Shared by the benchmarks and by all open streams, so it must be reset before a run feeds
// anything. It is atomic because the callback may run on another thread than the one waiting.
std::atomic<int> g_pictures{0};
void ORV_CALL countPicture(int32_t, const uint8_t*, int32_t, int32_t, int32_t, int32_t, void*) {
    ++g_pictures;
}

// Polls until n callbacks have come since the reset. n must be a number the fed units really
// produce, as there is no time limit.
void waitPictures(int n) {
    while (g_pictures.load() < n) std::this_thread::sleep_for(std::chrono::microseconds(200));
}

// Real seconds ffmpeg takes to decode the clip (its -benchmark "rtime"), 0 when it cannot run.
double ffmpegSeconds(const char* name, bool hevc, bool threaded) {
    // ffmpeg writes its benchmark line to stderr, which popen does not read, hence 2>&1. Without
    // -threads 1 ffmpeg picks its own number of threads.
    std::string command = std::string("ffmpeg -hide_banner -nostdin -benchmark ") +
                          (threaded ? "" : "-threads 1 ") + "-f " + (hevc ? "hevc" : "h264") +
                          " -i '" + clip(name) + "' -f null - 2>&1";
    double best = 0;
    for (int run = 0; run < 3; ++run) {
        FILE* pipe = popen(command.c_str(), "r");
        if (pipe == nullptr) return 0;
        char line[512];
        double seconds = 0;
        while (std::fgets(line, sizeof line, pipe) != nullptr) {
            // atof stops at the unit, so "rtime=1.234s" gives 1.234.
            const char* r = std::strstr(line, "rtime=");
            if (r != nullptr) seconds = std::atof(r + 6);
        }
        pclose(pipe);
        // A run that printed no time leaves seconds at 0 and is ignored, so best stays 0 only if
        // all three gave none.
        if (seconds > 0 && (best == 0 || seconds < best)) best = seconds;
    }
    return best;
}

void BM_DecodeThroughput(benchmark::State& state, const char* name, bool hevc) {
    // The one argument sets both sides, the flag of Orv_OpenStream and ffmpeg's threading, so the
    // ratio compares equal modes.
    const bool threaded = state.range(0) == 1;
    std::vector<Bytes> units = accessUnits(name, hevc);
    Orv_Initial();
    const int code = hevc ? ORV_VIDEO_H265 : ORV_VIDEO_H264;
    OrvStreamInfo h = info(code, ORV_KIND_STREAM_START, ORV_MODE_LIVE);
    OrvStreamInfo v = info(code, ORV_KIND_VIDEO, ORV_MODE_LIVE);
    int64_t pictures = 0;
    double seconds = 0;
    double best = 0;  // fastest run, compared with ffmpeg's fastest of three
    for (auto _ : state) {
        int32_t port = 0;
        Orv_OpenStream(&h, &port, threaded ? 1 : 0);
        g_pictures = 0;
        Orv_SetDecodeCallBack(port, &countPicture, nullptr);
        // This clock leaves out opening and closing the stream. The library's own timing covers
        // the whole loop body, so its items per second can be lower than pictures_per_s.
        auto t0 = std::chrono::steady_clock::now();
        feed(port, units, v);
        // Needed before the clock is read: feed returns while units are still queued.
        waitPictures(static_cast<int>(units.size()));
        const double run =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        seconds += run;
        if (best == 0 || run < best) best = run;
        Orv_CloseStream(port);
        pictures += static_cast<int64_t>(units.size());
    }
    Orv_Free();
    state.SetItemsProcessed(pictures);
    state.counters["pictures_per_s"] = pictures / seconds;
    // pictures_per_s averages all runs, while the ratio uses the fastest. With 100 units, a best
    // run of 0.5 s is 200 pictures/s; if ffmpeg needs 0.4 s, that is 250, and the ratio is 0.8.
    const double ours = static_cast<double>(units.size()) / best;
    const double reference = ffmpegSeconds(name, hevc, threaded);
    if (reference > 0) {
        state.counters["ffmpeg_pictures_per_s"] = static_cast<double>(units.size()) / reference;
        state.counters["ratio_to_ffmpeg"] = ours / (static_cast<double>(units.size()) / reference);
    }
}
// Real time is used because decoding can run on other threads, whose work the benchmark thread's
// CPU time would not show.
BENCHMARK_CAPTURE(BM_DecodeThroughput, h264_1080p, "h264_1920x1080.h264", false)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);
BENCHMARK_CAPTURE(BM_DecodeThroughput, h265_1080p, "h265_1920x1080.h265", true)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

// The caller's cost of one Orv_InputData (a copy into the queue) on a stream that skips decoding.
void BM_InputData(benchmark::State& state) {
    std::vector<Bytes> units = accessUnits("h264_640x360.h264", false);
    Orv_Initial();
    OrvStreamInfo h = info(ORV_VIDEO_H264, ORV_KIND_STREAM_START, ORV_MODE_LIVE);
    OrvStreamInfo v = info(ORV_VIDEO_H264, ORV_KIND_VIDEO, ORV_MODE_LIVE);
    int32_t port = 0;
    Orv_OpenStream(&h, &port, 0);
    size_t i = 0;
    int64_t bytes = 0;
    int64_t refused = 0;
    for (auto _ : state) {
        // Goes round the clip again and again, since the library chooses the number of iterations.
        const Bytes& u = units[i++ % units.size()];
        while (Orv_InputData(port, u.data(), static_cast<int32_t>(u.size()), &v, nullptr) !=
               ORV_OK) {
            // Full: wait, untimed, until the decode thread drained the queue.
            ++refused;
            state.PauseTiming();
            // Starts at 1 so that the buffer is asked at least once; the loop ends when it reports
            // no frames left.
            int32_t frames = 1;
            while (frames > 0) {
                Orv_GetVideoBufferInfo(port, &frames, nullptr);
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
            state.ResumeTiming();
        }
        bytes += static_cast<int64_t>(u.size());
    }
    Orv_CloseStream(port);
    Orv_Free();
    state.SetBytesProcessed(bytes);
    state.counters["refused"] = static_cast<double>(refused);
}
BENCHMARK(BM_InputData);

// statm counts in pages and its second number is the resident part: 5000 pages of 4096 bytes are
// 20,480,000 bytes.
long residentBytes() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

// Resident memory of an open 1080p H.264 stream that has decoded a GOP.
void BM_MemoryPerStream(benchmark::State& state) {
    std::vector<Bytes> units = accessUnits("h264_1920x1080.h264", false);
    // The clip must hold at least 25 units, because resize would fill up a shorter list with empty
    // ones.
    units.resize(25);
    const int streams = static_cast<int>(state.range(0));
    Orv_Initial();
    OrvStreamInfo h = info(ORV_VIDEO_H264, ORV_KIND_STREAM_START, ORV_MODE_LIVE);
    OrvStreamInfo v = info(ORV_VIDEO_H264, ORV_KIND_VIDEO, ORV_MODE_LIVE);
    double perStream = 0;
    for (auto _ : state) {
        const long before = residentBytes();
        std::vector<int32_t> ports(static_cast<size_t>(streams));
        g_pictures = 0;
        for (int32_t& port : ports) {
            Orv_OpenStream(&h, &port, 1);
            Orv_SetDecodeCallBack(port, &countPicture, nullptr);
            feed(port, units, v);
        }
        // The counter sums over the streams, so 8 streams are done at 200 pictures.
        waitPictures(streams * 25);
        // Measured while every stream is still open, since closing them would release what is
        // being counted.
        perStream = static_cast<double>(residentBytes() - before) / streams;
        for (int32_t port : ports) Orv_CloseStream(port);
    }
    Orv_Free();
    state.counters["bytes_per_stream"] = perStream;
}
// One iteration only: memory freed by a first pass can stay with the process, and a second pass
// would then show too little growth.
BENCHMARK(BM_MemoryPerStream)->Arg(8)->Iterations(1)->Unit(benchmark::kMillisecond);

// Pictures presented per second into one 640x360 window while 1080p H.264 is fed at full speed.
void BM_ShownIntoWindow(benchmark::State& state) {
    if (std::getenv("DISPLAY") == nullptr) {
        state.SkipWithError("no X display");
        for (auto _ : state) {
        }
        return;
    }
    // Must come before the other Xlib calls, as it sets up the locking for use from several
    // threads.
    XInitThreads();
    Display* x = XOpenDisplay(nullptr);
    if (x == nullptr) {
        state.SkipWithError("X display cannot be opened");
        for (auto _ : state) {
        }
        return;
    }
    Window w = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 640, 360, 0, 0, 0);
    XMapWindow(x, w);
    // Waits until the server has processed the window's creation, so that the id is valid there
    // before the player receives it.
    XSync(x, False);
    std::vector<Bytes> units = accessUnits("h264_1920x1080.h264", false);
    Orv_Initial();
    OrvStreamInfo h = info(ORV_VIDEO_H264, ORV_KIND_STREAM_START, ORV_MODE_LIVE);
    OrvStreamInfo v = info(ORV_VIDEO_H264, ORV_KIND_VIDEO, ORV_MODE_LIVE);
    double shown = 0, seconds = 0;
    for (auto _ : state) {
        int32_t port = 0;
        Orv_OpenStream(&h, &port, 1);
        g_pictures = 0;
        Orv_SetDecodeCallBack(port, &countPicture, nullptr);
        // X resource ids fit in 29 bits, so the cast to int32_t keeps the value.
        Orv_Play(port, static_cast<int32_t>(w), 0);
        auto t0 = std::chrono::steady_clock::now();
        feed(port, units, v);
        waitPictures(static_cast<int>(units.size()));
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        // Read while the port is still open. The wait above counts decoded pictures, so this
        // number of presented ones can be different.
        shown += static_cast<double>(mirelo::testing::presentedPictures(port));
        Orv_CloseStream(port);
    }
    // The player is shut down before the window and the display connection it drew into go away.
    Orv_Free();
    XDestroyWindow(x, w);
    XCloseDisplay(x);
    state.counters["shown_per_s"] = shown / seconds;
}
BENCHMARK(BM_ShownIntoWindow)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
