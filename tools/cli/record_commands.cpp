// trelvik records / download / playback: the device's recordings through the record search,
// download and playback exports. Times are given and shown in local time, ISO 8601
// (2024-03-01T08:30:00); a plain number is taken as seconds since 1970.
#include <X11/keysym.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "commands.h"
#include "host_window.h"
#include "interrupt.h"
#include "local_time.h"
#include "login.h"
#include "option_table.h"
#include "trelvik/netsdk.h"

namespace cli {
namespace {

constexpr int kMaxListed = 4096;          // recordings one listing shows
constexpr int kMaxDays = 366;             // days one --days listing shows
constexpr int kRangeStatusDays = 32;      // days a range status gives an answer for
constexpr int kSeekStepSeconds = 10;      // one arrow key
constexpr int kProgressWidth = 40;        // characters of the progress bar
constexpr long kPipeProgressSeconds = 5;  // pace of the playback's progress lines off a terminal

// A lost connection, as opposed to a file that could not be written.
bool IsConnectionReason(int32_t reason) {
    switch (reason) {
        case NET_ERR_NONE:
        case NET_ERR_NO_HANDLE:
        case NET_ERR_REFUSED:
        case NET_ERR_TIMEOUT:
        case NET_ERR_CLOSED:
        case NET_ERR_PROTOCOL:
            return true;
        default:
            return false;
    }
}

// Reads only the first positional argument; each command checks the number of the others itself.
// When the result is false, *login has not been written.
bool CommandLogin(const Arguments& args, DeviceLoginInfo* login) {
    Endpoint endpoint;
    if (args.positional.empty() || !ParseEndpoint(args.positional[0], &endpoint)) return false;
    *login = MakeLogin(endpoint, args, kDefaultCommandPort);
    return true;
}

// The playback and download messages.
struct TransferState {
    std::atomic<int> started{0};
    std::atomic<int> ended{0};  // end of playback or download finished
    std::atomic<int> lost{0};
    // -1 means that no progress has been reported yet, which keeps the bar hidden until there is
    // something to show.
    std::atomic<int> percent{-1};
};
// Shared by the callback and the command loops and never reset, so it serves one transfer per
// process.
TransferState g_transfer;

void NET_CALL OnTransferMessage(int32_t, int32_t code, intptr_t parameter, uint32_t) {
    switch (code) {
        case MSG_PLAYBACK_STARTED:
        case MSG_DOWNLOAD_STARTED:
            g_transfer.started++;
            break;
        case MSG_PLAYBACK_END:
            g_transfer.ended++;
            break;
        case MSG_DOWNLOAD_DONE:
            g_transfer.ended++;
            break;
        case MSG_PLAYBACK_LOST:
            g_transfer.lost++;
            break;
        case MSG_DOWNLOAD_PROGRESS:
            // The bar shows 100 % only once the file is finished and checked: the last frames
            // arrive before the file is completed, which can still fail.
            if (parameter != 0)
                g_transfer.percent = std::min(*reinterpret_cast<const int32_t*>(parameter), 99);
            break;
        default:
            break;
    }
}

// The download's progress bar on stderr: redrawn in place on a terminal; elsewhere a plain line
// at each tenth (and at the end). `shown` is the last percentage drawn.
void DrawProgress(int percent, bool terminal, int* shown) {
    if (percent < 0 || percent == *shown) return;
    if (!terminal && *shown >= 0 && percent / 10 == *shown / 10 && percent != 100) return;
    *shown = percent;
    const int filled = percent * kProgressWidth / 100;
    std::fprintf(stderr, "%s[%s%s] %3d%%%s", terminal ? "\r" : "",
                 std::string(static_cast<size_t>(filled), '#').c_str(),
                 std::string(static_cast<size_t>(kProgressWidth - filled), ' ').c_str(), percent,
                 terminal ? "" : "\n");
    std::fflush(stderr);
}

// The speed ladder of the playback keys, slowest first: NET_PlayBackSpeed values and names.
struct Speed {
    // The value goes to the library, the name is matched against --speed and printed, and the
    // factor scales the position estimate during playback.
    int32_t value;
    const char* name;
    double factor;
};
// The order is what the + and - keys step through, so a new speed must go in at its place by
// factor; the values themselves are not in order.
constexpr Speed kSpeeds[] = {{13, "1/16", 1.0 / 16},
                             {12, "1/8", 1.0 / 8},
                             {11, "1/4", 0.25},
                             {10, "1/2", 0.5},
                             {0, "1", 1},
                             {1, "2", 2},
                             {2, "4", 4},
                             {3, "8", 8},
                             {4, "16", 16}};
// Index of the entry named "1" in kSpeeds, not a speed value; it has to move if an entry is put in
// before it.
constexpr int kNormalSpeed = 4;
constexpr int kSpeedCount = sizeof kSpeeds / sizeof kSpeeds[0];

// Accepts a name with or without a trailing x, so "2" and "2x" both give index 5. A speed that is
// not in the table, such as "3", gives -1.
int SpeedIndex(const std::string& text) {
    for (int i = 0; i < kSpeedCount; ++i)
        if (text == kSpeeds[i].name || text == std::string(kSpeeds[i].name) + "x") return i;
    return -1;
}

}  // namespace

int RunRecords(const Arguments& args) {
    DeviceLoginInfo login;
    uint32_t from = 0, to = 0;
    if (!CommandLogin(args, &login) || args.positional.size() != 1) return UsageOf("records");
    if (!TimeOption(args, "--from", true, &from) || !TimeOption(args, "--to", true, &to))
        return kExitUsage;
    RecordSearchRequest request;
    std::memset(&request, 0, sizeof request);
    request.channel = static_cast<uint8_t>(args.getNumber("--channel", 0));
    request.recordType = static_cast<uint16_t>(args.getNumber("--type", 0));
    request.startTime = from;
    request.endTime = to;
    if (args.has("--days")) {
        std::vector<RecordDayStatus> days(kMaxDays);
        const int32_t n = NET_SearchRecordStatus2(&login, &request, days.data(), kMaxDays);
        if (n <= 0) {
            std::fprintf(stderr, "trelvik: no day status from %s:%d\n", login.host, login.port);
            return kExitNoConnection;
        }
        // A range status answers for its first kRangeStatusDays days only.
        std::printf("day         recordings\n");
        for (int32_t i = 0; i < n && i < kMaxDays; ++i)
            std::printf("%04d-%02d-%02d  %s\n", days[i].year + 1900, days[i].month + 1, days[i].day,
                        i >= kRangeStatusDays ? "not asked (a range status covers 32 days)"
                        : days[i].hasRecords  ? "yes"
                                              : "no");
        return kExitOk;
    }
    std::vector<RecordFileInfo> entries(kMaxListed);
    int32_t total = 0;
    const int32_t n = NET_SearchRecordFile(&login, &request, entries.data(), kMaxListed, &total,
                                           static_cast<int32_t>(args.has("--flag")));
    if (n < 0) {
        std::fprintf(stderr, "trelvik: cannot search the recordings of %s:%d\n", login.host,
                     login.port);
        return kExitNoConnection;
    }
    std::printf("%-5s %-19s  %-19s  %-5s %12s  %s\n", "#", "start", "end", "type", "bytes", "name");
    for (int32_t i = 0; i < n; ++i)
        std::printf("%-5d %-19s  %-19s  %-5u %12u  %s\n", i + 1,
                    FormatLocalTime(entries[i].startTime).c_str(),
                    FormatLocalTime(entries[i].endTime).c_str(), entries[i].recordType,
                    entries[i].size, entries[i].fileName);
    std::printf("%d recordings", n);
    if (total > n) std::printf(" of %d", total);
    std::printf("\n");
    return kExitOk;
}

int RunDownload(const Arguments& args) {
    DeviceLoginInfo login;
    RecordFileInfo record;
    std::memset(&record, 0, sizeof record);
    std::string out;
    bool ok = CommandLogin(args, &login);
    if (ok && (args.has("--from") || args.has("--to"))) {
        if (!TimeOption(args, "--from", true, &record.startTime) ||
            !TimeOption(args, "--to", true, &record.endTime))
            return kExitUsage;
        ok = args.positional.size() == 2 && record.startTime != 0 && record.endTime != 0;
        record.stream = static_cast<uint8_t>(args.getNumber("--channel", 0));
        record.recordType = static_cast<uint16_t>(args.getNumber("--type", 0));
        if (ok) out = args.positional[1];
    } else if (ok) {
        ok = args.positional.size() == 3;
        if (ok) {
            CopyField(record.fileName, args.positional[1]);
            out = args.positional[2];
        }
    }
    if (!ok) return UsageOf("download");
    login.messageCallback = OnTransferMessage;
    CatchInterrupt();
    NET_Startup();
    const int32_t handle = NET_DownloadRecordFileStart(&login, &record, out.c_str());
    if (handle == -1 || handle == 0) {
        std::fprintf(stderr, "trelvik: cannot start the download from %s:%d into %s\n", login.host,
                     login.port, out.c_str());
        NET_Cleanup();
        return kExitNoConnection;
    }
    int shown = -1;
    const bool terminal = isatty(fileno(stderr)) == 1;
    while (!Interrupted() && g_transfer.ended == 0 && g_transfer.lost == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        DrawProgress(g_transfer.percent.load(), terminal, &shown);
    }
    const int32_t reason = NET_GetClientLastError(handle);
    NET_DownloadRecordFileStop(handle);
    NET_Cleanup();
    std::error_code error;
    const bool done = g_transfer.lost == 0 && g_transfer.ended > 0 && g_transfer.started > 0 &&
                      std::filesystem::file_size(out, error) > 0 && !error;
    // The bar reaches 100 % only for a file that was finished and is there.
    DrawProgress(done ? 100 : g_transfer.percent.load(), terminal, &shown);
    if (terminal && shown >= 0) std::fprintf(stderr, "\n");
    if (g_transfer.lost > 0) {
        const bool known = reason != NET_ERR_NONE && reason != NET_ERR_NO_HANDLE;
        std::fprintf(stderr, "trelvik: the download of %s ended before its end: %s\n", out.c_str(),
                     known ? NET_GetErrorText(reason) : "the connection was lost");
        return IsConnectionReason(reason) ? kExitNoConnection : kExitRequestFailed;
    }
    if (g_transfer.ended == 0) return kExitRequestFailed;  // interrupted
    if (g_transfer.started == 0) {
        std::fprintf(stderr, "trelvik: %s:%d sent no recording for that %s\n", login.host,
                     login.port, record.fileName[0] != '\0' ? "name" : "time range");
        return kExitRequestFailed;
    }
    if (!done) {
        std::fprintf(stderr, "trelvik: the download ended, but %s was not written\n", out.c_str());
        return kExitRequestFailed;
    }
    std::printf("downloaded %s\n", out.c_str());
    return kExitOk;
}

int RunPlayback(const Arguments& args) {
    DeviceLoginInfo login;
    RecordFileInfo record;
    std::memset(&record, 0, sizeof record);
    const int speedIndex = args.has("--speed") ? SpeedIndex(args.get("--speed")) : kNormalSpeed;
    if (speedIndex < 0) {
        std::fprintf(stderr, "trelvik: --speed is one of 1/16 1/8 1/4 1/2 1 2 4 8 16, not '%s'\n",
                     args.get("--speed").c_str());
        return kExitUsage;
    }
    if (!CommandLogin(args, &login) || args.positional.size() != 2) return UsageOf("playback");
    CopyField(record.fileName, args.positional[1]);
    record.startPosition = static_cast<int32_t>(args.getNumber("--position", 0));
    HostWindow window;
    std::string error;
    if (!window.Open(640, 360, "trelvik playback", &error)) {
        std::fprintf(stderr, "trelvik: %s\n", error.c_str());
        return kExitUsage;
    }
    login.window = window.id();
    login.messageCallback = OnTransferMessage;
    CatchInterrupt();
    NET_Startup();
    const int32_t handle = NET_PlayBackStart(&login, &record, 0);
    if (handle == -1 || handle == 0) {
        std::fprintf(stderr, "trelvik: cannot start the playback from %s:%d\n", login.host,
                     login.port);
        NET_Cleanup();
        return kExitNoConnection;
    }
    int speed = speedIndex;
    bool paused = false;
    // Position estimate for the arrow keys: where the last seek went plus the time played since.
    double position = record.startPosition;
    auto last = std::chrono::steady_clock::now();
    auto applySpeed = [&] {
        if (NET_PlayBackSpeed(handle, kSpeeds[speed].value) == 1)
            std::printf("speed %s\n", kSpeeds[speed].name);
    };
    if (speed != kNormalSpeed) applySpeed();
    std::vector<unsigned long> keys;
    bool quit = false;
    const bool terminal = isatty(fileno(stdout)) == 1;
    const auto progressEvery = std::chrono::seconds(terminal ? 1 : kPipeProgressSeconds);
    auto nextProgress = last + progressEvery;
    while (!Interrupted() && !quit && g_transfer.ended == 0 && g_transfer.lost == 0) {
        keys.clear();
        if (!window.Pump(&keys)) break;
        const auto now = std::chrono::steady_clock::now();
        if (!paused)
            position += std::chrono::duration<double>(now - last).count() * kSpeeds[speed].factor;
        last = now;
        for (unsigned long key : keys) {
            switch (key) {
                case XK_space:
                    paused = !paused;
                    NET_PlayBackPause(handle, paused ? 1 : 0);
                    break;
                case XK_period:
                    paused = true;
                    NET_PlayBackByFrame(handle);
                    break;
                case XK_plus:
                case XK_equal:
                case XK_KP_Add:
                    if (speed + 1 < kSpeedCount) ++speed, applySpeed();
                    break;
                case XK_minus:
                case XK_KP_Subtract:
                    if (speed > 0) --speed, applySpeed();
                    break;
                case XK_Left:
                case XK_Right: {
                    const double to =
                        position + (key == XK_Right ? kSeekStepSeconds : -kSeekStepSeconds);
                    position = to < 0 ? 0 : to;
                    if (NET_PlayBackSeek(handle, static_cast<int32_t>(position)) == 1)
                        std::printf("position %d s\n", static_cast<int>(position));
                    break;
                }
                case XK_q:
                case XK_Escape:
                    quit = true;
                    break;
                default:
                    break;
            }
        }
        if (now >= nextProgress && g_transfer.started > 0) {
            nextProgress = now + progressEvery;
            std::printf("%sposition %d s  speed %s%s%s", terminal ? "\r" : "",
                        static_cast<int>(position), kSpeeds[speed].name, paused ? "  paused" : "",
                        terminal ? "\033[K" : "\n");
        }
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (terminal) {
        std::printf("\n");
    } else if (g_transfer.started > 0) {  // off a terminal the run ends with where it got to
        std::printf("position %d s  speed %s%s\n", static_cast<int>(position), kSpeeds[speed].name,
                    paused ? "  paused" : "");
    }
    const int32_t reason = NET_GetClientLastError(handle);
    NET_PlayBackStop(handle);
    NET_Cleanup();
    if (g_transfer.lost > 0) {
        const bool known = reason != NET_ERR_NONE && reason != NET_ERR_NO_HANDLE;
        std::fprintf(stderr, "trelvik: the playback of %s ended before its end: %s\n",
                     record.fileName, known ? NET_GetErrorText(reason) : "the connection was lost");
        return IsConnectionReason(reason) ? kExitNoConnection : kExitRequestFailed;
    }
    if (g_transfer.started == 0 && g_transfer.ended > 0) {
        // The device ended the stream without starting it: it has no such recording.
        std::fprintf(stderr, "trelvik: %s:%d has no recording named %s\n", login.host, login.port,
                     record.fileName);
        return kExitRequestFailed;
    }
    if (g_transfer.started == 0 && !Interrupted() && !quit) return kExitNoConnection;
    return kExitOk;
}

}  // namespace cli
