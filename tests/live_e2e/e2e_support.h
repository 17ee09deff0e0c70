// Shared pieces of the live end-to-end tests: what the library reports to the host (messages,
// log lines, stream callback calls), recorded thread-safely for one test; the simulated device
// and the login record that names it; the clips split as the tests compare them.
//
// One test runs at a time in a process, so the recorders are process-wide singletons that the
// fixture resets; the library calls them on its threads (event loop, workers, player).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "devsim/device.h"
#include "support/clip_files.h"
#include "trelvik/netsdk.h"

namespace e2e {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr uint32_t kUserValue = 0x5eed1234u;  // the login's user value, checked in callbacks

struct Message {
    int32_t handle = 0;
    int32_t code = 0;
    intptr_t parameter = 0;
    uint32_t user = 0;
    std::string path;  // MSG_SNAPSHOT_OK, MSG_RECORD_NEXT_FILE: the text the parameter pointed
                       // to during the call
};

struct StreamCall {
    int32_t handle = 0;
    std::vector<uint8_t> data;
    StreamInfoBlock info{};
    bool dataIsInfo = false;  // data and info pointed to the same block
    uint32_t user = 0;
};

// Messages, log lines and stream callback calls of the current test.
class HostEvents {
  public:
    static HostEvents& Get();
    void Reset();

    std::vector<Message> Messages() const;
    std::vector<int32_t> Codes() const;  // message codes in order
    int CountCode(int32_t code) const;
    std::vector<std::string> Logs() const;
    int CountLogs(const std::string& part) const;

    // Stream calls are kept up to `keep` (later calls are only counted).
    void KeepStreamCalls(std::size_t keep);
    std::vector<StreamCall> StreamCalls() const;
    uint64_t StreamCallCount() const;
    uint64_t VideoCallCount() const;
    uint64_t HeaderCallCount() const;  // calls with the stream header block (kind 2)

    // Runs on the thread that reports a log line, before it is recorded.
    void SetLogHook(std::function<void(const std::string&)> hook);

    // Waits until `done` holds (checked at every event and every 20 ms), at most `timeout`.
    bool WaitFor(const std::function<bool()>& done, milliseconds timeout) const;

    static void NET_CALL OnMessage(int32_t handle, int32_t code, intptr_t parameter, uint32_t user);
    static void NET_CALL OnLog(int32_t level, const char* line, void* user);
    static void NET_CALL OnStream(int32_t handle, const uint8_t* data, int32_t length,
                                  const void* info24, uint32_t user);

  private:
    mutable std::mutex mutex_;  // guards everything below
    mutable std::condition_variable changed_;
    std::vector<Message> messages_;
    std::vector<std::string> logs_;
    std::vector<StreamCall> streamCalls_;
    std::size_t keepStreamCalls_ = 0;
    uint64_t streamCallCount_ = 0;
    uint64_t videoCallCount_ = 0;
    uint64_t headerCallCount_ = 0;
    std::function<void(const std::string&)> logHook_;
};

// Waits until message `code` has come at least `count` times, at most `timeout`.
bool WaitForCode(int32_t code, int count, milliseconds timeout);

devsim::DeviceConfig BaseConfig();

// The device's faults end when the handle reports its reconnection ("MSG_LINK_RECONNECT"), so
// that the reconnection succeeds.
void ClearFaultsAtReconnection(devsim::Device& device);

// The login record for `device`'s stream `selector`: its credentials, both ports, the transport
// (1 TCP, else UDP), the user value and, when `withCallback`, HostEvents' message callback.
DeviceLoginInfo LoginFor(const devsim::Device& device, int selector, uint8_t transport = 1,
                         bool withCallback = true);

// The fixture of every live end-to-end test: fresh recorders, short reconnect cycles (pause 0,
// answer time-out 2 s, budget 3), alarm polling off, log lines at info level to HostEvents. Live
// handles made through Start are stopped at the end, before the device goes.
class LiveE2E : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Starts a device with `config` (BaseConfig when not given); false with the reason logged.
    bool StartDevice(const devsim::DeviceConfig& config = BaseConfig());
    int32_t Start(const DeviceLoginInfo& login, StreamCallback callback = HostEvents::OnStream);
    void StopAll();

    std::unique_ptr<devsim::Device> device_;
    std::vector<int32_t> handles_;
    std::vector<std::string> secrets_;  // never in a log line (the device's password and key too)
};

// A clip as the live path hands it to the host.
using trelvik_test::ReadFile;
using trelvik_test::SplitAnnexB;
// The video frames a live handle hands over for a clip's NAL units: a key frame's access unit
// (from its first parameter set, SEI included, to its key slice) as one frame, its NAL units
// joined by 00 00 00 01; every other NAL unit alone. (The clips' parameter sets and SEI fit the
// frame assembly's merge buffer.)
std::vector<std::vector<uint8_t>> AssembledFrames(const std::vector<std::vector<uint8_t>>& nals,
                                                  bool h265);
// The video frames for a clip whose pictures come in several NAL units each (slices, delimiters,
// SEI): one frame per picture, its NAL units joined by 00 00 00 01. A picture begins at a
// delimiter, parameter set or prefix SEI, or at a first slice, once the one before holds a slice.
std::vector<std::vector<uint8_t>> PictureFrames(const std::vector<std::vector<uint8_t>>& nals,
                                                bool h265);
std::string ClipPath(const std::string& name);

// A folder of its own under the build's temporary space, removed at the end.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

bool FileExists(const std::string& path);
bool IsDirectory(const std::string& path);
uint64_t FileSize(const std::string& path);
// "codec,frames" of the first video stream as ffprobe reads it; empty when ffprobe is missing.
bool HaveFfprobe();
std::string ProbeVideo(const std::string& path);
// ffprobe's csv answer for the first video stream: `entries` (as -show_entries takes them) with
// `options` before them; "" when it gives none.
std::string ProbeEntries(const std::string& path, const std::string& entries,
                         const std::string& options = "");

}  // namespace e2e
