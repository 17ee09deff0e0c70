// trelvik live HOST:PORT/STREAM: watches a live stream, prints its link-state messages and once
// a second its frame rate and bit rate; optionally shows it in a window, records it and takes a
// snapshot.
#include <atomic>
#include <chrono>
#include <thread>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "commands.h"
#include "host_window.h"
#include "login.h"
#include "trelvik/netsdk.h"

namespace cli {
namespace {

std::atomic<bool> g_interrupted{false};
void OnSignal(int) { g_interrupted = true; }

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

const char* MessageName(int32_t code) {
    switch (code) {
        case MSG_LINK_OK: return "MSG_LINK_OK";
        case MSG_LINK_CONNECTING: return "MSG_LINK_CONNECTING";
        case MSG_LINK_RECONNECT: return "MSG_LINK_RECONNECT";
        case MSG_LINK_FAILED: return "MSG_LINK_FAILED";
        case MSG_ALARM: return "MSG_ALARM";
        case MSG_SNAPSHOT_OK: return "MSG_SNAPSHOT_OK";
        case MSG_SNAPSHOT_FAILED: return "MSG_SNAPSHOT_FAILED";
        default: return "player message";
    }
}

void NET_CALL OnMessage(int32_t handle, int32_t code, intptr_t parameter, uint32_t) {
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

}  // namespace

int RunLive(const Arguments& args) {
    Endpoint endpoint;
    if (args.positional.empty() || !ParseEndpoint(args.positional[0], &endpoint)) {
        std::fprintf(stderr, "usage: trelvik live HOST:PORT/STREAM [--user U --password P] "
                             "[--tcp|--udp] [--http-port N] [--window] [--record FILE] "
                             "[--seconds N] [--snapshot FILE]\n");
        return kExitUsage;
    }
    DeviceLoginInfo login = MakeLogin(endpoint, args, 554);
    login.messageCallback = OnMessage;

    HostWindow window;
    if (args.has("--window")) {
        std::string error;
        if (!window.Open(640, 360, "trelvik live", &error)) {
            std::fprintf(stderr, "trelvik: %s\n", error.c_str());
            return kExitUsage;
        }
        login.window = window.id();
    }

    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    NET_Startup();
    long seconds = args.getNumber("--seconds", 10);
    std::string recordPath = args.get("--record");
    std::string snapshotPath = args.get("--snapshot");

    int32_t handle = NET_ClientStart(&login, OnStream);
    if (handle == -1 || handle == 0) {
        std::fprintf(stderr, "trelvik: cannot start the live stream of %s:%d/%d\n",
                     endpoint.host.c_str(), login.port, login.stream);
        NET_Cleanup();
        return kExitNoConnection;
    }
    int exitCode = kExitOk;
    if (!recordPath.empty() && NET_ClientStartRecord(handle, recordPath.c_str(),
                                                     RecordTypeOf(recordPath)) != 1) {
        // 0 means the recording waits for the first frame-rate measurement; it starts by itself.
        std::printf("recording %s starts with the first measurement\n", recordPath.c_str());
    }

    bool snapshotAsked = false;
    for (long tick = 0; !g_interrupted && (seconds <= 0 || tick < seconds * 10); ++tick) {
        if (!window.Pump()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (g_state.linkFailed > 0) break;
        if (!snapshotPath.empty() && !snapshotAsked && g_state.videoFrames > 50) {
            snapshotAsked = true;
            if (NET_ClientCapturePicture(handle, snapshotPath.c_str(), 0) != 1) {
                std::fprintf(stderr, "trelvik: snapshot %s failed\n", snapshotPath.c_str());
                exitCode = kExitRequestFailed;
            }
        }
        if (tick % 10 == 9) {
            int32_t kbps = 0, fps = 0;
            NET_GetBitStreamInfo(handle, &kbps, &fps);
            std::printf("link %d  %d fps  %d kbit/s  video %ld  audio %ld  bytes %ld\n",
                        NET_GetClientLinkState(handle), fps, kbps, g_state.videoFrames.load(),
                        g_state.audioFrames.load(), g_state.bytes.load());
            std::fflush(stdout);
        }
    }
    if (!recordPath.empty()) NET_ClientStopRecord(handle);
    NET_ClientStop(handle);
    NET_Cleanup();

    if (g_state.linkOk == 0) return kExitNoConnection;
    if (g_state.videoFrames == 0 && g_state.audioFrames == 0) return kExitNoMedia;
    if (!snapshotPath.empty() && g_state.snapshotOk == 0) exitCode = kExitRequestFailed;
    return exitCode;
}

}  // namespace cli
