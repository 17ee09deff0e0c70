// Playback benchmarks against the simulator's command port on loopback.
//
// Download: a 1080p recording of about 1 GiB on the wire, downloaded by name through the
// exports into an MP4 file (remuxed by the player), against a plain socket copy of the same
// transfer (a raw client that asks for the file and reads every byte into a buffer), each
// fastest of its runs; the ratio is ours / plain. Resident memory is sampled during our
// download: its growth over the start shows whether it stays flat.
//
// Playback: a 1080p 25 fps H.264 recording played through the exports at 1x, 4x and 16x with a
// decode callback that counts the pictures shown, against `ffmpeg -threads 0` decoding the same
// clip to nothing (pictures per second of wall time).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "command_port/command_service.h"
#include "trelvik/netsdk.h"
#include "wire/record_wire.h"

namespace {

using Clock = std::chrono::steady_clock;
using rtsp_access::CommandHeader;

constexpr uint32_t kStart = 1699920000;
constexpr int kRuns = 3;
constexpr uint64_t kTargetBytes = 1ull << 30;

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

long ResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

DeviceLoginInfo Login(int port) {
    DeviceLoginInfo login;
    std::memset(&login, 0, sizeof login);
    std::strcpy(login.host, "127.0.0.1");
    login.port = port;
    return login;
}

// ---- download ----

std::atomic<int> g_done{0};
std::atomic<int> g_lost{0};
void NET_CALL OnMessage(int32_t, int32_t code, intptr_t, uint32_t) {
    if (code == MSG_DOWNLOAD_DONE) g_done = 1;
    if (code == MSG_PLAYBACK_LOST) g_lost = 1;
}

bool ReadAll(int fd, uint8_t* buffer, size_t n) {
    while (n > 0) {
        const ssize_t r = recv(fd, buffer, n, 0);
        if (r <= 0) return false;
        buffer += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

bool SendMessage(int fd, uint32_t code, const void* payload, uint32_t n) {
    uint8_t h[8];
    rtsp_access::encodeCommandHeader(CommandHeader{n, code}, h);
    if (send(fd, h, 8, MSG_NOSIGNAL) != 8) return false;
    return n == 0 || send(fd, payload, n, MSG_NOSIGNAL) == static_cast<ssize_t>(n);
}

// A plain loopback connection to the simulator that asked for the file by name; -1 when the
// connect or the request failed.
int AskForFile(int port, const std::string& name) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        !SendMessage(fd, rtsp_access::cmd::kPlayByName, name.data(),
                     static_cast<uint32_t>(name.size()))) {
        close(fd);
        return -1;
    }
    return fd;
}

// The plain copy: ask for the file, then read every message into one buffer (and, given a
// file, write what was read there). Bytes read, or 0.
uint64_t PlainCopy(int port, const std::string& name, FILE* out) {
    const int fd = AskForFile(port, name);
    uint64_t total = 0;
    std::vector<uint8_t> buffer(1 << 20);
    if (fd >= 0) {
        for (;;) {
            uint8_t h[8];
            if (!ReadAll(fd, h, 8)) break;
            CommandHeader header;
            rtsp_access::decodeCommandHeader(h, 8, header);
            total += 8;
            uint32_t left = header.length;
            while (left > 0) {
                const size_t part = std::min<size_t>(left, buffer.size());
                if (!ReadAll(fd, buffer.data(), part)) break;
                if (out != nullptr && std::fwrite(buffer.data(), 1, part, out) != part) break;
                left -= static_cast<uint32_t>(part);
            }
            total += header.length;
            if (header.command == rtsp_access::cmd::kFileHeader) {
                uint8_t control[rtsp_access::kStreamControlSize];
                rtsp_access::encodeStreamControl(rtsp_access::kStreamControlDownload, name,
                                                 control);
                SendMessage(fd, rtsp_access::cmd::kStreamControl, control, sizeof control);
            }
            if (header.command == rtsp_access::cmd::kEndOfFile) break;
        }
        close(fd);
    }
    return total;
}

// Seconds of the clip's recording that make about `bytes` on the wire.
uint32_t SecondsFor(const std::string& clipDir, const devsim::ClipSpec& clip, uint64_t bytes) {
    std::ifstream in(clipDir + "/" + clip.videoFile, std::ios::binary | std::ios::ate);
    const uint64_t perLoop = in ? static_cast<uint64_t>(in.tellg()) : 0;
    const uint64_t loopSeconds = 4;  // the 1080p clips are 4 s long
    return perLoop == 0 ? 60 : static_cast<uint32_t>(bytes * loopSeconds / perLoop) + 1;
}

// Fastest of kRuns downloads of entry to path; 0 when one failed. rssGrowth: most resident
// memory above the start seen during any of them.
double TimeDownload(const DeviceLoginInfo& login, const RecordFileInfo& entry, const char* path,
                    long* rssGrowth) {
    double best = 1e9;
    for (int i = 0; i < kRuns; ++i) {
        g_done = g_lost = 0;
        const long rssStart = ResidentKiB();
        const auto t = Clock::now();
        const int32_t handle = NET_DownloadRecordFileStart(&login, &entry, path);
        if (handle <= 0) return 0;
        while (g_done == 0 && g_lost == 0 && Seconds(t) < 600) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            *rssGrowth = std::max(*rssGrowth, ResidentKiB() - rssStart);
        }
        const double took = Seconds(t);
        NET_DownloadRecordFileStop(handle);
        if (g_done != 1) return 0;
        best = std::min(best, took);
    }
    return best;
}

void BenchDownload(const std::string& clipDir, const devsim::ClipSpec& clip, uint64_t target,
                   const char* what) {
    devsim::CommandServiceConfig config;
    config.clipDir = clipDir;
    config.clips = {clip};
    const uint32_t seconds = SecondsFor(clipDir, clip, target);
    config.catalogueStart = kStart;
    config.catalogueEnd = kStart + seconds;
    config.recordingSeconds = seconds;
    devsim::CommandService device(config);
    const int port = device.start("127.0.0.1", 0);
    if (port <= 0) {
        std::printf("download: simulator did not start: %s\n", device.loadError().c_str());
        return;
    }
    DeviceLoginInfo login = Login(port);
    login.messageCallback = OnMessage;
    RecordSearchRequest request{};
    request.startTime = kStart;
    request.endTime = kStart + 1;
    RecordFileInfo entry{};
    if (NET_SearchRecordFile(&login, &request, &entry, 1, nullptr, 0) != 1) {
        std::printf("download: no recording found\n");
        return;
    }
    entry.startTime = entry.endTime = 0;
    const std::string name = entry.fileName;
    char path[] = "/tmp/trelvik-bench-download-XXXXXX";
    const int tmp = mkstemp(path);
    if (tmp >= 0) close(tmp);

    double plainMemory = 1e9, plainFile = 1e9;
    uint64_t bytes = 0;
    for (int i = 0; i < kRuns; ++i) {
        auto t = Clock::now();
        bytes = PlainCopy(port, name, nullptr);
        plainMemory = std::min(plainMemory, Seconds(t));
        FILE* out = std::fopen(path, "wb");
        t = Clock::now();
        PlainCopy(port, name, out);
        if (out != nullptr) std::fclose(out);
        plainFile = std::min(plainFile, Seconds(t));
    }
    long rssGrowth = 0;
    const double toFile = TimeDownload(login, entry, path, &rssGrowth);
    const double toNull = TimeDownload(login, entry, "/dev/null", &rssGrowth);
    std::remove(path);
    if (toFile == 0 || toNull == 0 || bytes == 0) {
        std::printf("download: failed\n");
        return;
    }
    const double mib = static_cast<double>(bytes) / (1 << 20);
    std::printf("download of %.0f MiB (%u s of %s), fastest of %d, MiB/s:\n", mib, seconds, what,
                kRuns);
    std::printf("  plain socket copy into memory %8.1f\n", mib / plainMemory);
    std::printf("  plain socket copy into a file %8.1f\n", mib / plainFile);
    std::printf("  download to an MP4 file       %8.1f   ratio to the copy into a file %.2f\n",
                mib / toFile, plainFile / toFile);
    std::printf("  download to MP4 on /dev/null  %8.1f   ratio to the copy into memory %.2f\n",
                mib / toNull, plainMemory / toNull);
    std::printf("  resident memory growth during the downloads: at most %ld KiB\n", rssGrowth);
}

// ---- playback ----

std::atomic<int> g_pictures{0};
std::atomic<int> g_ended{0};
void NET_CALL CountPictures(int32_t, int32_t, const uint8_t*, int32_t, int32_t width, int32_t,
                            int32_t type, uint32_t) {
    if (type == 0 && width > 0) g_pictures.fetch_add(1);
}
void NET_CALL OnPlaybackMessage(int32_t, int32_t code, intptr_t, uint32_t) {
    if (code == MSG_PLAYBACK_END || code == MSG_PLAYBACK_LOST) g_ended = 1;
}

// Video frames per second the simulator sends a plain client at a speed code: what a playback
// at that speed can show at most.
double DeviceFramesPerSecond(int port, const std::string& name, int32_t speed) {
    const int fd = AskForFile(port, name);
    double rate = 0;
    std::vector<uint8_t> buffer(1 << 20);
    if (fd >= 0) {
        uint8_t zero[16] = {};
        uint8_t code[16] = {};
        rtsp_access::putLe32(code, static_cast<uint32_t>(speed));
        SendMessage(fd, rtsp_access::cmd::kSeek, zero, 16);
        SendMessage(fd, rtsp_access::cmd::kResume, zero, 16);
        SendMessage(fd, rtsp_access::cmd::kSpeed, code, 16);
        int video = 0;
        Clock::time_point start{};
        bool started = false;
        for (;;) {
            uint8_t h[8];
            if (!ReadAll(fd, h, 8)) break;
            CommandHeader header;
            rtsp_access::decodeCommandHeader(h, 8, header);
            if (header.length > buffer.size() || !ReadAll(fd, buffer.data(), header.length)) break;
            if (header.command != rtsp_access::cmd::kMediaFrame || header.length < 4) continue;
            if (rtsp_access::getLe32s(buffer.data()) != rtsp_access::kFrameKindVideo) continue;
            if (!started) {
                started = true;
                start = Clock::now();
            } else {
                ++video;
            }
            if (Seconds(start) >= 3) break;
        }
        if (started) rate = video / Seconds(start);
        close(fd);
    }
    return rate;
}

// Pictures per second that ffmpeg decodes the clip at (looped to `loops` times its length).
double FfmpegPicturesPerSecond(const std::string& clip, int loops, int frames) {
    const std::string command = "ffmpeg -v error -nostdin -threads 0 -stream_loop " +
                                std::to_string(loops - 1) + " -f h264 -i '" + clip +
                                "' -f null - 2>/dev/null";
    double best = 1e9;
    for (int i = 0; i < kRuns; ++i) {
        const auto t = Clock::now();
        if (std::system(command.c_str()) != 0) return 0;
        best = std::min(best, Seconds(t));
    }
    return frames * loops / best;
}

void BenchPlayback(const std::string& clipDir) {
    devsim::CommandServiceConfig config;
    config.clipDir = clipDir;
    // Video only: at 16x the simulator would send 800 audio frames a second besides.
    devsim::ClipSpec clip = devsim::standardClips()[2];
    clip.audioFile.clear();
    clip.audioType = 0;
    clip.audioSampleRate = 0;
    config.clips = {clip};
    config.catalogueStart = kStart;
    config.catalogueEnd = kStart + 600;
    config.recordingSeconds = 600;
    devsim::CommandService device(config);
    const int port = device.start("127.0.0.1", 0);
    if (port <= 0) return;
    DeviceLoginInfo login = Login(port);
    login.messageCallback = OnPlaybackMessage;
    RecordSearchRequest request{};
    request.startTime = kStart;
    request.endTime = kStart + 1;
    RecordFileInfo entry{};
    if (NET_SearchRecordFile(&login, &request, &entry, 1, nullptr, 0) != 1) return;

    std::printf("playback of a 1080p 25 fps H.264 recording, pictures shown per second:\n");
    const struct {
        int32_t speed;
        const char* name;
        int needed;
    } speeds[] = {{0, "1x", 25}, {2, "4x", 100}, {4, "16x", 400}};
    for (const auto& s : speeds) {
        g_pictures = 0;
        g_ended = 0;
        const int32_t handle = NET_PlayBackStart(&login, &entry, 0);
        if (handle <= 0) return;
        NET_SetDecodeCallback(handle, &CountPictures, 0);
        NET_PlayBackSpeed(handle, s.speed);
        std::this_thread::sleep_for(std::chrono::seconds(2));  // past the start-up
        const int before = g_pictures.load();
        const auto t = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(4));
        const double rate = (g_pictures.load() - before) / Seconds(t);
        NET_PlayBackStop(handle);
        std::printf("  %-4s %7.1f pictures/s (needs %d; the simulator sends %.1f)%s\n", s.name,
                    rate, s.needed, DeviceFramesPerSecond(port, entry.fileName, s.speed),
                    g_ended ? "  [ended early]" : "");
    }
    const double ffmpeg =
        FfmpegPicturesPerSecond(clipDir + "/" + devsim::standardClips()[2].videoFile, 5, 100);
    std::printf("  ffmpeg -threads 0 decoding the same clip: %.1f pictures/s\n", ffmpeg);
}

// Record searches per second: each search is a connection, one small request and a short
// reply, so a wait on a delayed acknowledgement shows at once. At most 500 searches or 5 s.
void BenchSearch(const std::string& clipDir) {
    devsim::CommandServiceConfig config;
    config.clipDir = clipDir;
    config.clips = {devsim::standardClips()[2]};
    config.catalogueStart = kStart;
    config.catalogueEnd = kStart + 600;
    config.recordingSeconds = 600;
    devsim::CommandService device(config);
    const int port = device.start("127.0.0.1", 0);
    if (port <= 0) {
        std::printf("search: simulator did not start: %s\n", device.loadError().c_str());
        return;
    }
    const DeviceLoginInfo login = Login(port);
    RecordSearchRequest request{};
    request.startTime = kStart;
    request.endTime = kStart + 600;
    RecordFileInfo entries[16] = {};
    int done = 0;
    const auto t = Clock::now();
    while (done < 500 && Seconds(t) < 5.0) {
        if (NET_SearchRecordFile(&login, &request, entries, 16, nullptr, 0) < 1) {
            std::printf("search: failed after %d searches\n", done);
            return;
        }
        ++done;
    }
    std::printf("record search: %d searches in %.2f s, %.1f searches/s\n", done, Seconds(t),
                done / Seconds(t));
}

}  // namespace

// Arguments: "download", "search" or "playback" run one part only.
int main(int argc, char** argv) {
    const std::string only = argc > 1 ? argv[1] : "";
    NET_Startup();
    if (only.empty() || only == "download") {
        const std::vector<devsim::ClipSpec> clips = devsim::standardClips();
        BenchDownload(TRELVIK_CLIP_DIR, clips[3], kTargetBytes, "1080p H.265");
        // G.711 audio goes into the MP4 as AAC: the same video with the audio encoded on the way.
        BenchDownload(TRELVIK_CLIP_DIR, clips[2], kTargetBytes / 4, "1080p H.264 + G.711");
    }
    if (only.empty() || only == "search") BenchSearch(TRELVIK_CLIP_DIR);
    if (only.empty() || only == "playback") BenchPlayback(TRELVIK_CLIP_DIR);
    NET_Cleanup();
    return 0;
}
