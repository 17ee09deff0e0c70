// The host side of a playback handle in tests: a message callback that keeps every message (and,
// for the download messages, the percentage it points at) and waits that end as soon as the
// awaited message arrived. Plus an ffprobe reading of a downloaded file.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "trelvik/netsdk.h"

namespace playback_test {

struct HostMessage {
    int32_t handle;
    int32_t code;
    int32_t percent;  // download messages: the value pointed at; else -1
};

class HostMessages {
  public:
    // The value to put into DeviceLoginInfo::userValue is the address of this object, cut to 32
    // bits on 64-bit hosts, so the callback finds its object through a table of one.
    static void NET_CALL Callback(int32_t handle, int32_t code, intptr_t parameter,
                                  uint32_t /*user*/) {
        // The table's lock is held while the object is used, so a message from a handle that
        // a failed test left running never reaches an object that has gone.
        std::lock_guard<std::mutex> current(TableMutex());
        HostMessages* self = Current();
        if (self == nullptr) return;
        HostMessage m{handle, code, -1};
        if ((code == MSG_DOWNLOAD_PROGRESS || code == MSG_DOWNLOAD_DONE) && parameter != 0)
            m.percent = *reinterpret_cast<const int32_t*>(parameter);
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->messages_.push_back(m);
        self->changed_.notify_all();
    }

    HostMessages() {
        std::lock_guard<std::mutex> lock(TableMutex());
        Current() = this;
    }
    ~HostMessages() {
        std::lock_guard<std::mutex> lock(TableMutex());
        Current() = nullptr;
    }

    // Waits until a message with one of the codes arrived; false after timeoutMs.
    bool WaitFor(std::initializer_list<int32_t> codes, int timeoutMs) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
            for (const HostMessage& m : messages_)
                for (int32_t c : codes)
                    if (m.code == c) return true;
            return false;
        });
    }
    std::vector<HostMessage> Snapshot() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return messages_;
    }
    std::vector<int32_t> Codes() const {
        std::vector<int32_t> codes;
        for (const HostMessage& m : Snapshot()) codes.push_back(m.code);
        return codes;
    }

  private:
    static HostMessages*& Current() {
        static HostMessages* current = nullptr;
        return current;
    }
    static std::mutex& TableMutex() {
        static std::mutex mutex;
        return mutex;
    }
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<HostMessage> messages_;
};

struct ProbedFile {
    bool ok = false;
    long videoFrames = -1;
    double duration = -1;
    bool hasAudio = false;
};

inline ProbedFile ProbeFile(const std::string& path) {
    ProbedFile r;
    const std::string command =
        "ffprobe -v error -count_frames -show_entries "
        "stream=codec_type,nb_read_frames:format=duration -of default=nw=1 '" +
        path + "' 2>/dev/null";
    int status = -1;
    const std::vector<uint8_t> text = trelvik_test::CommandOutput(command, &status);
    r.ok = status == 0;
    std::istringstream lines(std::string(text.begin(), text.end()));
    std::string line;
    std::string type;
    while (std::getline(lines, line)) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq);
        const std::string value = line.substr(eq + 1);
        if (key == "codec_type") {
            type = value;
            if (type == "audio") r.hasAudio = true;
        } else if (key == "nb_read_frames" && type == "video") {
            r.videoFrames = std::atol(value.c_str());
        } else if (key == "duration" && value != "N/A") {
            r.duration = std::atof(value.c_str());
        }
    }
    return r;
}

}  // namespace playback_test
