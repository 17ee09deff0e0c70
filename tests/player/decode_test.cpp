// Video decoding through the decode callback: clip picture counts and sizes, messages, skipped
// decoding, and input that is broken or unknown.
#include <random>

#include "clip_util.h"

namespace player_test {
namespace {

// One clip with the results expected from it; frames is both the number of access units in the
// file and the number of pictures decoded from them.
struct ClipCase {
    const char* file;
    int codec;
    int width;
    int height;
    int frames;
    int flag;  // 0 single-threaded decoder, 1 multi-threaded
};

class DecodeClip : public PlayerTest, public ::testing::WithParamInterface<ClipCase> {};

TEST_P(DecodeClip, GivesEveryPictureAtItsSize) {
    const ClipCase& c = GetParam();
    const bool hevc = c.codec == ORV_VIDEO_H265;
    std::vector<Bytes> units = splitAccessUnits(readFile(clipPath(c.file)), hevc);
    // Checked before a stream is opened, so a missing clip or a wrong split shows up here and not
    // as a timeout while waiting for pictures.
    ASSERT_EQ(static_cast<int>(units.size()), c.frames);
    OrvStreamInfo h = header(c.codec, 0, ORV_MODE_LIVE);
    int32_t port = 0;
    ASSERT_EQ(Orv_OpenStream(&h, &port, c.flag), ORV_OK);
    EXPECT_GT(port, 0);
    // Lives inside the test body, so if an assertion ends the test early its destructor closes the
    // stream before TearDown frees the library.
    Collector got;
    got.attach(port);
    feedAll(port, units, videoInfo(c.codec));
    // Waits for at least the expected count, so surplus pictures do not turn into a timeout; the
    // exact count is compared after closing.
    EXPECT_TRUE(waitFor([&] { return got.pictureCount() >= c.frames; }, std::chrono::seconds(60)));
    // Closing waits for running callbacks, so the fields can be read afterwards without the lock.
    EXPECT_EQ(Orv_CloseStream(port), ORV_OK);
    EXPECT_EQ(got.pictures, c.frames);
    EXPECT_EQ(got.badSizes, 0);
    EXPECT_EQ(got.lastWidth, c.width);
    EXPECT_EQ(got.lastHeight, c.height);
    EXPECT_EQ(got.wrongPort, 0);
    EXPECT_EQ(got.messageCount(ORV_MSG_FIRST_PICTURE), 1);
    EXPECT_EQ(got.messageCount(ORV_MSG_DECODE_ERROR), 0);
    // Taken only after the messageCount calls, since they lock the same mutex and it is not
    // recursive.
    std::lock_guard<std::mutex> lock(got.mutex);
    for (const auto& m : got.messages) {
        if (m.first == ORV_MSG_FIRST_PICTURE) {
            // The width is in the upper part and the height in the low 16 bits: 640x360 gives
            // 41943400.
            EXPECT_EQ(m.second, (static_cast<intptr_t>(c.width) << 16) | c.height);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Clips, DecodeClip,
    ::testing::Values(ClipCase{"h264_640x360.h264", ORV_VIDEO_H264, 640, 360, 250, 0},
                      ClipCase{"h265_640x360.h265", ORV_VIDEO_H265, 640, 360, 250, 0},
                      ClipCase{"h264_1920x1080.h264", ORV_VIDEO_H264, 1920, 1080, 100, 1},
                      ClipCase{"h265_1920x1080.h265", ORV_VIDEO_H265, 1920, 1080, 100, 1}),
    [](const ::testing::TestParamInfo<ClipCase>& info) {
        // Test names may hold only letters, digits and underscores, so the dot is replaced:
        // h264_640x360.h264 with flag 0 becomes h264_640x360_h264_flag0.
        std::string name = info.param.file;
        for (char& ch : name) {
            if (ch == '.') ch = '_';
        }
        return name + "_flag" + std::to_string(info.param.flag);
    });

// The frame assembly's merged key frame: the first NAL unit has no start code in front of it.
TEST_F(PlayerTest, DecodesMergedKeyFrameWithoutLeadingStartCode) {
    std::vector<Bytes> units = splitAccessUnits(readFile(clipPath("h264_640x360.h264")), false);
    ASSERT_GE(units.size(), 25u);
    OrvStreamInfo h = header(ORV_VIDEO_H264, 0, ORV_MODE_LIVE);
    int32_t port = 0;
    ASSERT_EQ(Orv_OpenStream(&h, &port, 0), ORV_OK);
    Collector got;
    got.attach(port);
    OrvStreamInfo info = videoInfo(ORV_VIDEO_H264);
    for (size_t i = 0; i < 25; ++i) {
        Bytes unit = units[i];
        // splitAccessUnits writes four-byte start codes, so removing four bytes leaves the NAL
        // header first. The start codes further inside the unit stay.
        if (i == 0) unit.erase(unit.begin(), unit.begin() + 4);
        // Called directly and not through feedAll, so a full queue fails the test: all 25 units
        // have to be accepted at the first try.
        ASSERT_EQ(
            Orv_InputData(port, unit.data(), static_cast<int32_t>(unit.size()), &info, nullptr),
            ORV_OK);
    }
    EXPECT_TRUE(waitFor([&] { return got.pictureCount() >= 25; }));
    EXPECT_EQ(Orv_CloseStream(port), ORV_OK);
    EXPECT_EQ(got.pictures, 25);
}

// Multi-slice pictures arrive one slice per frame from the live path; each picture is decoded
// once, whole.
class SlicedPictures : public PlayerTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SlicedPictures, DecodeOncePerPicture) {
    const bool hevc = GetParam();
    // 30 pictures of four slices each, with a key frame every 10 pictures.
    std::vector<Bytes> units = encodeQuadrantClip(320, 192, 30, hevc, 10, 4);
    ASSERT_EQ(units.size(), 30u);
    std::vector<Bytes> frames = splitLikeFrameAssembly(units, hevc);
    // A lower bound of 120, because NAL units such as SEI form frames of their own, while
    // parameter sets are merged and add none.
    ASSERT_GE(frames.size(), 30u * 4);  // four slices per picture
    const int code = hevc ? ORV_VIDEO_H265 : ORV_VIDEO_H264;
    OrvStreamInfo h = header(code, 0, ORV_MODE_LIVE);
    int32_t port = 0;
    ASSERT_EQ(Orv_OpenStream(&h, &port, 1), ORV_OK);
    Collector got;
    got.attach(port);
    feedAll(port, frames, videoInfo(code));
    // Split pictures are complete when the next one begins: the last one waits for it.
    EXPECT_TRUE(waitFor([&] { return got.pictureCount() >= 29; }));
    // Gives a wrongly early 30th picture time to arrive before the count is checked for exactly
    // 29.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(got.pictureCount(), 29);
    // The start of another picture completes the 30th. The count is still 30 after closing, so
    // what this frame begins is not delivered as a picture of its own.
    feedAll(port, {frames[0]}, videoInfo(code));  // the parameter sets that begin a picture
    EXPECT_TRUE(waitFor([&] { return got.pictureCount() >= 30; }));
    EXPECT_EQ(Orv_CloseStream(port), ORV_OK);
    EXPECT_EQ(got.pictures, 30);
    EXPECT_EQ(got.lastWidth, 320);
    EXPECT_EQ(got.badSizes, 0);
    EXPECT_EQ(got.messageCount(ORV_MSG_DECODE_ERROR), 0);
}

INSTANTIATE_TEST_SUITE_P(Codecs, SlicedPictures, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "h265" : "h264");
                         });

TEST_F(PlayerTest, ReportsResolutionChangeMidStream) {
    std::vector<Bytes> small = encodeQuadrantClip(320, 240, 10);
    std::vector<Bytes> large = splitAccessUnits(readFile(clipPath("h264_640x360.h264")), false);
    ASSERT_EQ(small.size(), 10u);
    // 25 large pictures after the 10 small ones make the 35 awaited below.
    large.resize(25);
    OrvStreamInfo h = header(ORV_VIDEO_H264, 0, ORV_MODE_LIVE);
    int32_t port = 0;
    ASSERT_EQ(Orv_OpenStream(&h, &port, 0), ORV_OK);
    Collector got;
    got.attach(port);
    feedAll(port, small, videoInfo(ORV_VIDEO_H264));
    feedAll(port, large, videoInfo(ORV_VIDEO_H264));
    EXPECT_TRUE(waitFor([&] { return got.pictureCount() >= 35; }));
    int32_t w = 0, hgt = 0;
    // Asked before the port is closed; it must give the size of the later clip, not the one the
    // stream began with.
    EXPECT_EQ(Orv_GetPictureSize(port, &w, &hgt), ORV_OK);
    EXPECT_EQ(Orv_CloseStream(port), ORV_OK);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(hgt, 360);
    EXPECT_EQ(got.badSizes, 0);
    // The starting size is announced as the first picture and not as a change, so two sizes give
    // one change message. The first carries 320x240, which packs to 20971760.
    ASSERT_EQ(got.messageCount(ORV_MSG_RESOLUTION_CHANGE), 1);
    for (const auto& m : got.messages) {
        if (m.first == ORV_MSG_FIRST_PICTURE) {
            EXPECT_EQ(m.second, (320 << 16) | 240);
        }
        if (m.first == ORV_MSG_RESOLUTION_CHANGE) {
            EXPECT_EQ(m.second, (640 << 16) | 360);
        }
    }
}

// Broken input never stops the stream: after it, the clip still decodes.
enum class Damage { RandomBytes, Truncated, UnknownVideoCode, UnknownAudioCode, UnknownKind };

// The enum value is the index into kNames, so the names must stay in the order of Damage, and a
// new value needs a name at the same place.
std::string damageName(const ::testing::TestParamInfo<Damage>& info) {
    static const char* const kNames[] = {"random_bytes", "truncated", "unknown_video",
                                         "unknown_audio", "unknown_kind"};
    return kNames[static_cast<int>(info.param)];
}

class BadInput : public PlayerTest, public ::testing::WithParamInterface<Damage> {};

// Feeds 25 good units, then one kind of damage, then the same 25 units again on the same port, and
// expects the second round to decode in full.
TEST_P(BadInput, StreamGoesOnAndReports) {
    std::vector<Bytes> units = splitAccessUnits(readFile(clipPath("h264_640x360.h264")), false);
    // The first 25 units are the good input of both rounds; the damaged ones are taken from the 25
    // after them.
    units.resize(50);
    OrvStreamInfo h = header(ORV_VIDEO_H264, ORV_AUDIO_G711A, ORV_MODE_LIVE);
    int32_t port = 0;
    ASSERT_EQ(Orv_OpenStream(&h, &port, 1), ORV_OK);
    Collector got;
    got.attach(port);
    feedAll(port, std::vector<Bytes>(units.begin(), units.begin() + 25), videoInfo(ORV_VIDEO_H264));
    // The good pictures must be out before the damage goes in, so that it cannot disturb them and
    // blur what the final count says.
    ASSERT_TRUE(waitFor([&] { return got.pictureCount() >= 25; }));

    // The fixed seed gives the same junk on each run, so a failure can be repeated.
    std::mt19937 random(7);
    std::vector<Bytes> bad;
    OrvStreamInfo info = videoInfo(ORV_VIDEO_H264);
    switch (GetParam()) {
        case Damage::RandomBytes:
            for (int i = 0; i < 30; ++i) {
                Bytes junk(1 + random() % 5000);
                for (auto& b : junk) b = static_cast<uint8_t>(random());
                // On even rounds the junk gets a start code and 0x65, whose low five bits are 5,
                // an IDR slice. It then reaches slice parsing instead of being passed over for
                // lack of a start code.
                if (i % 2 == 0 && junk.size() > 5) {  // look like a slice now and then
                    junk[0] = 0, junk[1] = 0, junk[2] = 0, junk[3] = 1, junk[4] = 0x65;
                }
                bad.push_back(junk);
            }
            break;
        case Damage::Truncated:
            for (int i = 25; i < 50; ++i) {
                // Keeps the first third, so a 3000-byte unit is cut to 1000 bytes: its beginning
                // is intact and the rest is gone.
                Bytes cut(
                    units[static_cast<size_t>(i)].begin(),
                    units[static_cast<size_t>(i)].begin() +
                        static_cast<std::ptrdiff_t>(units[static_cast<size_t>(i)].size() / 3));
                bad.push_back(cut);
            }
            break;
        case Damage::UnknownVideoCode:
            // The data itself is intact and only the code is wrong, so a drop can come only from
            // the code. Five units are fed, to match the five drops expected at the end.
            info.videoCodec = 99;
            bad.assign(units.begin() + 25, units.begin() + 30);
            break;
        case Damage::UnknownAudioCode:
            info = audioInfo(77);
            bad.assign(5, Bytes(160, 0xd5));
            break;
        case Damage::UnknownKind:
            info.kind = 9;
            bad.assign(units.begin() + 25, units.begin() + 30);
            break;
    }
    feedAll(port, bad, info);
    // The clip again from its first key frame decodes completely.
    feedAll(port, std::vector<Bytes>(units.begin(), units.begin() + 25), videoInfo(ORV_VIDEO_H264));
    EXPECT_TRUE(waitFor([&] { return got.pictureCount() >= 50; }));
    EXPECT_EQ(Orv_CloseStream(port), ORV_OK);
    // 25 pictures before and 25 after the damage. More are allowed, because junk or cut slices may
    // still produce pictures.
    EXPECT_GE(got.pictures, 50);
    EXPECT_EQ(got.badSizes, 0);
    EXPECT_EQ(got.lastWidth, 640);
    switch (GetParam()) {
        case Damage::RandomBytes:
        case Damage::Truncated:
            // The decoder skips what it cannot parse and conceals cut slices, mostly without an
            // error to report: going on with whole pictures afterwards (above) is what counts.
            break;
        default:
            // The three remaining kinds feed five frames each, and each frame must be reported as
            // dropped once.
            EXPECT_EQ(got.messageCount(ORV_MSG_FRAME_DROPPED), 5);
    }
}

INSTANTIATE_TEST_SUITE_P(Damages, BadInput,
                         ::testing::Values(Damage::RandomBytes, Damage::Truncated,
                                           Damage::UnknownVideoCode, Damage::UnknownAudioCode,
                                           Damage::UnknownKind),
                         damageName);

// Opening succeeds although neither codec is known; the failure shows only per frame, as a
// message, while feeding still returns ORV_OK.
TEST_F(PlayerTest, StreamWithUnknownCodecOpensAndDropsItsFrames) {
    OrvStreamInfo h = header(98, 97, ORV_MODE_LIVE);
    int32_t port = 0;
    ASSERT_EQ(Orv_OpenStream(&h, &port, 1), ORV_OK);
    Collector got;
    got.attach(port);
    Bytes unit(100, 0x11);
    // One video and one audio frame, both with codec 0, so that each of the two paths drops a
    // frame.
    OrvStreamInfo v = videoInfo(0);
    OrvStreamInfo a = audioInfo(0);
    ASSERT_EQ(Orv_InputData(port, unit.data(), 100, &v, nullptr), ORV_OK);
    ASSERT_EQ(Orv_InputData(port, unit.data(), 100, &a, nullptr), ORV_OK);
    EXPECT_TRUE(waitFor([&] { return got.messageCount(ORV_MSG_FRAME_DROPPED) == 2; }));
    EXPECT_EQ(Orv_CloseStream(port), ORV_OK);
    std::lock_guard<std::mutex> lock(got.mutex);
    // Exactly two messages in all, so no decode error or first picture may come along with the
    // drops.
    ASSERT_EQ(got.messages.size(), 2u);
    // The running count covers both kinds together: one video and one audio frame make 2 in the
    // second message.
    EXPECT_EQ(got.messages[1].second, 2);  // dropped so far
}

}  // namespace
}  // namespace player_test
