// A live handle on a plain RTSP server (GStreamer's, serving the MP4 clips): its description has
// no video information line and there is no HTTP interface, so the stream header's size comes
// from the parameter set of the first key frame.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "support/child_process.h"
#include "trelvik/netsdk.h"

namespace {

const std::string kClipDir = TRELVIK_CLIP_DIR;
const std::string kScript = TRELVIK_PEER_SCRIPT;
constexpr int kServerStartMs = 10000;  // the server prints its port once it listens

std::mutex g_mutex;
std::condition_variable g_changed;
StreamInfoBlock g_header{};
int g_headers = 0;
long g_video = 0;

void NET_CALL OnStream(int32_t, const uint8_t*, int32_t, const void* info24, uint32_t) {
    StreamInfoBlock info;
    std::memcpy(&info, info24, sizeof info);
    std::lock_guard<std::mutex> lock(g_mutex);
    if (info.kind == 2) {
        if (g_headers++ == 0) g_header = info;
    } else if (info.kind == 0) {
        ++g_video;
    }
    g_changed.notify_all();
}

class LivePeer : public testing::TestWithParam<const char*> {};

TEST_P(LivePeer, HeaderSizeComesFromTheFirstKeyFrame) {
    if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "needs /usr/bin/python3 with gi";
    const std::string codec = GetParam();
    trelvik_test::ChildProcess server(
        {kScript, kClipDir + "/" + codec + "_640x360_aac.mp4", codec, "digest", "admin", "s3cret"});
    std::string line;
    ASSERT_TRUE(server.ReadLine(kServerStartMs, &line)) << "the GStreamer server did not start";
    const long port = std::strtol(line.c_str(), nullptr, 10);
    ASSERT_GT(port, 0);
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_header = StreamInfoBlock{};
        g_headers = 0;
        g_video = 0;
    }
    NET_Startup();
    DeviceLoginInfo login;
    std::memset(&login, 0, sizeof login);
    login.transport = 1;
    const std::string url = "rtsp://admin:s3cret@127.0.0.1:" + std::to_string(port) + "/clip";
    const int32_t handle = NET_ClientStartUrl(url.c_str(), &login, OnStream);
    ASSERT_GT(handle, 0) << NET_GetErrorText(NET_GetLastError());
    {
        std::unique_lock<std::mutex> lock(g_mutex);
        g_changed.wait_for(lock, std::chrono::seconds(10), [] { return g_video >= 10; });
    }
    NET_ClientStop(handle);
    NET_Cleanup();
    std::lock_guard<std::mutex> lock(g_mutex);
    ASSERT_GE(g_video, 10) << "reason " << NET_GetErrorText(NET_GetClientLastError(handle));
    EXPECT_EQ(g_headers, 1);
    EXPECT_EQ(g_header.width, 640);
    EXPECT_EQ(g_header.height, 360);
    EXPECT_EQ(g_header.videoCodec, codec == "h264" ? 96 : 150);
}

INSTANTIATE_TEST_SUITE_P(Codecs, LivePeer, testing::Values("h264", "h265"));

}  // namespace
