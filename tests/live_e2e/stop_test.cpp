// NET_ClientStop in every state of a live handle (connecting, connected with frames flowing,
// between reconnection attempts, failed), called from a host thread of its own: it returns 1,
// no callback is still running when it returns and none comes afterwards, and the handle is
// gone.
#include <atomic>
#include <thread>

#include "e2e_support.h"

namespace e2e {
namespace {

constexpr milliseconds kReachWait{12000};
constexpr milliseconds kAfterStop{1000};  // two worker steps: nothing may come in this time

std::atomic<int> g_inside{0};  // stream callbacks running right now

void NET_CALL SlowStream(int32_t handle, const uint8_t* data, int32_t length, const void* info24,
                         uint32_t user) {
    g_inside.fetch_add(1);
    HostEvents::OnStream(handle, data, length, info24, user);
    std::this_thread::sleep_for(milliseconds(5));
    g_inside.fetch_sub(1);
}

struct StopCase {
    const char* name;
    devsim::Faults faults;
    int32_t budget;
    // True once the handle is in the state to stop in.
    bool (*reached)(int32_t handle);
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

devsim::Faults Silent() {
    devsim::Faults f;
    f.rtsp.neverAnswer = true;
    return f;
}

devsim::Faults Refused() {
    devsim::Faults f;
    f.describeStatus = 503;
    return f;
}

class StopIn : public LiveE2E, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopIn, ReturnsAfterTheLastCallbackAndNothingComesLater) {
    const StopCase& c = GetParam();
    NET_SetWaitTime(2, c.budget, 0);
    devsim::DeviceConfig config = BaseConfig();
    config.faults = c.faults;
    ASSERT_TRUE(StartDevice(config));
    const DeviceLoginInfo login = LoginFor(*device_, 0);
    const int32_t handle = NET_ClientStart(&login, SlowStream);
    ASSERT_GT(handle, 0);
    EXPECT_TRUE(HostEvents::Get().WaitFor([&] { return c.reached(handle); }, kReachWait))
        << "state " << NET_GetClientLinkState(handle);

    int32_t stopped = -1;
    std::thread host([&] { stopped = NET_ClientStop(handle); });
    host.join();
    EXPECT_EQ(stopped, 1);
    EXPECT_EQ(g_inside.load(), 0) << "a stream callback still runs after stop returned";
    const uint64_t calls = HostEvents::Get().StreamCallCount();
    const std::size_t messages = HostEvents::Get().Messages().size();
    std::this_thread::sleep_for(kAfterStop);
    EXPECT_EQ(HostEvents::Get().StreamCallCount(), calls);
    EXPECT_EQ(HostEvents::Get().Messages().size(), messages);
    EXPECT_EQ(NET_ClientStop(handle), 0);
    EXPECT_EQ(NET_GetClientLinkState(handle), LINK_STATE_NO_HANDLE);
    int32_t kbps = 0, fps = 0;
    EXPECT_EQ(NET_GetBitStreamInfo(handle, &kbps, &fps), 0);
}

INSTANTIATE_TEST_SUITE_P(
    States, StopIn,
    ::testing::Values(
        StopCase{"connecting", Silent(), 3,
                 [](int32_t h) { return NET_GetClientLinkState(h) == LINK_STATE_CONNECTING; }},
        StopCase{"connected", devsim::Faults{}, 3,
                 [](int32_t) { return HostEvents::Get().VideoCallCount() >= 10; }},
        StopCase{"between_attempts", Refused(), 3,
                 [](int32_t) { return HostEvents::Get().CountCode(MSG_LINK_CONNECTING) >= 1; }},
        StopCase{"failed", Refused(), 1,
                 [](int32_t) { return HostEvents::Get().CountCode(MSG_LINK_FAILED) >= 1; }}),
    [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
