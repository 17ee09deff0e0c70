// Local recordings of a live handle, driven by scripted clients that deliver a real clip: a
// recording starts at the next key frame whether or not a frame rate is known or measured, one
// that cannot be written is refused at once; a record stop that comes while a kept recording is
// being started still ends it; a record stop reports a file it could not finish; the names of
// the files a recording goes on in after reconnections.
#include "session/live_recording.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "live_handle_fixture.h"
#include "support/clip_files.h"
#include "support/wait_until.h"

namespace {

using namespace session_test;
using rtsp_access::LiveRecording;
using rtsp_access::RtspAccessImp;
using trelvik_test::ClientPlan;
using trelvik_test::ClientScript;

// The clip as the device would send it, one NAL unit after the other at about 25 frames a second.
ClientPlan ClipPlan(int describedRate) {
    ClientPlan plan;
    plan.media.videoCodec = 96;
    plan.media.value3 = describedRate;
    for (auto& nal : trelvik_test::SplitAnnexB(
             trelvik_test::ReadFile(std::string(TRELVIK_CLIP_DIR) + "/h264_640x360.h264")))
        plan.frames.push_back({0, 96, std::move(nal)});
    plan.frameIntervalMs = 35;
    return plan;
}

// The clip's first pictures only: its first key frame and `after` pictures behind it, then the
// stream goes quiet (the link stays up).
ClientPlan FirstPicturesPlan(int after) {
    ClientPlan plan = ClipPlan(25);
    std::vector<trelvik_test::Delivery> kept;
    int pictures = -1;  // counted from the first key frame
    for (auto& frame : plan.frames) {
        const int type = frame.bytes.empty() ? 0 : frame.bytes[0] & 0x1F;
        if (type == 5 || (type == 1 && pictures >= 0)) ++pictures;  // IDR, then other slices
        if (pictures > after) break;
        kept.push_back(std::move(frame));
    }
    plan.frames = std::move(kept);
    return plan;
}

uint64_t FileBytes(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

TEST_F(LiveHandle, RecordingStartsAtTheNextKeyFrameWithoutWaitingForAFrameRate) {
    struct Case {
        const char* name;
        int describedRate;  // the stream description's frame rate, 0 for none
        bool writable;      // the recording's folder can be made
    };
    const Case cases[] = {
        {"described rate", 25, true},
        {"no rate known", 0, true},
        {"cannot write", 0, false},
    };
    const std::string dir = ::testing::TempDir() + "trelvik-rec-" + std::to_string(::getpid());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DropHandle();
        ClientScript& script = NewScript({ClipPlan(c.describedRate)});
        RtspAccessImp& live = Make(script, Login());
        std::atomic<int32_t> fpsAtMessage{-1};
        host_.hook = [&](int32_t code, intptr_t) {
            if (code != ORV_MSG_RECORD_STARTED) return;
            int32_t kbps = 0, fps = 0;
            live.GetBitStreamInfo(&kbps, &fps);
            fpsAtMessage.store(fps);
        };
        ASSERT_EQ(live.Start(), 0);
        ASSERT_TRUE(WaitForCode(MSG_LINK_OK, 1, 2000));
        // A file below a regular file cannot be made: refused at once, never reported later.
        const std::string path =
            c.writable ? dir + "/" + std::to_string(c.describedRate) + ".mp4" : "/dev/null/rec.mp4";
        const int32_t result = live.StartRecord(path.c_str(), 0);
        if (!c.writable) {
            EXPECT_NE(result, 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            EXPECT_EQ(host_.Count(ORV_MSG_RECORD_STARTED), 0);
            host_.hook = nullptr;
            continue;
        }
        EXPECT_EQ(result, 0);
        // The clip's key frames come once a second; the measurement takes six.
        ASSERT_TRUE(WaitForCode(ORV_MSG_RECORD_STARTED, 1, 3000));
        EXPECT_EQ(fpsAtMessage.load(), 0) << "waited for the first measurement";
        live.StopRecord();
        EXPECT_GT(FileBytes(path), 1000u) << path;
        host_.hook = nullptr;
    }
}

// While it lives, this process's writes to regular files beyond `bytes` fail (EFBIG, SIGXFSZ
// ignored), as on a disk that is full. Each test of this binary runs in a process of its own.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{bytes, old_.rlim_max};
        ok_ = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, oldHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    bool ok() const { return ok_; }

  private:
    rlimit old_{};
    void (*oldHandler_)(int) = SIG_DFL;
    bool ok_ = false;
};

// A record stop finishes the file; when that fails (its last writes do not fit) the host hears
// of it as of any failed write: one record error, and only for a recording that ran. A recording
// holds its first pictures back (to learn the stream's picture order): with fewer pictures than
// that, only the container's header is written before the stop.
TEST_F(LiveHandle, RecordStopReportsAFileThatCouldNotBeFinished) {
    constexpr rlim_t kRoomForTheHeader = 4096;  // the clip's key frame alone is larger
    struct Case {
        const char* name;
        int picturesAfterKey;  // pictures of the stream after its first key frame (-1: the clip)
        rlim_t fileBytes;      // the most a file may hold (0: no limit)
        int32_t type;          // NET_RECORD_*, -1: no recording
        int errors;            // record errors the host sees in all
    };
    const Case cases[] = {
        {"mp4 whose finish fails", 3, kRoomForTheHeader, 0, 1},
        {"ts whose finish fails", 3, kRoomForTheHeader, 1, 1},
        {"mp4 finished", 3, 0, 0, 0},
        {"no recording", 3, kRoomForTheHeader, -1, 0},
        // The player's own record error while it runs; the stop adds none.
        {"failed while running", -1, kRoomForTheHeader, 0, 1},
    };
    const std::string dir = ::testing::TempDir() + "trelvik-finish-" + std::to_string(::getpid());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DropHandle();
        ClientScript& script = NewScript(
            {c.picturesAfterKey < 0 ? ClipPlan(25) : FirstPicturesPlan(c.picturesAfterKey)});
        RtspAccessImp& live = Make(script, Login());
        const std::string path = dir + "/" + c.name + (c.type == 1 ? ".ts" : ".mp4");
        std::unique_ptr<FileSizeLimit> limit;
        if (c.fileBytes > 0) {
            limit = std::make_unique<FileSizeLimit>(c.fileBytes);
            ASSERT_TRUE(limit->ok());
        }
        // Kept for the first display: the recording begins at the stream's first key frame.
        if (c.type >= 0) {
            ASSERT_EQ(live.StartRecord(path.c_str(), c.type), 0);
        }
        ASSERT_EQ(live.Start(), 0);
        ASSERT_TRUE(WaitForCode(MSG_LINK_OK, 1, 2000));
        if (c.type >= 0) {
            ASSERT_TRUE(WaitForCode(ORV_MSG_RECORD_STARTED, 1, 3000));
        }
        if (c.picturesAfterKey < 0) {
            ASSERT_TRUE(WaitForCode(ORV_MSG_RECORD_ERROR, 1, 5000));
        }
        // The short stream's pictures are in (the plan's thread ended), and no message is on
        // its way.
        if (c.picturesAfterKey >= 0) {
            ASSERT_TRUE(trelvik_test::WaitUntil([&] { return script.running.load() == 0; }, 5000));
        }
        ASSERT_TRUE(trelvik_test::WaitUntil([&] { return live.MessagesIdle(); }, 2000));
        EXPECT_EQ(host_.Count(ORV_MSG_RECORD_ERROR), c.picturesAfterKey < 0 ? 1 : 0);
        live.StopRecord();
        // Delivered on this thread, before the stop returned.
        EXPECT_EQ(host_.Count(ORV_MSG_RECORD_ERROR), c.errors);
        live.StopRecord();  // a second stop: nothing runs any more
        EXPECT_EQ(host_.Count(ORV_MSG_RECORD_ERROR), c.errors) << "after a second stop";
        limit.reset();
        if (c.type >= 0 && c.errors == 0) {
            EXPECT_GT(FileBytes(path), kRoomForTheHeader) << path;
        }
    }
}

// A recording asked for before the stream is up, then stopped, never starts.
TEST_F(LiveHandle, RecordingStoppedBeforeTheStreamIsUpNeverStarts) {
    ClientScript& script = NewScript({ClipPlan(0)});
    RtspAccessImp& live = Make(script, Login());
    const std::string path =
        ::testing::TempDir() + "trelvik-rec-stopped-" + std::to_string(::getpid()) + ".mp4";
    EXPECT_EQ(live.StartRecord(path.c_str(), 0), 0);
    live.StopRecord();
    ASSERT_EQ(live.Start(), 0);
    ASSERT_TRUE(WaitForCode(MSG_LINK_OK, 1, 2000));
    int32_t kbps = 0, fps = 0;
    ASSERT_TRUE(
        host_.WaitFor([&] { return live.GetBitStreamInfo(&kbps, &fps) == 1 && fps > 0; }, 10000));
    EXPECT_EQ(host_.Count(ORV_MSG_RECORD_STARTED), 0);
    EXPECT_EQ(host_.Count(ORV_MSG_RECORD_ERROR), 0) << "the stop of a kept recording";
    EXPECT_EQ(FileBytes(path), 0u);
}

// A live handle whose display's record start (the second player call of its first display:
// after the stream opened, when a recording kept from before the connection is taken) has the
// host's record stop run on another thread just then, as a host could.
class StopAtTheRecordStart : public RtspAccessImp {
  public:
    using RtspAccessImp::RtspAccessImp;
    ~StopAtTheRecordStart() override {
        Stop();
        if (stopper_.joinable()) stopper_.join();
    }
    rtsp_access::PlayerPort& Player() override {
        if (calls_.fetch_add(1) == 1) {
            stopper_ = std::thread([this] {
                StopRecord();
                stopped.store(true);
            });
            // A stop that had nothing to wait for returns at once.
            trelvik_test::WaitUntil([this] { return stopped.load(); }, 300);
        }
        return RtspAccessImp::Player();
    }
    std::atomic<bool> stopped{false};

  private:
    std::atomic<int> calls_{0};
    std::thread stopper_;
};

// A recording asked for before the connection is taken by the first display and started; a
// record stop that comes in between still ends it: no recording starts.
TEST_F(LiveHandle, RecordingStoppedWhileItIsBeingStartedNeverRuns) {
    ClientScript& script = NewScript({ClipPlan(25)});
    auto live = std::make_unique<StopAtTheRecordStart>(Login(), script.Factory());
    StopAtTheRecordStart& handle = *live;
    handle_ = std::move(live);
    handle.SetStreamCallback(OnStream);
    const std::string path =
        ::testing::TempDir() + "trelvik-rec-race-" + std::to_string(::getpid()) + ".mp4";
    ASSERT_EQ(handle.StartRecord(path.c_str(), 0), 0) << "kept for the first display";
    host_.hook = [&](int32_t code, intptr_t) {
        // The frames come after this message: the stop has returned by then.
        if (code == MSG_LINK_OK)
            trelvik_test::WaitUntil([&] { return handle.stopped.load(); }, 3000);
    };
    ASSERT_EQ(handle.Start(), 0);
    ASSERT_TRUE(WaitForCode(MSG_LINK_OK, 1, 5000));
    EXPECT_TRUE(handle.stopped.load());
    ASSERT_TRUE(host_.WaitFor([&] { return host_.streamData.size() > 30; }, 5000))
        << "frames with a key frame went through";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(host_.Count(ORV_MSG_RECORD_STARTED), 0) << "recording after the stop";
}

TEST(LiveRecordingNames, CounterGoesBeforeTheExtension) {
    struct Case {
        const char* path;
        int n;
        const char* expected;
    };
    const Case cases[] = {
        {"live.mp4", 2, "live-2.mp4"},
        {"/rec/cam1/live.mp4", 3, "/rec/cam1/live-3.mp4"},
        {"/rec/cam.1/live", 2, "/rec/cam.1/live-2"},  // a dot in a folder is no extension
        {"C:\\rec\\day.2\\live.ts", 2, "C:\\rec\\day.2\\live-2.ts"},
        {"/rec/.hidden", 2, "/rec/.hidden-2"},              // only a leading dot
        {"/rec/clip.tar.mp4", 10, "/rec/clip.tar-10.mp4"},  // the last extension
    };
    for (const Case& c : cases) EXPECT_EQ(LiveRecording::NumberedPath(c.path, c.n), c.expected);
}

TEST(LiveRecordingNames, FilesAreCountedFromTwoUntilTheHostStops) {
    LiveRecording recording;
    std::string path;
    int32_t type = -1;
    EXPECT_FALSE(recording.NextFile(&path, &type)) << "nothing recorded";
    recording.Begin("/r/live.mp4", 1);
    ASSERT_TRUE(recording.NextFile(&path, &type));
    EXPECT_EQ(path, "/r/live-2.mp4");
    EXPECT_EQ(type, 1);
    ASSERT_TRUE(recording.NextFile(&path, &type));
    EXPECT_EQ(path, "/r/live-3.mp4");
    recording.Begin("/r/other.ts", 2);  // a new recording counts anew
    ASSERT_TRUE(recording.NextFile(&path, &type));
    EXPECT_EQ(path, "/r/other-2.ts");
    recording.End();
    EXPECT_FALSE(recording.NextFile(&path, &type));
}

}  // namespace
