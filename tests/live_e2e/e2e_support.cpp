/*
 * Records what the library reports through its callbacks, drives the simulated device for one
 * test, and cuts clips into the frames that tests compare with the recorded stream. The library's
 * threads enter through OnMessage, OnLog and OnStream, which append to one process-wide HostEvents
 * under its mutex and wake WaitFor; the test thread reads copies. SetUp empties that record before
 * hooking up the log callback, and TearDown stops the handles before it searches the log and stops
 * the device. The rest wraps temporary folders, file checks and ffprobe.
 */
#include "e2e_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "support/child_process.h"

namespace e2e {
namespace {

// Stands between the NAL units inside one expected frame. The first unit gets none, so a test
// strips the leading four bytes from a received video call before comparing.
const uint8_t kStartCode[4] = {0, 0, 0, 1};

void AppendNal(std::vector<uint8_t>* to, const std::vector<uint8_t>& nal) {
    to->insert(to->end(), nal.begin(), nal.end());
}

}  // namespace

// ---- HostEvents ----

HostEvents& HostEvents::Get() {
    static HostEvents events;
    return events;
}

// Also returns the keep limit to 0, so a test must call KeepStreamCalls before it starts a handle
// or its stream calls are only counted. Dropping the hook matters because it may hold a pointer to
// the previous test's device.
void HostEvents::Reset() {
    std::lock_guard<std::mutex> guard(mutex_);
    messages_.clear();
    logs_.clear();
    streamCalls_.clear();
    keepStreamCalls_ = 0;
    streamCallCount_ = 0;
    videoCallCount_ = 0;
    headerCallCount_ = 0;
    logHook_ = nullptr;
}

std::vector<Message> HostEvents::Messages() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return messages_;
}

std::vector<int32_t> HostEvents::Codes() const {
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<int32_t> codes;
    for (const Message& m : messages_) codes.push_back(m.code);
    return codes;
}

int HostEvents::CountCode(int32_t code) const {
    std::lock_guard<std::mutex> guard(mutex_);
    int n = 0;
    for (const Message& m : messages_) n += m.code == code;
    return n;
}

std::vector<std::string> HostEvents::Logs() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return logs_;
}

int HostEvents::CountLogs(const std::string& part) const {
    std::lock_guard<std::mutex> guard(mutex_);
    int n = 0;
    // Counts matching lines, not occurrences: a line that holds the part twice adds 1.
    for (const std::string& line : logs_) n += line.find(part) != std::string::npos;
    return n;
}

void HostEvents::KeepStreamCalls(std::size_t keep) {
    std::lock_guard<std::mutex> guard(mutex_);
    keepStreamCalls_ = keep;
}

std::vector<StreamCall> HostEvents::StreamCalls() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return streamCalls_;
}

uint64_t HostEvents::StreamCallCount() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return streamCallCount_;
}

uint64_t HostEvents::VideoCallCount() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return videoCallCount_;
}

uint64_t HostEvents::HeaderCallCount() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return headerCallCount_;
}

void HostEvents::SetLogHook(std::function<void(const std::string&)> hook) {
    std::lock_guard<std::mutex> guard(mutex_);
    logHook_ = std::move(hook);
}

// The condition is tested before the deadline, so a zero timeout still checks once.
bool HostEvents::WaitFor(const std::function<bool()>& done, milliseconds timeout) const {
    const Clock::time_point end = Clock::now() + timeout;
    while (!done()) {
        if (Clock::now() >= end) return false;
        // Taken only after done() has returned: the conditions call getters such as CountCode,
        // which lock this same non-recursive mutex. An event that lands between the check and the
        // wait is missed, but the 20 ms limit brings the next check round.
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, milliseconds(20));
    }
    return true;
}

void NET_CALL HostEvents::OnMessage(int32_t handle, int32_t code, intptr_t parameter,
                                    uint32_t user) {
    HostEvents& self = Get();
    Message m;
    m.handle = handle;
    m.code = code;
    m.parameter = parameter;
    m.user = user;
    // Only for these two codes is the parameter read as a pointer to text; for others it stays a
    // plain number.
    if ((code == MSG_SNAPSHOT_OK || code == MSG_RECORD_NEXT_FILE) && parameter != 0)
        m.path = reinterpret_cast<const char*>(parameter);
    std::lock_guard<std::mutex> guard(self.mutex_);
    self.messages_.push_back(std::move(m));
    self.changed_.notify_all();
}

void NET_CALL HostEvents::OnLog(int32_t /*level*/, const char* line, void* /*user*/) {
    HostEvents& self = Get();
    std::string text = line != nullptr ? line : "";
    std::function<void(const std::string&)> hook;
    {
        std::lock_guard<std::mutex> guard(self.mutex_);
        // The hook is copied under the lock and run outside it, so it may call back into
        // HostEvents without deadlocking.
        hook = self.logHook_;
    }
    if (hook) hook(text);
    // Recording follows the hook, so a test that finds the line in Logs knows the hook has
    // finished with it.
    std::lock_guard<std::mutex> guard(self.mutex_);
    self.logs_.push_back(std::move(text));
    self.changed_.notify_all();
}

void NET_CALL HostEvents::OnStream(int32_t handle, const uint8_t* data, int32_t length,
                                   const void* info24, uint32_t user) {
    HostEvents& self = Get();
    std::lock_guard<std::mutex> guard(self.mutex_);
    ++self.streamCallCount_;
    StreamInfoBlock info{};
    if (info24 != nullptr) std::memcpy(&info, info24, sizeof info);
    if (info.kind == 0) ++self.videoCallCount_;
    if (info.kind == 2) ++self.headerCallCount_;
    if (self.streamCalls_.size() < self.keepStreamCalls_) {
        StreamCall call;
        call.handle = handle;
        // Copies the bytes, since the test reads them after the callback has returned.
        if (data != nullptr && length > 0) call.data.assign(data, data + length);
        call.info = info;
        // Compares addresses, not contents, which is possible only here while both pointers are at
        // hand.
        call.dataIsInfo = static_cast<const void*>(data) == info24;
        call.user = user;
        self.streamCalls_.push_back(std::move(call));
    }
    self.changed_.notify_all();
}

// ---- device and login ----

void ClearFaultsAtReconnection(devsim::Device& device) {
    // The hook keeps a bare pointer, so the device must outlive the log reporting. Call this after
    // StartDevice, and again if the device is replaced; it displaces an earlier hook.
    devsim::Device* d = &device;
    HostEvents::Get().SetLogHook([d](const std::string& line) {
        if (line.find("MSG_LINK_RECONNECT") != std::string::npos) d->setFaults(devsim::Faults{});
    });
}

devsim::DeviceConfig BaseConfig() {
    devsim::DeviceConfig config;
    config.mediaDir = TRELVIK_CLIP_DIR;
    config.enableCommandPort = false;
    return config;
}

// Counts from the last Reset, not from this call: to wait for a second occurrence, pass 2.
bool WaitForCode(int32_t code, int count, milliseconds timeout) {
    return HostEvents::Get().WaitFor([&] { return HostEvents::Get().CountCode(code) >= count; },
                                     timeout);
}

DeviceLoginInfo LoginFor(const devsim::Device& device, int selector, uint8_t transport,
                         bool withCallback) {
    DeviceLoginInfo login;
    // Zeroes the fields that are not set below.
    std::memset(&login, 0, sizeof login);
    std::snprintf(login.host, sizeof login.host, "%s", "127.0.0.1");
    login.port = device.rtspPort();
    login.stream = selector;
    std::snprintf(login.user, sizeof login.user, "%s", device.config().user.c_str());
    std::snprintf(login.password, sizeof login.password, "%s", device.config().password.c_str());
    login.window = 0;
    login.transport = transport;
    login.httpPort = static_cast<int16_t>(device.httpPort());
    login.userValue = kUserValue;
    login.messageCallback = withCallback ? HostEvents::OnMessage : nullptr;
    return login;
}

void LiveE2E::SetUp() {
    HostEvents::Get().Reset();
    NET_SetWaitTime(2, 3, 0);
    NET_SetAlarm(0, 1000);
    NET_SetLogCallback(HostEvents::OnLog, NET_LOG_INFO, nullptr);
}

// Handles stop while the device still runs, and the log callback is removed before the lines are
// examined. The device is stopped last because the search reads its password and key.
void LiveE2E::TearDown() {
    StopAll();
    NET_SetLogCallback(nullptr, NET_LOG_ERROR, nullptr);
    // Credentials and the stream key never reach a log line.
    if (device_) {
        std::vector<std::string> secrets = secrets_;
        secrets.push_back(device_->config().password);
        // An empty string is found in every line, so a missing key must not join the list.
        if (!device_->streamKeyValue().empty()) secrets.push_back(device_->streamKeyValue());
        for (const std::string& line : HostEvents::Get().Logs()) {
            for (const std::string& secret : secrets) {
                EXPECT_EQ(line.find(secret), std::string::npos) << "log line: " << line;
            }
        }
    }
    if (device_) device_->stop();
    // These settings take no handle and outlast the test, so the short values from SetUp are
    // replaced.
    NET_SetWaitTime(5, 3, 10);
    NET_SetAlarm(1, 1000);
}

bool LiveE2E::StartDevice(const devsim::DeviceConfig& config) {
    // Stored before starting, so TearDown also handles a device whose start failed. A second call
    // destroys the previous device.
    device_ = std::make_unique<devsim::Device>(config);
    std::string error;
    if (!device_->start(&error)) {
        ADD_FAILURE() << "device: " << error;
        return false;
    }
    return true;
}

int32_t LiveE2E::Start(const DeviceLoginInfo& login, StreamCallback callback) {
    int32_t handle = NET_ClientStart(&login, callback);
    // Both -1 and 0 count as no handle. A test that stops its handle itself clears handles_, so
    // StopAll does not stop it again.
    if (handle != -1 && handle != 0) handles_.push_back(handle);
    return handle;
}

void LiveE2E::StopAll() {
    for (int32_t handle : handles_) NET_ClientStop(handle);
    handles_.clear();
}

// ---- clips ----

std::string ClipPath(const std::string& name) { return std::string(TRELVIK_CLIP_DIR) + "/" + name; }

// Types 7, 8, 5, 1 in H.264, all small, give two frames: 7, 8 and 5 joined by start codes, then 1
// alone.
std::vector<std::vector<uint8_t>> AssembledFrames(const std::vector<std::vector<uint8_t>>& nals,
                                                  bool h265) {
    std::vector<std::vector<uint8_t>> frames;
    std::vector<uint8_t> merge;
    bool merging = false;
    for (const std::vector<uint8_t>& nal : nals) {
        if (nal.empty()) continue;
        // H.264 keeps the type in the low five bits, H.265 in the six bits below the top one. Byte
        // 0x67 is H.264 type 7; 0x40 is H.265 type 32.
        const int type = h265 ? (nal[0] >> 1) & 0x3f : nal[0] & 0x1f;
        // The frame assembly's rule: a parameter set under 1000 bytes opens a merge; a key frame
        // or any NAL unit of 1000 bytes or more (a large SEI, say) closes it, joined to it.
        const bool big = nal.size() >= 1000;
        const bool opens = (h265 ? type == 32 : type == 7) && !big;
        const bool key = (h265 ? type == 19 || type == 20 : type == 5) || big;
        // A further opening unit during a merge is appended and does not restart it.
        if (!merging && opens) {
            merging = true;
            merge.clear();
        }
        if (!merging) {
            frames.push_back(nal);
            continue;
        }
        AppendNal(&merge, nal);
        if (key) {
            frames.push_back(std::move(merge));
            merge.clear();
            merging = false;
        } else {
            merge.insert(merge.end(), kStartCode, kStartCode + 4);
        }
    }
    // A merge still open at the end of the clip is left out.
    return frames;
}

// H.264 types 9, 7, 8, 5, 5, 9, 1, where the second 5 is not a first slice, give two frames: 9 7 8
// 5 5 and 9 1.
std::vector<std::vector<uint8_t>> PictureFrames(const std::vector<std::vector<uint8_t>>& nals,
                                                bool h265) {
    std::vector<std::vector<uint8_t>> frames;
    std::vector<uint8_t> picture;
    bool hasSlice = false;
    for (const std::vector<uint8_t>& nal : nals) {
        if (nal.empty()) continue;
        const int type = h265 ? (nal[0] >> 1) & 0x3f : nal[0] & 0x1f;
        const bool slice = h265 ? type <= 31 : type >= 1 && type <= 5;
        const std::size_t flagByte = h265 ? 2 : 1;
        // The top bit after the NAL header marks a picture's first slice: H.265 has a flag there,
        // and H.264 codes first macroblock 0 as a single 1 bit. The size check keeps a header-only
        // unit from being read past its end.
        const bool firstSlice = slice && nal.size() > flagByte && (nal[flagByte] & 0x80) != 0;
        // H.265 suffix SEI, type 40, is absent because it belongs to the picture before it.
        const bool opens = h265 ? (type >= 32 && type <= 35) || type == 39
                                : (type >= 6 && type <= 9);
        // Without the hasSlice test, the delimiter, parameter sets and SEI ahead of a picture
        // would each be split off as frames.
        if (hasSlice && (opens || firstSlice)) {
            frames.push_back(std::move(picture));
            picture.clear();
            hasSlice = false;
        }
        if (!picture.empty()) picture.insert(picture.end(), kStartCode, kStartCode + 4);
        picture.insert(picture.end(), nal.begin(), nal.end());
        hasSlice = hasSlice || slice;
    }
    // No later unit closes the last picture, so it is handed over here.
    if (!picture.empty()) frames.push_back(std::move(picture));
    return frames;
}

// ---- files ----

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base ? base : "/tmp") + "/live_e2e_XXXXXX";
    // mkdtemp overwrites the X characters in place, so it needs a writable, null-terminated
    // buffer.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // On failure path_ stays empty, which also tells the destructor to remove nothing.
    if (::mkdtemp(name.data()) != nullptr) path_ = name.data();
}

TempDir::~TempDir() {
    if (path_.empty()) return;
    std::error_code ignored;
    // The error_code overload reports a failed removal without throwing out of the destructor.
    std::filesystem::remove_all(path_, ignored);
}

bool FileExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsDirectory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Gives 0 for a missing file as well as an empty one; FileExists tells them apart.
uint64_t FileSize(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

bool HaveFfprobe() { return std::system("command -v ffprobe >/dev/null 2>&1") == 0; }

std::string ProbeVideo(const std::string& path) {
    // nb_read_frames is filled in only when -count_frames makes ffprobe read the whole stream.
    return ProbeEntries(path, "stream=codec_name,nb_read_frames", "-count_frames");
}

std::string ProbeEntries(const std::string& path, const std::string& entries,
                         const std::string& options) {
    // The options go in unquoted so that the shell splits them into separate arguments; the quotes
    // let the path hold spaces.
    const std::string command = "ffprobe -v error " + options +
                                " -select_streams v:0 -show_entries " + entries +
                                " -of csv=p=0 '" + path + "' 2>/dev/null";
    const std::vector<uint8_t> bytes = trelvik_test::CommandOutput(command);
    std::string out(bytes.begin(), bytes.end());
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    // Only trailing line ends are gone; an answer of several lines keeps its inner ones.
    return out;
}

}  // namespace e2e
