// The event-loop threads of the process's pool: a live handle's client runs on one, and
// NET_Cleanup joins them once no handle is left; the next handle starts one again. The same for
// the handles' worker pools.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "rtsp/loop_pool.h"
#include "support/loopback_ports.h"
#include "support/wait_until.h"
#include "threads/task_pool.h"
#include "trelvik/netsdk.h"

namespace {

int32_t StartRefused(const trelvik_test::RefusingPort& port) {
    DeviceLoginInfo login;
    std::memset(&login, 0, sizeof login);
    login.transport = 1;
    const std::string url = "rtsp://127.0.0.1:" + std::to_string(port.port()) + "/live";
    return NET_ClientStartUrl(url.c_str(), &login, nullptr);
}

TEST(LoopThreads, CleanupJoinsThemOnceNoHandleIsLeftAndAHandleStartsOneAgain) {
    trelvik_test::RefusingPort refusing;
    ASSERT_TRUE(refusing.ok());
    NET_Startup();
    rtsp::LoopPool& loops = rtsp::EventLoops();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const int32_t handle = StartRefused(refusing);
        ASSERT_GT(handle, 0);
        // The first attempt's client leases a loop, whose thread runs while it is there.
        EXPECT_TRUE(trelvik_test::WaitUntil([&] { return loops.runningThreads() > 0; }, 5000));
        EXPECT_EQ(NET_ClientStop(handle), 1);
        EXPECT_EQ(NET_Cleanup(), 0);
        EXPECT_EQ(loops.runningThreads(), 0u);
        for (size_t load : loops.loads()) EXPECT_EQ(load, 0u);
        NET_Startup();
    }
    NET_Cleanup();
}

TEST(WorkerThreads, CleanupJoinsThemOnceNoHandleIsLeftAndAHandleStartsThemAgain) {
    trelvik_test::RefusingPort refusing;
    ASSERT_TRUE(refusing.ok());
    NET_Startup();
    tessel::TaskPool& workers = tessel::Workers();
    tessel::TaskPool& queries = tessel::Queries();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const int32_t handle = StartRefused(refusing);
        ASSERT_GT(handle, 0);
        // The refused attempt's report is a step on the workers; the alarm poll starts on the
        // queries' pool.
        EXPECT_TRUE(trelvik_test::WaitUntil([&] { return workers.ThreadCount() > 0; }, 5000));
        EXPECT_TRUE(trelvik_test::WaitUntil([&] { return queries.ThreadCount() > 0; }, 5000));
        EXPECT_EQ(NET_ClientStop(handle), 1);
        EXPECT_EQ(NET_Cleanup(), 0);
        EXPECT_EQ(workers.ThreadCount(), 0u);
        EXPECT_EQ(queries.ThreadCount(), 0u);
        NET_Startup();
    }
    NET_Cleanup();
}

}  // namespace
