// The simulator against an independent client (ffprobe, when installed) and the standalone
// binary's start, readiness output and stop on a signal.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "fixture.h"

namespace devsim_test {
namespace {

bool haveFfprobe() { return std::system("command -v ffprobe >/dev/null 2>&1") == 0; }

std::string run(const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return out;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
    return out;
}

struct ProbeCase {
    int selector;
    const char* transport;
    const char* expect;
};

TEST(Peers, FfprobeReadsTheUnscrambledStreams) {
    if (!haveFfprobe()) GTEST_SKIP() << "ffprobe not installed";
    auto config = testConfig();
    config.streamKeyEnabled = false;
    auto device = startDevice(config);
    const ProbeCase cases[] = {
        {0, "tcp", "h264|640|360|25/1"},    {0, "udp", "h264|640|360|25/1"},
        {10, "tcp", "hevc|640|360|25/1"},   {10, "udp", "hevc|640|360|25/1"},
        {11, "tcp", "hevc|1920|1080|25/1"}, {20, "tcp", "h264|1920|1080|25/1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.selector) + " " + c.transport);
        const std::string url =
            "rtsp://admin:admin123@127.0.0.1:" + std::to_string(device->rtspPort()) + "/" +
            std::to_string(c.selector);
        const std::string out =
            run("timeout 30 ffprobe -v error -rtsp_transport " + std::string(c.transport) +
                " -select_streams v -show_entries stream=codec_name,width,height,r_frame_rate"
                " -of compact=p=0:nk=1 '" +
                url + "' 2>&1");
        EXPECT_EQ(out, std::string(c.expect) + "\n");
    }
    const ProbeCase audio[] = {
        {0, "tcp", "pcm_alaw|8000"}, {2, "tcp", "adpcm_g726le|8000"}, {11, "udp", "aac|16000"}};
    for (const auto& c : audio) {
        SCOPED_TRACE("audio " + std::to_string(c.selector));
        const std::string url =
            "rtsp://admin:admin123@127.0.0.1:" + std::to_string(device->rtspPort()) + "/" +
            std::to_string(c.selector);
        const std::string out =
            run("timeout 30 ffprobe -v error -rtsp_transport " + std::string(c.transport) +
                " -select_streams a -show_entries stream=codec_name,sample_rate"
                " -of compact=p=0:nk=1 '" +
                url + "' 2>&1");
        EXPECT_EQ(out, std::string(c.expect) + "\n");
    }
}

TEST(Peers, BinaryPrintsItsPortsAndStopsOnSignals) {
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        int out[2];
        ASSERT_EQ(::pipe(out), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            ::close(out[1]);
            ::execl(DEVSIM_BINARY, DEVSIM_BINARY, "--media", TRELVIK_CLIP_DIR, "--auth", "none",
                    "--rtsp-port", "0", "--http-port", "0", "--command-port", "0",
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        FILE* in = ::fdopen(out[0], "r");
        std::string text;
        char line[512];
        while (std::fgets(line, sizeof line, in)) {
            text += line;
            if (std::string(line) == "ready\n") break;
        }
        const std::size_t p = text.find("rtsp-port ");
        ASSERT_NE(p, std::string::npos) << text;
        const int port = std::atoi(text.c_str() + p + 10);
        ASSERT_GT(port, 0);
        EXPECT_NE(text.find("stream 0: rtsp://127.0.0.1:" + std::to_string(port) + "/0"),
                  std::string::npos);
        EXPECT_NE(text.find("/ini.htm"), std::string::npos);
        RtspClient client(static_cast<uint16_t>(port), "", "");
        EXPECT_EQ(
            client.request("DESCRIBE", "rtsp://127.0.0.1:" + std::to_string(port) + "/0").status,
            200);
        ASSERT_EQ(::kill(pid, sig), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        std::fclose(in);
    }
}

}  // namespace
}  // namespace devsim_test
