// Platform layer: directory creation along a path, the debug output channel's levels and line
// forms, the tick count and the time-zone bias.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/debug_output.h"
#include "platform/directories.h"
#include "platform/timezone.h"

namespace {

bool IsDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

class TempFolder {
  public:
    TempFolder() {
        char pattern[] = "/tmp/trelvik-platform-XXXXXX";
        path_ = ::mkdtemp(pattern);
    }
    ~TempFolder() { std::system(("rm -rf '" + path_ + "'").c_str()); }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

TEST(EnsureDirectories, CreatesEveryLevelButNotTheFile) {
    TempFolder tmp;
    std::string file = tmp.path() + "/a/b/c/shot.jpg";
    platform::EnsureDirectories(file.c_str());
    EXPECT_TRUE(IsDirectory(tmp.path() + "/a"));
    EXPECT_TRUE(IsDirectory(tmp.path() + "/a/b/c"));
    EXPECT_FALSE(IsDirectory(file));
    EXPECT_NE(::access(file.c_str(), F_OK), 0) << "the file itself is not created";
    platform::EnsureDirectories(file.c_str());  // existing directories are fine
    EXPECT_TRUE(IsDirectory(tmp.path() + "/a/b/c"));
}

// Only "/" separates directories: a backslash is part of a name, for the directories made and
// for the file written beside them alike.
TEST(EnsureDirectories, OnlySlashSeparatesDirectories) {
    TempFolder tmp;
    ASSERT_EQ(::chdir(tmp.path().c_str()), 0);
    platform::EnsureDirectories("D:\\one\\two\\pic.jpg");
    EXPECT_FALSE(IsDirectory("D:\\one")) << "no separator, so no directory";
    EXPECT_FALSE(IsDirectory("D:\\one\\two"));
    platform::EnsureDirectories("x/y\\z/w.bin");
    EXPECT_TRUE(IsDirectory("x"));
    EXPECT_TRUE(IsDirectory("x/y\\z")) << "one directory whose name holds a backslash";
    EXPECT_FALSE(IsDirectory("x/y"));
    platform::EnsureDirectories("");
    platform::EnsureDirectories(nullptr);
    ASSERT_EQ(::chdir("/"), 0);
}

struct Captured {
    std::vector<std::pair<int, std::string>> lines;
};
void Capture(int level, const char* line, void* user) {
    static_cast<Captured*>(user)->lines.emplace_back(level, line);
}
int g_formatted = 0;
int CountFormatting() { return ++g_formatted; }

class DebugOutputTest : public ::testing::Test {
  protected:
    void TearDown() override { platform::SetLogSink(nullptr, 0, nullptr); }
    Captured captured;
};

TEST_F(DebugOutputTest, LinesBelowTheLevelAreNeverFormatted) {
    platform::SetLogSink(Capture, static_cast<int>(platform::LogLevel::kError), &captured);
    g_formatted = 0;
    TRELVIK_LOG_DEBUG("rtp size:%d", CountFormatting());
    TRELVIK_LOG_INFO("info %d", CountFormatting());
    PILVO_LOG(platform::LogLevel::kInfo, "f", "x%d\n", CountFormatting());
    EXPECT_EQ(g_formatted, 0);
    EXPECT_TRUE(captured.lines.empty());
    TRELVIK_LOG_ERROR("e %d", CountFormatting());
    EXPECT_EQ(g_formatted, 1);
    ASSERT_EQ(captured.lines.size(), 1u);
}

TEST_F(DebugOutputTest, LineForms) {
    platform::SetLogSink(Capture, static_cast<int>(platform::LogLevel::kDebug), &captured);
    TRELVIK_LOG_INFO("Search nFileType:%d", 19);
    PILVO_LOG(platform::LogLevel::kError, "rtsp_access::CDataQueue::InputDataToQueue", "%s\n",
              "*********full********");
    ASSERT_EQ(captured.lines.size(), 2u);
    const std::string& first = captured.lines[0].second;
    EXPECT_EQ(first.rfind("trelvik [", 0), 0u) << first;
    EXPECT_NE(first.find(" info]Search nFileType:19\n"), std::string::npos) << first;
    unsigned long tid = 0;
    EXPECT_EQ(std::sscanf(first.c_str(), "trelvik [%lu ", &tid), 1);
    EXPECT_GT(tid, 0u);
    EXPECT_EQ(captured.lines[0].first, static_cast<int>(platform::LogLevel::kInfo));
    const std::string& second = captured.lines[1].second;
    EXPECT_EQ(second.rfind("[Pilvo rtsp_access::CDataQueue::InputDataToQueue:", 0), 0u) << second;
    EXPECT_NE(second.find("]*********full********\n"), std::string::npos);
}

TEST_F(DebugOutputTest, LongLinesAreCutAt1024Bytes) {
    platform::SetLogSink(Capture, static_cast<int>(platform::LogLevel::kDebug), &captured);
    std::string big(5000, 'x');
    TRELVIK_LOG_ERROR("%s", big.c_str());
    ASSERT_EQ(captured.lines.size(), 1u);
    EXPECT_LT(captured.lines[0].second.size(), 1024u);
    EXPECT_EQ(captured.lines[0].second.back(), '\n');
}

// A host's sink may log through the library, or change the sink, from inside its own call.
struct ReentrantSink {
    Captured captured;
    int calls = 0;
};

void LogFromInside(int level, const char* line, void* user) {
    auto* sink = static_cast<ReentrantSink*>(user);
    sink->captured.lines.emplace_back(level, line);
    if (++sink->calls == 1) TRELVIK_LOG_ERROR("from inside the sink");
    if (sink->calls == 2) platform::SetLogSink(Capture, 0, &sink->captured);
}

TEST_F(DebugOutputTest, ASinkMayLogAndChangeTheSinkFromInsideItsCall) {
    ReentrantSink sink;
    platform::SetLogSink(LogFromInside, static_cast<int>(platform::LogLevel::kError), &sink);
    TRELVIK_LOG_ERROR("first");
    TRELVIK_LOG_ERROR("after the change");
    ASSERT_EQ(sink.captured.lines.size(), 3u);
    EXPECT_NE(sink.captured.lines[0].second.find("]first\n"), std::string::npos);
    EXPECT_NE(sink.captured.lines[1].second.find("]from inside the sink\n"), std::string::npos);
    EXPECT_NE(sink.captured.lines[2].second.find("]after the change\n"), std::string::npos);
    EXPECT_EQ(sink.calls, 2) << "the third line went to the sink set from inside";
}

// Per-packet lines of the debug level are what a reader at that level asks for: none is left out.
TEST_F(DebugOutputTest, DebugLinesAreNeverThrottled) {
    platform::SetLogSink(Capture, static_cast<int>(platform::LogLevel::kDebug), &captured);
    for (int i = 0; i < 200; ++i) TRELVIK_LOG_DEBUG("rtp size %d", 1000 + i);
    ASSERT_EQ(captured.lines.size(), 200u);
    EXPECT_NE(captured.lines[199].second.find("rtp size 1199"), std::string::npos);
}

// A flood from one place writes one line a second and says how many it left out before its next
// line; other places are not held back by it.
TEST_F(DebugOutputTest, RepeatsFromOnePlaceAreThrottledAndCounted) {
    platform::SetLogSink(Capture, static_cast<int>(platform::LogLevel::kDebug), &captured);
    const uint32_t start = platform::TickCount();
    auto flood = [](int i) {
        TRELVIK_LOG_ERROR("flood %d", i);
        PILVO_LOG(platform::LogLevel::kError, "rtsp_access::CDataQueue::InputDataToQueue",
                  "que_count >= m_nMaxSize\n");
        platform::DebugOutput(platform::LogLevel::kInfo, "MSG_LINK_RECONNECT\n");
    };
    flood(0);
    // Each place's window began during flood(0), at this tick or before.
    const uint32_t firstWritten = platform::TickCount();
    for (int i = 1; i < 1000; ++i) flood(i);
    TRELVIK_LOG_ERROR("another place");
    platform::DebugOutput(platform::LogLevel::kInfo, "another text\n");
    ASSERT_LT(platform::TicksSince(start), 1000u);  // all of it within one window
    std::vector<std::string> texts;
    for (const auto& line : captured.lines)
        texts.push_back(line.second.substr(line.second.find(']') + 1));
    EXPECT_EQ(texts, (std::vector<std::string>{"flood 0\n", "que_count >= m_nMaxSize\n",
                                               "MSG_LINK_RECONNECT\n", "another place\n",
                                               "another text\n"}));

    captured.lines.clear();
    while (platform::TicksSince(firstWritten) < 1000) platform::SleepMs(10);
    flood(1000);
    std::vector<std::string> after;
    for (const auto& line : captured.lines) after.push_back(line.second);
    ASSERT_EQ(after.size(), 6u);
    EXPECT_EQ(after[0].rfind("trelvik [", 0), 0u);
    EXPECT_NE(after[0].find(" error]left out 999 lines like the next one\n"), std::string::npos);
    EXPECT_NE(after[1].find(" error]flood 1000\n"), std::string::npos);
    EXPECT_EQ(after[2].rfind("[Pilvo rtsp_access::CDataQueue::InputDataToQueue:", 0), 0u);
    EXPECT_NE(after[2].find("]left out 999 lines like the next one\n"), std::string::npos);
    EXPECT_NE(after[3].find("]que_count >= m_nMaxSize\n"), std::string::npos);
    EXPECT_EQ(after[4], "left out 999 lines like the next one\n");
    EXPECT_EQ(after[5], "MSG_LINK_RECONNECT\n");

    // A new sink starts afresh.
    platform::SetLogSink(Capture, static_cast<int>(platform::LogLevel::kDebug), &captured);
    captured.lines.clear();
    flood(1001);
    EXPECT_EQ(captured.lines.size(), 3u);
}

TEST(Clock, TickCountAdvancesWithSleep) {
    uint32_t start = platform::TickCount();
    platform::SleepMs(30);
    uint32_t elapsed = platform::TicksSince(start);
    EXPECT_GE(elapsed, 29u);
    EXPECT_LT(elapsed, 1000u);
}

TEST(TimeZone, BiasFollowsTheZone) {
    const char* old = std::getenv("TZ");
    std::string saved = old ? old : "";
    struct Case {
        const char* tz;
        int32_t bias;
    };
    for (Case c :
         {Case{"UTC0", 0}, Case{"EST5", 300}, Case{"CET-1", -60}, Case{"IST-5:30", -330}}) {
        ::setenv("TZ", c.tz, 1);
        ::tzset();
        EXPECT_EQ(platform::TimeZoneBiasMinutes(), c.bias) << c.tz;
    }
    if (old)
        ::setenv("TZ", saved.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

// In a zone with daylight saving time each moment has its own bias: wall time and moment convert
// both ways with the bias of that date, on both sides of each change.
TEST(TimeZone, WallTimeTakesTheBiasOfItsOwnDate) {
    const char* old = std::getenv("TZ");
    std::string saved = old ? old : "";
    ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    ::tzset();
    struct Case {
        int64_t moment;  // UTC
        int64_t wall;    // local wall time counted as UTC
    } cases[] = {
        {1689321600, 1689321600 + 7200},  // 2023-07-14 08:00 UTC: summer time
        {1699920000, 1699920000 + 3600},  // 2023-11-14 00:00 UTC: winter time
        {1711846799, 1711846799 + 3600},  // 2024-03-31 00:59:59 UTC: the last winter second
        {1711846800, 1711846800 + 7200},  // 2024-03-31 01:00 UTC: the first summer second
        {1698541200, 1698541200 + 3600},  // 2023-10-29 01:00 UTC: back to winter time
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::TimeZoneBiasSecondsAt(c.moment), -(c.wall - c.moment)) << c.moment;
        EXPECT_EQ(platform::LocalWallTime(c.moment), c.wall) << c.moment;
        EXPECT_EQ(platform::MomentOfLocalWallTime(c.wall), c.moment) << c.moment;
    }
    if (old)
        ::setenv("TZ", saved.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

}  // namespace
