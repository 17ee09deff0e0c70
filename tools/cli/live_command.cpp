// trelvik live URL | HOST[:PORT][/STREAM]: watches a live stream, prints its link-state
// messages and once a second its frame rate and bit rate (redrawn on one line on a terminal);
// optionally shows it in a window, records it and takes a snapshot. A failed run ends with one
// line saying why.
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "commands.h"
#include "host_window.h"
#include "interrupt.h"
#include "login.h"
#include "trelvik/netsdk.h"

namespace cli {
namespace {

struct LiveState {
    std::atomic<int> linkOk{0};
    std::atomic<int> linkFailed{0};
    std::atomic<int> snapshotOk{0};
    std::atomic<int> snapshotFailed{0};
    std::atomic<long> videoFrames{0};
    std::atomic<long> audioFrames{0};
    std::atomic<long> bytes{0};
};
LiveState g_state;
bool g_terminal = false;  // stdout is a terminal: the progress line is redrawn in place

const char* MessageName(int32_t code) {
    switch (code) {
        case MSG_LINK_OK:
            return "MSG_LINK_OK";
        case MSG_LINK_CONNECTING:
            return "MSG_LINK_CONNECTING";
        case MSG_LINK_RECONNECT:
            return "MSG_LINK_RECONNECT";
        case MSG_LINK_FAILED:
            return "MSG_LINK_FAILED";
        case MSG_ALARM:
            return "MSG_ALARM";
        case MSG_SNAPSHOT_OK:
            return "MSG_SNAPSHOT_OK";
        case MSG_SNAPSHOT_FAILED:
            return "MSG_SNAPSHOT_FAILED";
        default:
            return "player message";
    }
}

void NET_CALL OnMessage(int32_t handle, int32_t code, intptr_t parameter, uint32_t) {
    if (g_terminal) std::fputs("\r\033[K", stdout);  // over the progress line
    if (code == MSG_SNAPSHOT_OK) {
        std::printf("[%d] %s %s\n", handle, MessageName(code),
                    reinterpret_cast<const char*>(parameter));
    } else {
        std::printf("[%d] %s (%d, 0x%lx)\n", handle, MessageName(code), code,
                    static_cast<unsigned long>(parameter));
    }
    std::fflush(stdout);
    if (code == MSG_LINK_OK) g_state.linkOk++;
    if (code == MSG_LINK_FAILED) g_state.linkFailed++;
    if (code == MSG_SNAPSHOT_OK) g_state.snapshotOk++;
    if (code == MSG_SNAPSHOT_FAILED) g_state.snapshotFailed++;
}

void NET_CALL OnStream(int32_t, const uint8_t*, int32_t length, const void* info24, uint32_t) {
    StreamInfoBlock info;
    std::memcpy(&info, info24, sizeof info);
    if (info.kind == 0) g_state.videoFrames++;
    if (info.kind == 1) g_state.audioFrames++;
    g_state.bytes += length;
}

int RecordTypeOf(const std::string& path) {
    auto endsWith = [&](const char* suffix) {
        size_t n = std::strlen(suffix);
        return path.size() >= n && path.compare(path.size() - n, n, suffix) == 0;
    };
    if (endsWith(".ts")) return NET_RECORD_TS;
    if (endsWith(".h264") || endsWith(".h265") || endsWith(".es")) return NET_RECORD_ES;
    return NET_RECORD_MP4;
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

std::string WithoutCredentials(const std::string& url) {
    const size_t start = url.find("://") + 3;
    const size_t end = url.find_first_of("/?", start);
    const size_t at = url.rfind('@', end == std::string::npos ? url.size() : end);
    if (at == std::string::npos || at < start) return url;
    return url.substr(0, start) + url.substr(at + 1);
}

void Progress(int32_t handle) {
    int32_t kbps = 0, fps = 0;
    NET_GetBitStreamInfo(handle, &kbps, &fps);
    std::printf("%slink %d  %d fps  %d kbit/s  video %ld  audio %ld  bytes %ld%s",
                g_terminal ? "\r" : "", NET_GetClientLinkState(handle), fps, kbps,
                g_state.videoFrames.load(), g_state.audioFrames.load(), g_state.bytes.load(),
                g_terminal ? "\033[K" : "\n");
    std::fflush(stdout);
}

}  // namespace

int RunLive(const Arguments& args) {
    if (args.positional.size() != 1) {
        std::fprintf(stderr, "trelvik: live needs one URL or HOST[:PORT][/STREAM]\n");
        return kExitUsage;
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
    long seconds = args.getNumber("--seconds", 10);
    std::string recordPath = args.get("--record");
    std::string snapshotPath = args.get("--snapshot");

    const int32_t handle = url ? NET_ClientStartUrlEx(target.c_str(), &login, OnStream, &urlOptions)
                               : NET_ClientStart(&login, OnStream);
    if (handle == -1 || handle == 0) {
        std::fprintf(stderr, "trelvik: cannot start %s: %s\n", shown.c_str(),
                     NET_GetErrorText(NET_GetLastError()));
        NET_Cleanup();
        return kExitNoConnection;
    }
    int exitCode = kExitOk;
    if (!recordPath.empty() &&
        NET_ClientStartRecord(handle, recordPath.c_str(), RecordTypeOf(recordPath)) != 1) {
        // 0 means the recording waits for the first frame-rate measurement; it starts by itself.
        std::printf("recording %s starts with the first measurement\n", recordPath.c_str());
    }

    bool snapshotAsked = false;
    for (long tick = 0; !Interrupted() && (seconds <= 0 || tick < seconds * 10); ++tick) {
        if (!window.Pump()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (g_state.linkFailed > 0) break;
        if (!snapshotPath.empty() && !snapshotAsked && g_state.videoFrames > 50) {
            snapshotAsked = true;
            if (NET_ClientCapturePicture(handle, snapshotPath.c_str(), 0) != 1)
                exitCode = kExitRequestFailed;
        }
        if (tick % 10 == 9) Progress(handle);
    }
    if (g_terminal) std::fputs("\n", stdout);
    const int32_t reason = NET_GetClientLastError(handle);
    if (!recordPath.empty()) NET_ClientStopRecord(handle);
    NET_ClientStop(handle);
    NET_Cleanup();

    if (g_state.linkOk == 0) {
        std::fprintf(stderr, "trelvik: no connection to %s: %s\n", shown.c_str(),
                     NET_GetErrorText(reason != NET_ERR_NONE ? reason : NET_ERR_TIMEOUT));
        return kExitNoConnection;
    }
    if (g_state.videoFrames == 0 && g_state.audioFrames == 0) {
        std::fprintf(stderr, "trelvik: connected to %s, but no media arrived\n", shown.c_str());
        return kExitNoMedia;
    }
    if (!snapshotPath.empty() && g_state.snapshotOk == 0) {
        std::fprintf(stderr, "trelvik: the snapshot %s was not written\n", snapshotPath.c_str());
        exitCode = kExitRequestFailed;
    }
    return exitCode;
}

}  // namespace cli
