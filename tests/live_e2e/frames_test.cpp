// What the host's StreamCallback receives from a live handle: the stream header block first,
// then every frame of the clip in order (video with 00 00 00 01 before it, parameter sets
// merged with their key frame; a picture of several slices, delimiters and SEI as one frame),
// audio frames between, for H.264 and H.265, over TCP and UDP, scrambled and not.
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "e2e_support.h"

namespace e2e {
namespace {

constexpr std::size_t kVideoFrames = 60;  // about 2.4 s: the first three key frames
constexpr std::size_t kG711FrameBytes = 160;
constexpr milliseconds kFramesWait{12000};

struct FrameCase {
    const char* name;
    int selector;
    const char* videoClip;
    const char* audioClip;
    bool h265;
    uint16_t audioCode;  // the header's and the audio frames' code
    uint8_t transport;
    bool scrambled;
    uint16_t width = 640;
    uint16_t height = 360;
    bool adts = false;              // the audio clip is AAC in ADTS, else G.711 in 20 ms frames
    std::size_t audioFrames = 100;  // compared (G.711: 2 s)
    bool slices = false;            // pictures of several NAL units each (slices, AUD, SEI)
};

// The audio frames as the live path hands them over: G.711 in 160-byte frames; AAC as raw
// access units, without their ADTS headers.
std::vector<std::vector<uint8_t>> AudioFrames(const std::vector<uint8_t>& clip, bool adts) {
    std::vector<std::vector<uint8_t>> frames;
    std::size_t at = 0;
    while (at < clip.size()) {
        std::size_t header = 0, length = kG711FrameBytes;
        if (adts) {
            if (at + 7 > clip.size() || clip[at] != 0xff || (clip[at + 1] & 0xf0) != 0xf0) break;
            header = (clip[at + 1] & 0x01) != 0 ? 7 : 9;  // protection absent: no CRC
            length = ((clip[at + 3] & 0x03u) << 11) | (clip[at + 4] << 3) | (clip[at + 5] >> 5);
            if (length <= header) break;
        }
        if (at + length > clip.size()) break;
        frames.emplace_back(clip.begin() + static_cast<std::ptrdiff_t>(at + header),
                            clip.begin() + static_cast<std::ptrdiff_t>(at + length));
        at += length;
    }
    return frames;
}

void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }

int NalType(uint8_t first, bool h265) { return h265 ? (first >> 1) & 0x3f : first & 0x1f; }

// A merged key frame: it begins with a parameter set (SPS, or VPS for H.265; after an access
// unit delimiter when there is one) and holds a key frame slice (IDR; H.265 also CRA) after one
// of its 00 00 00 01 separators.
bool IsMergedKeyFrame(const std::vector<uint8_t>& frame, bool h265) {
    if (frame.empty()) return false;
    std::size_t first = 0;
    if (NalType(frame[0], h265) == (h265 ? 35 : 9)) {
        first = 4;
        while (first < frame.size() && !(frame[first - 4] == 0 && frame[first - 3] == 0 &&
                                         frame[first - 2] == 0 && frame[first - 1] == 1))
            ++first;
    }
    if (first >= frame.size() || NalType(frame[first], h265) != (h265 ? 32 : 7)) return false;
    for (std::size_t i = 0; i + 4 < frame.size(); ++i) {
        if (frame[i] != 0 || frame[i + 1] != 0 || frame[i + 2] != 0 || frame[i + 3] != 1) continue;
        const int type = NalType(frame[i + 4], h265);
        if (h265 ? type >= 19 && type <= 21 : type == 5) return true;  // IDR, or CRA
    }
    return false;
}

// "32 33 34 39 (2370 bytes)": the NAL unit types of a frame, for failure messages.
std::string Describe(const std::vector<uint8_t>& frame, bool h265) {
    std::string text;
    if (!frame.empty()) text = std::to_string(NalType(frame[0], h265));
    for (std::size_t i = 0; i + 4 < frame.size(); ++i) {
        if (frame[i] == 0 && frame[i + 1] == 0 && frame[i + 2] == 0 && frame[i + 3] == 1)
            text += " " + std::to_string(NalType(frame[i + 4], h265));
    }
    return "NAL types " + text + " (" + std::to_string(frame.size()) + " bytes)";
}

class StreamFrames : public LiveE2E, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(StreamFrames, HeaderThenEveryFrameOfTheClipInOrder) {
    const FrameCase& c = GetParam();
    const std::vector<std::vector<uint8_t>> nals = SplitAnnexB(ReadFile(ClipPath(c.videoClip)));
    const std::vector<std::vector<uint8_t>> expectedVideo =
        c.slices ? PictureFrames(nals, c.h265) : AssembledFrames(nals, c.h265);
    const std::vector<std::vector<uint8_t>> expectedAudio =
        AudioFrames(ReadFile(ClipPath(c.audioClip)), c.adts);
    const std::size_t audioFrames = c.audioFrames;
    ASSERT_GE(expectedVideo.size(), kVideoFrames);
    ASSERT_GE(expectedAudio.size(), audioFrames);

    devsim::DeviceConfig config = BaseConfig();
    config.streamKeyEnabled = c.scrambled;
    ASSERT_TRUE(StartDevice(config));
    ASSERT_EQ(device_->streamKey().empty(), !c.scrambled);
    HostEvents& events = HostEvents::Get();
    events.KeepStreamCalls(1 + 4 * (kVideoFrames + audioFrames));
    const int32_t handle = Start(LoginFor(*device_, c.selector, c.transport));
    ASSERT_GT(handle, 0);
    ASSERT_TRUE(events.WaitFor(
        [&] {
            return events.VideoCallCount() >= kVideoFrames &&
                   events.StreamCallCount() >= 1 + kVideoFrames + audioFrames;
        },
        kFramesWait))
        << "video calls " << events.VideoCallCount() << ", all calls " << events.StreamCallCount();
    NET_ClientStop(handle);
    handles_.clear();
    const std::vector<StreamCall> calls = events.StreamCalls();
    ASSERT_FALSE(calls.empty());

    // The header block: 24 bytes, data and info the same block.
    const StreamCall& header = calls[0];
    EXPECT_EQ(header.handle, handle);
    EXPECT_EQ(header.user, kUserValue);
    ASSERT_EQ(header.data.size(), sizeof(StreamInfoBlock));
    EXPECT_TRUE(header.dataIsInfo);
    EXPECT_EQ(std::memcmp(header.data.data(), &header.info, sizeof header.info), 0);
    EXPECT_EQ(header.info.kind, 2);
    EXPECT_EQ(header.info.videoCodec, c.h265 ? 150 : 96);
    EXPECT_EQ(header.info.audioCodec, c.audioCode);
    EXPECT_EQ(header.info.frameRate, 25);
    EXPECT_EQ(header.info.width, c.width);
    EXPECT_EQ(header.info.height, c.height);

    std::size_t video = 0, audio = 0, audioBeforeVideo25 = 0, merged = 0;
    for (std::size_t i = 1; i < calls.size(); ++i) {
        const StreamCall& call = calls[i];
        ASSERT_EQ(call.handle, handle);
        if (call.info.kind == 0) {
            if (video >= kVideoFrames) continue;
            ASSERT_GE(call.data.size(), 4u) << "video call " << video;
            EXPECT_EQ(std::vector<uint8_t>(call.data.begin(), call.data.begin() + 4),
                      (std::vector<uint8_t>{0, 0, 0, 1}))
                << "video call " << video;
            const std::vector<uint8_t> frame(call.data.begin() + 4, call.data.end());
            ASSERT_TRUE(frame == expectedVideo[video])
                << "video frame " << video << ": " << Describe(frame, c.h265) << ", expected "
                << Describe(expectedVideo[video], c.h265);
            EXPECT_EQ(call.info.videoCodec, c.h265 ? 150 : 96);
            EXPECT_EQ(call.info.frameRate, 25);
            merged += IsMergedKeyFrame(frame, c.h265);
            ++video;
        } else {
            ASSERT_EQ(call.info.kind, 1) << "call " << i;
            if (audio >= audioFrames) continue;
            EXPECT_EQ(call.info.audioCodec, c.audioCode);
            ASSERT_EQ(call.data, expectedAudio[audio]) << "audio frame " << audio;
            if (video < 25) ++audioBeforeVideo25;
            ++audio;
        }
    }
    EXPECT_EQ(video, kVideoFrames);
    EXPECT_EQ(audio, audioFrames);
    EXPECT_GT(audioBeforeVideo25, 0u) << "audio comes between the video frames";
    EXPECT_GE(merged, 2u) << "key frames arrive merged behind their parameter sets";
}

const FrameCase kCases[] = {
    {"h264_tcp_scrambled", 0, "h264_640x360.h264", "alaw_8k.raw", false, 1, 1, true},
    {"h264_tcp_plain", 0, "h264_640x360.h264", "alaw_8k.raw", false, 1, 1, false},
    {"h264_udp_scrambled", 0, "h264_640x360.h264", "alaw_8k.raw", false, 1, 0, true},
    {"h264_udp_plain", 0, "h264_640x360.h264", "alaw_8k.raw", false, 1, 0, false},
    {"h265_tcp_scrambled", 10, "h265_640x360.h265", "mulaw_8k.raw", true, 2, 1, true},
    {"h265_tcp_plain", 10, "h265_640x360.h265", "mulaw_8k.raw", true, 2, 1, false},
    {"h265_udp_scrambled", 10, "h265_640x360.h265", "mulaw_8k.raw", true, 2, 0, true},
    {"h265_udp_plain", 10, "h265_640x360.h265", "mulaw_8k.raw", true, 2, 0, false},
    {"h264_1080p_aac_tcp", 20, "h264_1920x1080.h264", "aac_16k.adts", false, 34, 1, true, 1920,
     1080, true, 30},
    {"h265_1080p_aac_tcp", 11, "h265_1920x1080.h265", "aac_16k.adts", true, 34, 1, true, 1920, 1080,
     true, 30},
    {"h264_slices_tcp_scrambled", 50, "h264_640x360_slices.h264", "alaw_8k.raw", false, 1, 1, true,
     640, 360, false, 100, true},
    {"h264_slices_udp_plain", 50, "h264_640x360_slices.h264", "alaw_8k.raw", false, 1, 0, false,
     640, 360, false, 100, true},
    {"h265_slices_tcp_scrambled", 60, "h265_640x360_slices.h265", "mulaw_8k.raw", true, 2, 1, true,
     640, 360, false, 100, true},
    {"h265_slices_udp_plain", 60, "h265_640x360_slices.h265", "mulaw_8k.raw", true, 2, 0, false,
     640, 360, false, 100, true},
};

INSTANTIATE_TEST_SUITE_P(Streams, StreamFrames, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FrameCase>& info) {
                             return std::string(info.param.name);
                         });

// Holds the display worker in the host's StreamCallback at the first video frame until opened,
// so that the frame queue fills up behind it.
class CallbackGate {
  public:
    static CallbackGate& Get() {
        static CallbackGate gate;
        return gate;
    }
    void Open() {
        std::lock_guard<std::mutex> guard(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    static void NET_CALL OnStream(int32_t handle, const uint8_t* data, int32_t length,
                                  const void* info24, uint32_t user) {
        HostEvents::OnStream(handle, data, length, info24, user);
        StreamInfoBlock info{};
        std::memcpy(&info, info24, sizeof info);
        CallbackGate& self = Get();
        std::unique_lock<std::mutex> lock(self.mutex_);
        if (info.kind != 0 || self.heldOnce_) return;
        self.heldOnce_ = true;
        self.changed_.wait_for(lock, kHoldLimit, [&] { return self.open_; });
    }

  private:
    static constexpr milliseconds kHoldLimit{20000};
    std::mutex mutex_;  // guards the flags
    std::condition_variable changed_;
    bool open_ = false;
    bool heldOnce_ = false;
};

// A host that holds the stream up: the queue takes 500 frames, drops the rest, and lets video
// through again only from the next key frame (merged behind its SPS); H.264 P-slices, whose first
// byte 0x41 would read as an H.265 VPS, never reopen it.
using QueueE2E = LiveE2E;

TEST_F(QueueE2E, FullQueueDropsAndReopensAtTheNextKeyFrame) {
    constexpr std::size_t kAfterGap = 30;  // video frames compared after the gap
    std::vector<std::vector<uint8_t>> nals = SplitAnnexB(ReadFile(ClipPath("h264_640x360.h264")));
    const std::size_t once = nals.size();
    nals.insert(nals.end(), nals.begin(), nals.begin() + static_cast<std::ptrdiff_t>(once));
    const std::vector<std::vector<uint8_t>> expected = AssembledFrames(nals, false);

    ASSERT_TRUE(StartDevice());
    HostEvents& events = HostEvents::Get();
    events.KeepStreamCalls(4000);
    const int32_t handle = Start(LoginFor(*device_, 0), CallbackGate::OnStream);
    ASSERT_GT(handle, 0);
    const std::string dropLine = "InputDataToQueue que_count >= m_nMaxSize";
    const bool dropped =
        events.WaitFor([&] { return events.CountLogs(dropLine) > 0; }, milliseconds(15000));
    CallbackGate::Get().Open();
    ASSERT_TRUE(dropped) << "the queue never filled";
    ASSERT_TRUE(events.WaitFor([&] { return events.VideoCallCount() >= 170 + 25 + kAfterGap; },
                               milliseconds(8000)));
    NET_ClientStop(handle);
    handles_.clear();

    std::vector<std::vector<uint8_t>> video;
    for (const StreamCall& call : events.StreamCalls()) {
        if (call.info.kind == 0 && call.data.size() >= 4)
            video.emplace_back(call.data.begin() + 4, call.data.end());
    }
    std::size_t gap = 0;
    while (gap < video.size() && gap < expected.size() && video[gap] == expected[gap]) ++gap;
    ASSERT_GT(gap, 100u) << "the queued frames come out in order";
    ASSERT_LT(gap, video.size()) << "no video was dropped";
    EXPECT_EQ(video[gap][0] & 0x1f, 7) << "video resumes with " << Describe(video[gap], false);
    std::size_t resume = gap + 1;
    while (resume < expected.size() && expected[resume] != video[gap]) ++resume;
    ASSERT_LT(resume, expected.size()) << "the frame after the gap is not a frame of the clip";
    for (std::size_t k = 0; k < kAfterGap && gap + k < video.size(); ++k) {
        ASSERT_TRUE(video[gap + k] == expected[resume + k]) << "frame " << k << " after the gap";
    }
}

}  // namespace
}  // namespace e2e
