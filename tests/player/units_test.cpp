// The player's building blocks on their own: pace arithmetic, the input queue's bounds, Annex B
// parsing and G.711 against FFmpeg's own tables.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "clip_util.h"
#include "player/codec/annexb.h"
#include "player/frame_queue.h"
#include "player/codec/g711.h"
#include "player/pacer.h"
#include "player/picture_assembler.h"

namespace player_test {
namespace {

// Drives the pacing, queueing, parsing, assembling and G.711 code directly, without opening a
// stream. Clock values are plain arguments in milliseconds, so the pacing tests need no sleep and
// can expect exact deadlines: ready() asks whether a picture is due, and shown() records the one
// that later deadlines are measured from. Assembler tests push small handmade frames and collect
// what the sink receives, where the order of pushes decides what is held back. Elsewhere the
// references are the test clips and FFmpeg's decoders.
struct SpeedCase {
    int code;
    int64_t intervalMs;  // wall time between two pictures 40 ms apart
};

class PacerSpeed : public ::testing::TestWithParam<SpeedCase> {};

// At double speed the picture 40 ms after the first is due at 500 + 40 / 2 = 520: refused at 519,
// released at 520. The deadline itself counts as due.
TEST_P(PacerSpeed, SpacesPicturesByTheirTimesOverTheSpeed) {
    mirelo::Pacer pacer;
    ASSERT_TRUE(pacer.setSpeed(GetParam().code, 0));
    int64_t deadline = 0;
    ASSERT_TRUE(pacer.ready(1000, 500, deadline));  // the first picture at once
    pacer.shown(1000, 500);
    EXPECT_FALSE(pacer.ready(1040, 500, deadline));
    EXPECT_EQ(deadline, 500 + GetParam().intervalMs);
    EXPECT_FALSE(pacer.ready(1040, deadline - 1, deadline));
    EXPECT_TRUE(pacer.ready(1040, deadline, deadline));
}

// Intervals are whole milliseconds rounded down: 40 / 16 is 2.5 and gives 2. The slow codes
// multiply instead, up to 40 * 16 = 640.
INSTANTIATE_TEST_SUITE_P(Codes, PacerSpeed,
                         ::testing::Values(SpeedCase{ORV_SPEED_1X, 40}, SpeedCase{ORV_SPEED_2X, 20},
                                           SpeedCase{ORV_SPEED_4X, 10}, SpeedCase{ORV_SPEED_8X, 5},
                                           SpeedCase{ORV_SPEED_16X, 2},
                                           SpeedCase{ORV_SPEED_1_2, 80},
                                           SpeedCase{ORV_SPEED_1_4, 160},
                                           SpeedCase{ORV_SPEED_1_8, 320},
                                           SpeedCase{ORV_SPEED_1_16, 640}),
                         [](const ::testing::TestParamInfo<SpeedCase>& info) {
                             return "code" + std::to_string(info.param.code);
                         });

TEST(Pacer, RefusesUnknownSpeedCodes) {
    mirelo::Pacer pacer;
    for (int code : {5, 6, 100, 251, 256, -1}) EXPECT_FALSE(pacer.setSpeed(code, 0)) << code;
}

TEST(Pacer, PauseHoldsAndStepsReleaseOneAtATime) {
    mirelo::Pacer pacer;
    int64_t deadline = 0;
    pacer.shown(0, 0);
    pacer.setPaused(true, 10);
    // By its time this picture was due at 40 and the clock is far beyond that, so the pause alone
    // holds it back.
    EXPECT_FALSE(pacer.ready(40, 100000, deadline));
    // -1 means that no moment will make the picture due: it takes a step or the end of the pause,
    // not a timed wait.
    EXPECT_EQ(deadline, -1);
    pacer.addStep();
    EXPECT_TRUE(pacer.ready(40, 100000, deadline));
    // Showing the picture uses up the step, which is why the next one is refused although its time
    // has long passed.
    pacer.shown(40, 100000);
    EXPECT_FALSE(pacer.ready(80, 100000, deadline));
    // Going on re-bases at the last picture: the next one is due one interval later.
    pacer.setPaused(false, 200000);
    // The picture at 80 comes 40 after the last one shown, so it is due at 200000 + 40. Measured
    // from when that picture was really shown, at 100000, it would be overdue and go out at once.
    EXPECT_FALSE(pacer.ready(80, 200000, deadline));
    EXPECT_EQ(deadline, 200040);
}

TEST(Pacer, SpeedChangeRebasesAtTheLastPicture) {
    mirelo::Pacer pacer;
    int64_t deadline = 0;
    for (int64_t t = 0; t <= 3600; t += 40) {  // beyond the jump limit, pictures 40 ms apart
        ASSERT_TRUE(pacer.ready(t, t, deadline)) << t;
        pacer.shown(t, t);
    }
    // The new speed counts from the last picture: 3600 + 40 / 2 = 3620. Applied from the start it
    // would give 3640 / 2 = 1820, already past, and pictures would rush out until they caught up.
    ASSERT_TRUE(pacer.setSpeed(ORV_SPEED_2X, 3600));
    EXPECT_FALSE(pacer.ready(3640, 3600, deadline));
    EXPECT_EQ(deadline, 3620);
    EXPECT_TRUE(pacer.ready(3640, 3620, deadline));
}

TEST(Pacer, TimeJumpIsShownAtOnce) {
    mirelo::Pacer pacer;
    int64_t deadline = 0;
    pacer.shown(0, 0);
    // Paced by its time, this picture would wait a minute. It goes out at once and becomes the new
    // base, so the one 40 ms later is due at 1 + 40 = 41.
    EXPECT_TRUE(pacer.ready(60000, 1, deadline));  // a seek forward
    pacer.shown(60000, 1);
    EXPECT_FALSE(pacer.ready(60040, 1, deadline));
    EXPECT_EQ(deadline, 41);
}

TEST(FrameQueue, RefusesBeyondFramesOrBytesButTakesOneFrameWhenEmpty) {
    OrvStreamInfo info{};
    Bytes small(10), big(100);
    // Three frames of 10 bytes stay far below 1000 bytes, so the frame limit is what refuses the
    // fourth. Popping one makes room again.
    mirelo::FrameQueue byFrames(3, 1000);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(byFrames.push(info, small.data(), small.size()));
    EXPECT_FALSE(byFrames.push(info, small.data(), small.size()));
    ASSERT_TRUE(byFrames.pop().has_value());
    EXPECT_TRUE(byFrames.push(info, small.data(), small.size()));

    // Here the byte limit decides: a second frame would make 200 bytes where 150 are allowed.
    mirelo::FrameQueue byBytes(100, 150);
    EXPECT_TRUE(byBytes.push(info, big.data(), big.size()));
    EXPECT_FALSE(byBytes.push(info, big.data(), big.size()));
    // The counts show that a refused frame leaves nothing behind in the queue.
    size_t frames = 0, bytes = 0, video = 0;
    byBytes.counts(frames, bytes, video);
    EXPECT_EQ(frames, 1u);
    EXPECT_EQ(bytes, 100u);
    byBytes.clear();
    // 1000 bytes exceed the limit of 150, yet an empty queue takes them. Otherwise a frame larger
    // than the limit could never get through, however often it was sent again.
    Bytes huge(1000);
    EXPECT_TRUE(byBytes.push(info, huge.data(), huge.size()));  // alone it is taken
    auto frame = byBytes.pop();
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->bytes, huge);
}

TEST(AnnexB, KeyFramesAndParameterSetsOfTheClips) {
    for (bool hevc : {false, true}) {
        auto units = splitAccessUnits(
            readFile(clipPath(hevc ? "h265_640x360.h265" : "h264_640x360.h264")), hevc);
        // Must hold before units[0] and units[1] are used below.
        ASSERT_EQ(units.size(), 250u);
        auto codec = hevc ? mirelo::VideoCodec::H265 : mirelo::VideoCodec::H264;
        int keys = 0;
        for (const Bytes& u : units) keys += mirelo::isKeyFrame(codec, u.data(), u.size()) ? 1 : 0;
        EXPECT_EQ(keys, 10) << hevc;
        // The first unit carries parameter sets and the second none, for which the result is
        // empty.
        EXPECT_FALSE(mirelo::parameterSets(codec, units[0].data(), units[0].size()).empty());
        EXPECT_TRUE(mirelo::parameterSets(codec, units[1].data(), units[1].size()).empty());
        // 360 is no multiple of 16, so H.264 codes 368 lines and crops 8 of them: the probe has to
        // give the cropped height.
        auto size = mirelo::probePictureSize(codec, units[0].data(), units[0].size());
        EXPECT_EQ(size.width, 640);
        EXPECT_EQ(size.height, 360);
    }
}

TEST(AnnexB, MergedFrameWithoutLeadingStartCodeSplitsIntoItsUnits) {
    // The low five bits of an H.264 NAL header are its type: 0x67 is a sequence parameter set,
    // 0x68 a picture parameter set and 0x65 an IDR slice. The first one has no start code in
    // front.
    const Bytes merged = {0x67, 0x42, 0x00, 0x00, 0x00, 0x01, 0x68, 0xce,
                          0x00, 0x00, 0x00, 0x01, 0x65, 0x88, 0x84};
    auto nals = mirelo::splitNalUnits(merged.data(), merged.size());
    ASSERT_EQ(nals.size(), 3u);
    // Two bytes, 0x67 and 0x42: the zeros after them belong to the next start code and not to this
    // unit.
    EXPECT_EQ(nals[0].size, 2u);
    EXPECT_EQ(nals[1].data[0], 0x68);
    EXPECT_EQ(nals[2].data[0], 0x65);
    EXPECT_EQ(nals[2].size, 3u);
    EXPECT_TRUE(mirelo::isKeyFrame(mirelo::VideoCodec::H264, merged.data(), merged.size()));
}

// An H.264 access unit with a recovery point (SEI payload type 6) is one decoding may start at,
// whether its picture is an I picture (open GOP) or a P picture of an intra refresh; other SEI
// messages make no key frame.
TEST(AnnexB, RecoveryPointSeiMakesAKeyFrame) {
    struct Case {
        const char* name;
        Bytes unit;
        int distance;  // pictures until they are whole; -1: no key frame
    };
    // The distance is an Exp-Golomb number at the start of the SEI payload. 0xC4 begins with a 1
    // bit, which is 0; 0x0C 0xC4 begins with 0000 11001, which is 25 - 1 = 24. An IDR picture is
    // whole by itself, so it gives 0 whatever its SEI says. The last case announces five payload
    // bytes but has two before the next start code, so it does not count.
    const std::vector<Case> cases = {
        {"open GOP", {0, 0, 0, 1, 0x09, 0x10, 0, 0, 1, 0x06, 0x06, 0x01, 0xC4, 0x80, 0, 0, 1, 0x41,
                      0x88, 0x84}, 0},
        {"intra refresh, no delimiter", {0, 0, 0, 1, 0x06, 0x06, 0x02, 0x0C, 0xC4, 0x80, 0, 0, 1,
                                         0x41, 0x9A, 0x84}, 24},
        {"an IDR with an intra refresh's SEI", {0, 0, 0, 1, 0x06, 0x06, 0x02, 0x0C, 0xC4, 0x80, 0,
                                                0, 1, 0x65, 0x88, 0x84}, 0},
        {"user data", {0, 0, 0, 1, 0x06, 0x05, 0x02, 0xAA, 0xBB, 0x80, 0, 0, 1, 0x41, 0x88, 0x84},
         -1},
        {"a recovery point cut short", {0, 0, 0, 1, 0x06, 0x06, 0x05, 0xC4, 0x80, 0, 0, 1, 0x41,
                                        0x88, 0x84}, -1},
    };
    for (const Case& c : cases) {
        const auto h264 = mirelo::VideoCodec::H264;
        // The two functions must agree: a unit is a key frame exactly when its distance is 0 or
        // more.
        EXPECT_EQ(mirelo::isKeyFrame(h264, c.unit.data(), c.unit.size()), c.distance >= 0)
            << c.name;
        EXPECT_EQ(mirelo::recoveryDistance(h264, c.unit.data(), c.unit.size()), c.distance)
            << c.name;
        // H.265 has random-access picture types of its own: SEI bytes of H.264 mean nothing there.
        EXPECT_FALSE(mirelo::isKeyFrame(mirelo::VideoCodec::H265, c.unit.data(), c.unit.size()));
    }
}

// H.264 frames for the assembler: a slice NAL unit (type 1 or 5) that begins a picture or not.
mirelo::InputFrame slice(int type, bool first, uint8_t tag) {
    mirelo::InputFrame f;
    // The byte after the header starts with the slice's first macroblock number: 0x88 has its top
    // bit set, which codes 0 and begins a picture, while 0x08 codes a later macroblock and
    // continues one. The tag serves to tell frames apart.
    f.bytes = {
        0,  0, 0, 1, static_cast<uint8_t>(0x60 | type), static_cast<uint8_t>(first ? 0x88 : 0x08),
        tag};
    return f;
}
// Holds no slice, so it is no picture by itself and has to go out with the slices that follow it.
mirelo::InputFrame parameterSetsFrame() {
    mirelo::InputFrame f;
    f.bytes = {0, 0, 0, 1, 0x67, 0x42, 0x00, 0x0a, 0, 0, 0, 1, 0x68, 0xce};
    return f;
}

struct Assembled {
    std::vector<Bytes> units;
    // The sink keeps a pointer to this object, which must outlive it. The bytes are copied, so the
    // collected units stay valid after the push.
    mirelo::PictureAssembler::Sink sink() {
        return [this](const mirelo::InputFrame& u) { units.push_back(u.bytes); };
    }
};

TEST(PictureAssembler, WholePicturesPassStraightThroughAfterTheFirst) {
    mirelo::PictureAssembler assembler;
    Assembled out;
    const auto codec = mirelo::VideoCodec::H264;
    assembler.push(codec, slice(5, true, 1), out.sink());
    EXPECT_TRUE(out.units.empty());  // the first waits for the next frame's verdict
    EXPECT_TRUE(assembler.waitingForVerdict());
    // This frame begins a picture of its own, which proves that the one before was complete. From
    // then on frames are taken as whole pictures, and this one does not wait.
    assembler.push(codec, slice(1, true, 2), out.sink());
    ASSERT_EQ(out.units.size(), 2u);  // whole: the first out, and the second at once
    assembler.push(codec, slice(1, true, 3), out.sink());
    EXPECT_EQ(out.units.size(), 3u);
    EXPECT_EQ(out.units[2], slice(1, true, 3).bytes);
}

TEST(PictureAssembler, SplitPicturesAreJoinedUntilTheNextBegins) {
    mirelo::PictureAssembler assembler;
    Assembled out;
    const auto codec = mirelo::VideoCodec::H264;
    assembler.push(codec, parameterSetsFrame(), out.sink());
    assembler.push(codec, slice(5, true, 1), out.sink());
    assembler.push(codec, slice(5, false, 2), out.sink());
    assembler.push(codec, slice(5, false, 3), out.sink());
    EXPECT_TRUE(out.units.empty());
    // The start of the next picture is what ends the joined one. One unit comes out, not two,
    // because after a split the new picture is held back as well.
    assembler.push(codec, slice(1, true, 4), out.sink());
    ASSERT_EQ(out.units.size(), 1u);
    // The joined unit keeps the order of arrival: 14 bytes of parameter sets and three slices of 7
    // make 35 bytes.
    Bytes expected = parameterSetsFrame().bytes;
    for (uint8_t tag : {1, 2, 3}) {
        Bytes part = slice(5, tag == 1, tag).bytes;
        expected.insert(expected.end(), part.begin(), part.end());
    }
    EXPECT_EQ(out.units[0], expected);
    assembler.push(codec, slice(1, false, 5), out.sink());
    // No later frame will end the last picture, so flush has to give it out: two slices of 7
    // bytes, joined.
    assembler.flush(out.sink());
    ASSERT_EQ(out.units.size(), 2u);
    EXPECT_EQ(out.units[1].size(), 2 * slice(1, true, 4).bytes.size());
}

TEST(PictureAssembler, LeavesSplittingWhenPicturesComeWholeAgain) {
    mirelo::PictureAssembler assembler;
    Assembled out;
    const auto codec = mirelo::VideoCodec::H264;
    assembler.push(codec, slice(5, true, 1), out.sink());
    assembler.push(codec, slice(5, false, 2), out.sink());  // split
    // Twenty frames that each begin a picture follow the split one. How many it takes to leave
    // splitting is left open, as long as nothing is held at the end.
    for (uint8_t i = 0; i < 20; ++i) assembler.push(codec, slice(1, true, i), out.sink());
    // 20 whole pictures and the split one make 21. Should more come out than went in, the unsigned
    // difference wraps to a huge number and still fails the check.
    const size_t held = 20 + 1 - out.units.size();  // pictures not given out yet
    EXPECT_EQ(held, 0u);                            // whole again: nothing waits any more
}

TEST(PictureAssembler, FirstPictureGoesOutWhenInputIdles) {
    mirelo::PictureAssembler assembler;
    Assembled out;
    const auto codec = mirelo::VideoCodec::H265;
    mirelo::InputFrame idr;
    idr.bytes = {0, 0, 0, 1, 0x26, 0x01, 0x80, 0x11};  // IDR_W_RADL, first slice segment
    assembler.push(codec, idr, out.sink());
    EXPECT_TRUE(out.units.empty());
    // The first picture waits for a next frame that may be long in coming. idle() lets it out
    // without one, so a sender that pauses after a single picture still gets it through.
    assembler.idle(out.sink());
    ASSERT_EQ(out.units.size(), 1u);
    EXPECT_EQ(out.units[0], idr.bytes);
}

// Our A-law and mu-law tables against FFmpeg's decoders, and A-law encoding round trips.
TEST(G711, MatchesFfmpegAndRoundTrips) {
    for (AVCodecID id : {AV_CODEC_ID_PCM_ALAW, AV_CODEC_ID_PCM_MULAW}) {
        const AVCodec* codec = avcodec_find_decoder(id);
        AVCodecContext* c = avcodec_alloc_context3(codec);
        // Raw G.711 has no header to tell the rate or the channels, so both are set before the
        // decoder is opened.
        c->sample_rate = 8000;
        av_channel_layout_default(&c->ch_layout, 1);
        ASSERT_EQ(avcodec_open2(c, codec, nullptr), 0);
        AVPacket* p = av_packet_alloc();
        // One byte is one sample, so a single packet with the values 0 to 255 covers the whole
        // code table.
        av_new_packet(p, 256);
        for (int i = 0; i < 256; ++i) p->data[i] = static_cast<uint8_t>(i);
        AVFrame* f = av_frame_alloc();
        ASSERT_EQ(avcodec_send_packet(c, p), 0);
        ASSERT_EQ(avcodec_receive_frame(c, f), 0);
        const auto* s = reinterpret_cast<const int16_t*>(f->data[0]);
        for (int i = 0; i < 256; ++i) {
            int16_t ours = id == AV_CODEC_ID_PCM_ALAW
                               ? mirelo::alawToLinear(static_cast<uint8_t>(i))
                               : mirelo::mulawToLinear(static_cast<uint8_t>(i));
            EXPECT_EQ(ours, s[i]) << "code " << i;
        }
        av_frame_free(&f);
        av_packet_free(&p);
        avcodec_free_context(&c);
    }
    // The counter is an int because a 16-bit one could not pass 32767 to end the loop.
    for (int x = -32768; x <= 32767; x += 7) {
        int back = mirelo::alawToLinear(mirelo::linearToAlaw(static_cast<int16_t>(x)));
        // A-law steps grow with the level, and so does the error allowed: 16 near silence, 16 +
        // 32000 / 16 = 2016 at 32000.
        EXPECT_LE(std::abs(back - x), 16 + std::abs(x) / 16) << x;
    }
}

}  // namespace
}  // namespace player_test
