// The child-process launcher: lines of output, exit status, and an end that leaves no process
// behind, even for a program that ignores SIGTERM.
#include "support/child_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

using trelvik_test::ChildProcess;
using trelvik_test::CommandOutput;

constexpr int kWaitMs = 5000;

TEST(ChildProcess, ReadsLinesUntilTheMarkerAndGivesTheExitStatus) {
    ChildProcess child({"sh", "-c", "echo 8554; echo rtsp-port 1; echo ready; echo late; exit 3"});
    ASSERT_TRUE(child.started());
    std::string first;
    ASSERT_TRUE(child.ReadLine(kWaitMs, &first));
    EXPECT_EQ(first, "8554");
    std::vector<std::string> lines;
    ASSERT_TRUE(child.ReadUntil("ready", kWaitMs, &lines));
    EXPECT_EQ(lines, std::vector<std::string>{"rtsp-port 1"});
    std::string line;
    ASSERT_TRUE(child.ReadLine(kWaitMs, &line));
    EXPECT_EQ(line, "late");
    EXPECT_FALSE(child.ReadLine(kWaitMs, &line));  // the output ended
    const int status = child.Wait(nullptr);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
    EXPECT_EQ(child.Wait(nullptr), -1);  // already reaped
}

TEST(ChildProcess, ProgramNotFoundExitsWith127) {
    ChildProcess child({"/nonexistent/program"}, true);
    ASSERT_TRUE(child.started());
    const int status = child.Wait(nullptr);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 127);
}

TEST(ChildProcess, TerminateEndsAndReapsEveryKindOfProgram) {
    struct Case {
        const char* name;
        const char* script;
    };
    const Case cases[] = {
        {"ends with its input", "echo up; read line"},
        {"ends on SIGTERM", "echo up; exec sleep 30"},
        // An ignored signal stays ignored across exec: only the kill after the grace ends it.
        {"ignores SIGTERM", "trap '' TERM; echo up; exec sleep 30"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChildProcess child({"sh", "-c", c.script});
        std::string line;
        ASSERT_TRUE(child.ReadLine(kWaitMs, &line));  // it runs, with its signals set
        const pid_t pid = child.pid();
        ASSERT_GT(pid, 0);
        child.Terminate();
        EXPECT_EQ(kill(pid, 0), -1);  // gone and reaped: not even a zombie is left
        EXPECT_EQ(errno, ESRCH);
        EXPECT_FALSE(child.started());
    }
}

TEST(CommandOutput, GivesTheOutputAndTheExitStatus) {
    int status = -1;
    const std::vector<uint8_t> out = CommandOutput("printf 'a\\0b'; exit 3", &status);
    EXPECT_EQ(out, (std::vector<uint8_t>{'a', 0, 'b'}));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
    EXPECT_EQ(CommandOutput("printf ok", &status), (std::vector<uint8_t>{'o', 'k'}));
    EXPECT_EQ(status, 0);
}

}  // namespace
