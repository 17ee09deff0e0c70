// The fixture of the live handle's tests: a live handle on scripted clients (fake_live_client.h)
// whose messages, stream calls and log lines are recorded for the test, with short reconnect
// cycles (pause 0: 3 s between attempts) and an HTTP port that refuses connections.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fake_live_client.h"
#include "mirelo/mirelo.h"
#include "platform/debug_output.h"
#include "platform/settings.h"
#include "session/rtsp_access_imp.h"
#include "support/loopback_ports.h"
#include "support/wait_until.h"

namespace session_test {

using rtsp_access::RtspAccessImp;
using trelvik_test::ClientPlan;
using trelvik_test::ClientScript;
using trelvik_test::Delivery;

// Messages and stream callbacks seen by the host.
struct HostRecord {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int32_t> codes;
    std::vector<std::vector<uint8_t>> streamData;
    std::vector<StreamInfoBlock> streamInfo;
    std::vector<std::string> logLines;
    // Runs inside the message callback, with no lock of the record held.
    std::function<void(int32_t code, intptr_t parameter)> hook;

    bool WaitFor(std::function<bool()> done, int timeoutMs) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), done);
    }
    int Count(int32_t code) {
        std::lock_guard<std::mutex> lock(mutex);
        return static_cast<int>(std::count(codes.begin(), codes.end(), code));
    }
};
inline HostRecord* g_host = nullptr;

inline void NET_CALL OnMessage(int32_t, int32_t code, intptr_t parameter, uint32_t user) {
    EXPECT_EQ(user, 0xABCDu);
    if (g_host->hook) g_host->hook(code, parameter);
    std::lock_guard<std::mutex> lock(g_host->mutex);
    g_host->codes.push_back(code);
    g_host->changed.notify_all();
}

inline void NET_CALL OnStream(int32_t, const uint8_t* data, int32_t length, const void* info,
                              uint32_t) {
    std::lock_guard<std::mutex> lock(g_host->mutex);
    g_host->streamData.emplace_back(data, data + length);
    StreamInfoBlock block;
    std::memcpy(&block, info, sizeof block);
    g_host->streamInfo.push_back(block);
    g_host->changed.notify_all();
}

// A decode callback that takes nothing: with it the player decodes, so a snapshot is answered at
// once (and fails before the first picture).
inline void NET_CALL IgnoreDecoded(int32_t, int32_t, const uint8_t*, int32_t, int32_t, int32_t,
                                   int32_t, uint32_t) {}

inline void OnLog(int, const char* line, void*) {
    std::lock_guard<std::mutex> lock(g_host->mutex);
    g_host->logLines.emplace_back(line);
}

class LiveHandle : public ::testing::Test {
  protected:
    void SetUp() override {
        g_host = &host_;
        platform::GlobalSettings().ResetToDefaults();
        platform::GlobalSettings().reconnectPause.store(0);  // 3 s between attempts
        platform::SetLogSink(OnLog, static_cast<int>(platform::LogLevel::kError), nullptr);
        ASSERT_EQ(Orv_Initial(), 0);
    }
    void TearDown() override {
        handle_.reset();
        host_.hook = nullptr;
        Orv_Free();
        platform::SetLogSink(nullptr, 0, nullptr);
        platform::GlobalSettings().ResetToDefaults();
        g_host = nullptr;
    }

    DeviceLoginInfo Login(bool withCallback = true) {
        DeviceLoginInfo login;
        std::memset(&login, 0, sizeof login);
        std::strcpy(login.host, "127.0.0.1");
        login.port = 554;
        login.stream = 11;
        std::strcpy(login.user, "admin");
        std::strcpy(login.password, "pw");
        login.transport = 1;
        login.httpPort = static_cast<int16_t>(closedPort_.port());
        login.userValue = 0xABCD;
        login.messageCallback = withCallback ? OnMessage : nullptr;
        return login;
    }

    // The script outlives the handle (its clients refer to it until the handle stops them).
    ClientScript& NewScript(std::vector<ClientPlan> plans) {
        script_ = std::make_unique<ClientScript>(std::move(plans));
        return *script_;
    }
    RtspAccessImp& Make(ClientScript& script, const DeviceLoginInfo& login) {
        handle_ = std::make_unique<RtspAccessImp>(login, script.Factory());
        handle_->SetStreamCallback(OnStream);
        return *handle_;
    }

    // The next case of a table: the handle stopped and freed, its messages forgotten.
    void DropHandle() {
        handle_.reset();
        std::lock_guard<std::mutex> lock(host_.mutex);
        host_.codes.clear();
    }

    // Waits until `code` was sent at least `n` times, at most `timeoutMs`.
    bool WaitForCode(int32_t code, int n, int timeoutMs) {
        return host_.WaitFor(
            [&] { return std::count(host_.codes.begin(), host_.codes.end(), code) >= n; },
            timeoutMs);
    }

    // Waits until `code` was sent `n` times and the handle delivers no message any more, so that
    // the message of the test's next export comes on the test's thread.
    bool WaitForCodeAndQuiet(RtspAccessImp& live, int32_t code, int n, int timeoutMs) {
        return WaitForCode(code, n, timeoutMs) &&
               trelvik_test::WaitUntil([&] { return live.MessagesIdle(); }, timeoutMs);
    }

    // The link messages among the codes (the player's messages left out).
    std::vector<int32_t> LinkCodes() {
        std::vector<int32_t> link;
        for (int32_t code : Codes())
            if (code >= MSG_LINK_OK && code <= MSG_LINK_FAILED) link.push_back(code);
        return link;
    }

    std::vector<int32_t> Codes() {
        std::lock_guard<std::mutex> lock(host_.mutex);
        return host_.codes;
    }

    HostRecord host_;
    trelvik_test::RefusingPort closedPort_;
    std::unique_ptr<ClientScript> script_;  // destroyed after handle_
    std::unique_ptr<RtspAccessImp> handle_;
};

inline ClientPlan Success() { return ClientPlan{}; }
inline ClientPlan Failure() {
    ClientPlan plan;
    plan.result = -1;
    return plan;
}

}  // namespace session_test
