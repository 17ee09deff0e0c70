// trelvik live URL | HOST[:PORT][/STREAM]: watches a live stream, prints its messages by name
// with their meaning and its frame rate and bit rate (redrawn on one line every second on a
// terminal, a plain line every few seconds in a pipe or a file); optionally shows it in a
// window, records it and takes a snapshot. The run ends after --seconds, or at once when the
// library's reason is final (the link was given up, or with a budget of 0 the first attempt
// failed). A failed run ends with one line saying why and the exit code the help gives.
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "commands.h"
#include "host_window.h"
#include "interrupt.h"
#include "login.h"
#include "option_table.h"
#include "trelvik/netsdk.h"

namespace cli {
namespace {

// The player messages the library passes on, as netsdk.h lists them.
constexpr int32_t kFirstPicture = 256;
constexpr int32_t kPictureSizeChanged = 257;
constexpr int32_t kDecodeError = 259;
constexpr int32_t kRecordStarted = 260;
constexpr int32_t kRecordError = 261;
constexpr int32_t kFrameDropped = 263;

constexpr int kTicksPerSecond = 10;
constexpr long kPipeProgressSeconds = 5;  // pace of the progress lines off a terminal

struct LiveState {
    std::atomic<int> linkOk{0};
    std::atomic<int> linkFailed{0};
    std::atomic<int> snapshotOk{0};
    std::atomic<int> snapshotFailed{0};
    std::atomic<int> recordFailed{0};
    std::atomic<long> videoFrames{0};
    std::atomic<long> audioFrames{0};
    std::atomic<long> bytes{0};
    std::mutex recordMutex;
    std::string recordPath;  // the file the recording writes now (it moves on after a reconnect)
};
LiveState g_state;
bool g_terminal = false;  // stdout is a terminal: the progress line is redrawn in place

std::string RecordPath() {
    std::lock_guard<std::mutex> guard(g_state.recordMutex);
    return g_state.recordPath;
}

// The message's name and its meaning, as one line.
std::string Describe(int32_t code, intptr_t parameter) {
    const char* text = reinterpret_cast<const char*>(parameter);
    const int width = static_cast<int>((parameter >> 16) & 0xffff);
    const int height = static_cast<int>(parameter & 0xffff);
    switch (code) {
        case MSG_LINK_OK:
            return "MSG_LINK_OK: link up";
        case MSG_LINK_CONNECTING:
            return "MSG_LINK_CONNECTING: connecting";
        case MSG_LINK_RECONNECT:
            return "MSG_LINK_RECONNECT: link lost, reconnecting";
        case MSG_LINK_FAILED:
            return "MSG_LINK_FAILED: link given up";
        case MSG_ALARM:
            return "MSG_ALARM: the device reports an alarm";
        case MSG_SNAPSHOT_OK:
            return std::string("MSG_SNAPSHOT_OK: snapshot written: ") + text;
        case MSG_SNAPSHOT_FAILED:
            return "MSG_SNAPSHOT_FAILED: snapshot could not be written";
        case MSG_RECORD_NEXT_FILE:
            return std::string("MSG_RECORD_NEXT_FILE: recording goes on in ") + text;
        case kFirstPicture:
            return "first picture, " + std::to_string(width) + "x" + std::to_string(height);
        case kPictureSizeChanged:
            return "picture size changed to " + std::to_string(width) + "x" +
                   std::to_string(height);
        case kDecodeError:
            return "a frame could not be decoded (" + std::to_string(parameter) + " so far)";
        case kRecordStarted:
            return "recording started: " + RecordPath();
        case kRecordError:
            return "recording could not be written: " + RecordPath();
        case kFrameDropped:
            return "a frame was dropped (" + std::to_string(parameter) + " so far)";
        default:
            return "message " + std::to_string(code);
    }
}

void NET_CALL OnMessage(int32_t handle, int32_t code, intptr_t parameter, uint32_t) {
    if (code == MSG_RECORD_NEXT_FILE) {
        std::lock_guard<std::mutex> guard(g_state.recordMutex);
        g_state.recordPath = reinterpret_cast<const char*>(parameter);
    }
    const std::string line = Describe(code, parameter);
    if (g_terminal) std::fputs("\r\033[K", stdout);  // over the progress line
    std::printf("[%d] %s\n", handle, line.c_str());
    std::fflush(stdout);
    if (code == MSG_LINK_OK) g_state.linkOk++;
    if (code == MSG_LINK_FAILED) g_state.linkFailed++;
    if (code == MSG_SNAPSHOT_OK) g_state.snapshotOk++;
    if (code == MSG_SNAPSHOT_FAILED) g_state.snapshotFailed++;
    if (code == kRecordError) g_state.recordFailed++;
}

// Counts only; the media data itself is not touched. Kind 0 counts as video and kind 1 as audio,
// while the length of any other kind still goes into the byte total.
void NET_CALL OnStream(int32_t, const uint8_t*, int32_t length, const void* info24, uint32_t) {
    StreamInfoBlock info;
    // The block arrives as an untyped pointer, so it is copied out rather than cast, which makes
    // no demand on its alignment.
    std::memcpy(&info, info24, sizeof info);
    if (info.kind == 0) g_state.videoFrames++;
    if (info.kind == 1) g_state.audioFrames++;
    g_state.bytes += length;
}

// NET_RECORD_* of the path's extension; -1 for one the library cannot write.
int RecordTypeOf(const std::string& path) {
    auto endsWith = [&](const char* suffix) {
        size_t n = std::strlen(suffix);
        return path.size() >= n && path.compare(path.size() - n, n, suffix) == 0;
    };
    if (endsWith(".mp4")) return NET_RECORD_MP4;
    if (endsWith(".ts")) return NET_RECORD_TS;
    if (endsWith(".h264") || endsWith(".h265") || endsWith(".es")) return NET_RECORD_ES;
    return -1;
}

// rtsp:// or rtsps:// (any case): started as a URL.
bool IsUrl(const std::string& text) {
    for (const char* scheme : {"rtsp://", "rtsps://"}) {
        const size_t length = std::strlen(scheme);
        if (text.size() < length) continue;
        bool same = true;
        for (size_t i = 0; i < length && same; ++i)
            same = std::tolower(static_cast<unsigned char>(text[i])) == scheme[i];
        if (same) return true;
    }
    return false;
}

// The URL without "user:password@", for showing.
std::string WithoutCredentials(const std::string& url) {
    // Relies on IsUrl having accepted the text, so that "://" is present.
    const size_t start = url.find("://") + 3;
    const size_t end = url.find_first_of("/?", start);
    const size_t at = url.rfind('@', end == std::string::npos ? url.size() : end);
    if (at == std::string::npos || at < start) return url;
    return url.substr(0, start) + url.substr(at + 1);
}

const char* LinkStateName(int32_t state) {
    switch (state) {
        case LINK_STATE_CONNECTED:
            return "connected";
        case LINK_STATE_CONNECTING:
            return "connecting";
        case LINK_STATE_RECONNECTING:
            return "reconnecting";
        case LINK_STATE_FAILED:
            return "failed";
        default:
            return "gone";
    }
}

void Progress(int32_t handle) {
    int32_t kbps = 0, fps = 0;
    const bool measured = NET_GetBitStreamInfo(handle, &kbps, &fps) == 1 && fps > 0;
    const std::string rates =
        measured ? std::to_string(fps) + " fps  " + std::to_string(kbps) + " kbit/s" : "measuring";
    std::printf("%slink %s  %s  video %ld  audio %ld  bytes %ld%s", g_terminal ? "\r" : "",
                LinkStateName(NET_GetClientLinkState(handle)), rates.c_str(),
                g_state.videoFrames.load(), g_state.audioFrames.load(), g_state.bytes.load(),
                g_terminal ? "\033[K" : "\n");
    std::fflush(stdout);
}

// The reason is final for this run: the link was given up, or no attempt is left after a
// first one that failed.
bool ReasonIsFinal(int32_t handle, long budget) {
    if (g_state.linkFailed > 0) return true;
    return budget == 0 && g_state.linkOk == 0 && NET_GetClientLastError(handle) != NET_ERR_NONE;
}

}  // namespace

int RunLive(const Arguments& args) {
    if (args.positional.size() != 1) {
        std::fprintf(stderr, "trelvik: live needs one URL or HOST[:PORT][/STREAM]\n");
        return UsageOf("live");
    }
    const std::string target = args.positional[0];
    const bool url = IsUrl(target);
    Endpoint endpoint;
    if (!url && !ParseEndpoint(target, &endpoint)) {
        std::fprintf(stderr,
                     "trelvik: '%s' is not HOST[:PORT][/STREAM] (a path that is not a stream "
                     "number needs an rtsp:// URL)\n",
                     target.c_str());
        return kExitUsage;
    }
    const std::string recordPath = args.get("--record");
    const int recordType = recordPath.empty() ? 0 : RecordTypeOf(recordPath);
    if (recordType < 0) {
        std::fprintf(stderr,
                     "trelvik: --record %s: the recording is written as .mp4, .ts, .h264, .h265 "
                     "or .es\n",
                     recordPath.c_str());
        return kExitUsage;
    }
    DeviceLoginInfo login = MakeLogin(endpoint, args, 554);
    login.messageCallback = OnMessage;
    // A URL start asks the device over HTTP only when told where.
    if (url) login.httpPort = static_cast<uint16_t>(args.getNumber("--http-port", 0));
    // RTSP over HTTP: the tunnel to the URL's host and port (transport 2 of a URL start).
    if (url && args.has("--http-tunnel")) login.transport = 2;
    NetUrlOptions urlOptions;
    std::memset(&urlOptions, 0, sizeof urlOptions);
    const std::string fingerprint = args.get("--tls-fingerprint");
    if (fingerprint.size() >= sizeof urlOptions.tlsFingerprint) {
        std::fprintf(stderr, "trelvik: --tls-fingerprint is 64 hex digits\n");
        return kExitUsage;
    }
    std::memcpy(urlOptions.tlsFingerprint, fingerprint.data(), fingerprint.size());
    const std::string shown = url ? WithoutCredentials(target)
                                  : "rtsp://" + endpoint.host + ":" + std::to_string(login.port) +
                                        "/" + std::to_string(login.stream);
    if (args.has("--verbose") || args.has("--trace"))
        std::fprintf(stderr, "trelvik: asking for %s\n", shown.c_str());
    g_terminal = isatty(fileno(stdout)) == 1;

    HostWindow window;
    if (args.has("--window")) {
        std::string error;
        if (!window.Open(640, 360, "trelvik live", &error)) {
            std::fprintf(stderr, "trelvik: %s\n", error.c_str());
            return kExitUsage;
        }
        login.window = window.id();
    }

    CatchInterrupt();
    NET_Startup();
    const long seconds = args.getNumber("--seconds", 10);
    const long budget = args.getNumber("--budget", kDefaultBudget);
    const std::string snapshotPath = args.get("--snapshot");

    const int32_t handle = url ? NET_ClientStartUrlEx(target.c_str(), &login, OnStream, &urlOptions)
                               : NET_ClientStart(&login, OnStream);
    if (handle == -1 || handle == 0) {
        std::fprintf(stderr, "trelvik: cannot start %s: %s\n", shown.c_str(),
                     NET_GetErrorText(NET_GetLastError()));
        NET_Cleanup();
        return kExitNoConnection;
    }
    int exitCode = kExitOk;
    if (!recordPath.empty()) {
        {
            std::lock_guard<std::mutex> guard(g_state.recordMutex);
            g_state.recordPath = recordPath;
        }
        if (NET_ClientStartRecord(handle, recordPath.c_str(), recordType) != 1) {
            std::fprintf(stderr, "trelvik: recording could not be started: %s\n",
                         recordPath.c_str());
            exitCode = kExitRequestFailed;
        }
    }

    bool snapshotAsked = false;
    const long progressTicks = (g_terminal ? 1 : kPipeProgressSeconds) * kTicksPerSecond;
    long tick = 0;
    for (; !Interrupted() && (seconds <= 0 || tick < seconds * kTicksPerSecond); ++tick) {
        if (!window.Pump()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1000 / kTicksPerSecond));
        if (ReasonIsFinal(handle, budget)) break;
        if (!snapshotPath.empty() && !snapshotAsked && g_state.videoFrames > 50) {
            snapshotAsked = true;
            if (NET_ClientCapturePicture(handle, snapshotPath.c_str(), 0) != 1)
                exitCode = kExitRequestFailed;
        }
        if (tick % progressTicks == progressTicks - 1) Progress(handle);
    }
    // Off a terminal the run ends with its last figures, unless they were just printed.
    if (!g_terminal && tick % progressTicks != 0 && g_state.linkOk > 0) Progress(handle);
    if (g_terminal) std::fputs("\n", stdout);
    const int32_t reason = NET_GetClientLastError(handle);
    if (!recordPath.empty()) NET_ClientStopRecord(handle);
    NET_ClientStop(handle);
    NET_Cleanup();

    const char* why = NET_GetErrorText(reason != NET_ERR_NONE ? reason : NET_ERR_TIMEOUT);
    if (g_state.linkOk == 0) {
        std::fprintf(stderr, "trelvik: no connection to %s: %s\n", shown.c_str(), why);
        return kExitNoConnection;
    }
    if (g_state.linkFailed > 0) {
        std::fprintf(stderr, "trelvik: the link to %s was given up: %s\n", shown.c_str(), why);
        return kExitNoConnection;
    }
    if (g_state.videoFrames == 0 && g_state.audioFrames == 0) {
        std::fprintf(stderr, "trelvik: connected to %s, but no media arrived\n", shown.c_str());
        return kExitNoMedia;
    }
    if (g_state.recordFailed > 0) {
        std::fprintf(stderr, "trelvik: recording could not be written: %s\n", RecordPath().c_str());
        exitCode = kExitRequestFailed;
    }
    if (!snapshotPath.empty() && g_state.snapshotOk == 0) {
        std::fprintf(stderr, "trelvik: the snapshot %s was not written\n", snapshotPath.c_str());
        exitCode = kExitRequestFailed;
    }
    return exitCode;
}

}  // namespace cli
