// The frame assembly with the RTP stack's timing: the NAL units of one picture become one frame
// (grouped by RTP timestamp and marker bit, joined with start codes), carrying the picture's
// presentation time and key flag; lost packets drop what the decoder cannot use.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "live/frame_assembly.h"
#include "log_capture.h"

namespace {

using namespace rtsp_access;
using live_test::LogCapture;
using Bytes = std::vector<uint8_t>;

Bytes Nal(uint8_t header, std::size_t size = 20) {
    Bytes nal(size, 0x5C);
    nal[0] = header;
    if (size > 1) nal[1] = 0x88;  // first_mb_in_slice 0 / first_slice_segment_in_pic_flag
    if (size > 2) nal[2] = 0x80;
    return nal;
}

Bytes Join(const std::vector<Bytes>& nals) {
    Bytes out;
    for (std::size_t i = 0; i < nals.size(); ++i) {
        if (i > 0) out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), nals[i].begin(), nals[i].end());
    }
    return out;
}

// H.264 headers: nal_ref_idc 3 unless named otherwise.
const uint8_t kAud = 0x09, kSps = 0x67, kPps = 0x68, kSei = 0x06, kIdr = 0x65, kP = 0x41,
              kB = 0x01;  // a slice nothing refers to (nal_ref_idc 0)
// H.265 headers.
const uint8_t kVps = 0x40, kSps5 = 0x42, kPps5 = 0x44, kAud5 = 0x46, kPrefixSei5 = 0x4E,
              kIdr5 = 0x26, kCra5 = 0x2A, kTrail5 = 0x02;

struct Unit {
    uint8_t header;
    uint32_t timestamp;
    bool marker;
    bool lossBefore = false;
    std::size_t size = 20;
};

// A queue and the assembly that fills it, for one stream of the given codec.
class PictureAssemblyTest : public ::testing::Test {
  protected:
    void Restart(int codec) {
        assembly.reset();
        queue = std::make_unique<CDataQueue>();
        assembly = std::make_unique<FrameAssembly>(*queue);
        queue->SetVideoCodec(codec);
        assembly->SetVideoCodec(codec);
    }
    // One unit with its timing: the presentation time is a fixed epoch plus the RTP distance.
    void Feed(const Unit& u, int kind = kFrameKindVideo) {
        FeedBytes(Nal(u.header, u.size), u, kind);
    }
    // The same with the unit's bytes as given.
    void FeedBytes(const Bytes& data, const Unit& u, int kind = kFrameKindVideo) {
        FrameTiming timing;
        timing.rtpTimestamp = u.timestamp;
        timing.presentationUs = TimeOf(u.timestamp);
        timing.marker = u.marker;
        timing.lossBefore = u.lossBefore;
        FrameAssembly::TimedFrameCallback(kind, kind == kFrameKindVideo ? 96 : 8, data.data(),
                                          static_cast<int>(data.size()), &timing, assembly.get());
    }
    static int64_t TimeOf(uint32_t timestamp) {
        return 1000000000000LL + int64_t{timestamp} * 100 / 9;
    }
    // Every frame queued so far, oldest first.
    std::vector<std::unique_ptr<MediaFrame>> Queued() {
        std::vector<std::unique_ptr<MediaFrame>> out;
        for (auto f = queue->TakeOldest(); f; f = queue->TakeOldest()) out.push_back(std::move(f));
        return out;
    }

    std::unique_ptr<CDataQueue> queue;
    std::unique_ptr<FrameAssembly> assembly;
    void SetUp() override { Restart(96); }
};

Bytes BytesOf(const MediaFrame& frame) { return Bytes(frame.data, frame.data + frame.length); }

TEST_F(PictureAssemblyTest, UnitsOfOnePictureBecomeOneFrame) {
    struct Case {
        const char* name;
        int codec;
        std::vector<Unit> units;
        std::vector<std::vector<uint8_t>> pictures;  // the headers of each frame's units
    };
    const std::vector<Case> cases = {
        {"four slices, the marker ends the picture",
         96,
         {{kSps, 0, false}, {kPps, 0, false}, {kIdr, 0, false}, {kIdr, 0, false},
          {kIdr, 0, false}, {kIdr, 0, true}, {kP, 3600, false}, {kP, 3600, true}},
         {{kSps, kPps, kIdr, kIdr, kIdr, kIdr}, {kP, kP}}},
        {"delimiters and SEI go with the picture they precede",
         96,
         {{kAud, 0, false}, {kSps, 0, false}, {kPps, 0, false}, {kSei, 0, false}, {kIdr, 0, true},
          {kAud, 3600, false}, {kSei, 3600, false}, {kP, 3600, true}},
         {{kAud, kSps, kPps, kSei, kIdr}, {kAud, kSei, kP}}},
        {"no marker: a new timestamp ends the picture",
         96,
         {{kIdr, 0, false}, {kIdr, 0, false}, {kP, 3600, false}, {kP, 7200, false},
          {kP, 10800, true}},
         {{kIdr, kIdr}, {kP}, {kP}, {kP}}},
        {"one unit a picture gives the frames it always gave",
         96,
         {{kSps, 0, false}, {kPps, 0, false}, {kIdr, 0, true}, {kP, 3600, true}, {kP, 7200, true}},
         {{kSps, kPps, kIdr}, {kP}, {kP}}},
        {"H.265 slices with delimiter and SEI",
         150,
         {{kAud5, 0, false}, {kVps, 0, false}, {kSps5, 0, false}, {kPps5, 0, false},
          {kPrefixSei5, 0, false}, {kIdr5, 0, false}, {kIdr5, 0, true}, {kTrail5, 3600, false},
          {kTrail5, 3600, true}},
         {{kAud5, kVps, kSps5, kPps5, kPrefixSei5, kIdr5, kIdr5}, {kTrail5, kTrail5}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Restart(c.codec);
        for (const Unit& u : c.units) Feed(u);
        std::vector<std::unique_ptr<MediaFrame>> frames = Queued();
        ASSERT_EQ(frames.size(), c.pictures.size());
        std::size_t unit = 0;
        for (std::size_t i = 0; i < frames.size(); ++i) {
            std::vector<Bytes> nals;
            for (uint8_t h : c.pictures[i]) nals.push_back(Nal(h));
            EXPECT_EQ(BytesOf(*frames[i]), Join(nals)) << "picture " << i;
            EXPECT_EQ(frames[i]->presentationUs, TimeOf(c.units[unit].timestamp));
            EXPECT_EQ(frames[i]->kind, kFrameKindVideo);
            EXPECT_EQ(frames[i]->key, i == 0) << "picture " << i;
            unit += c.pictures[i].size();
        }
    }
}

TEST_F(PictureAssemblyTest, AudioGoesAtOnceWithItsOwnTime) {
        Feed({kIdr, 0, false});
    Feed({0xD5, 160, true}, kFrameKindAudio);
    Feed({kIdr, 0, true});
    auto frames = Queued();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0]->kind, kFrameKindAudio);
    EXPECT_EQ(frames[0]->audioCode, 8);
    EXPECT_EQ(frames[0]->presentationUs, TimeOf(160));
    EXPECT_EQ(frames[1]->kind, kFrameKindVideo);
    EXPECT_EQ(BytesOf(*frames[1]), Join({Nal(kIdr), Nal(kIdr)}));
}

TEST_F(PictureAssemblyTest, LossDropsWhatTheDecoderCannotUse) {
    struct Case {
        const char* name;
        std::vector<Unit> units;
        std::vector<uint32_t> delivered;  // timestamps of the pictures handed on
    };
    const std::vector<Case> cases = {
        {"a lost slice of a reference picture: dropped up to the next key frame",
         {{kIdr, 0, true}, {kP, 3600, false}, {kP, 3600, true, true}, {kP, 7200, true},
          {kSps, 10800, false}, {kIdr, 10800, true}, {kP, 14400, true}},
         {0, 10800, 14400}},
        {"a lost slice of a picture nothing refers to: that picture alone",
         {{kIdr, 0, true}, {kB, 3600, false}, {kB, 3600, true, true}, {kP, 7200, true}},
         {0, 7200}},
        {"whole pictures lost between two: up to the next key frame",
         {{kIdr, 0, true}, {kP, 7200, true, true}, {kP, 10800, true}, {kIdr, 14400, true}},
         {0, 14400}},
        {"the marked end of a picture lost: it and its followers",
         {{kIdr, 0, true}, {kP, 3600, false}, {kP, 7200, true, true}, {kIdr, 10800, true}},
         {0, 10800}},
        {"a key frame with a loss does not open the way",
         {{kIdr, 0, true}, {kP, 3600, true, true}, {kIdr, 7200, false}, {kIdr, 7200, true, true},
          {kP, 10800, true}, {kIdr, 14400, true}},
         {0, 14400}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Restart(96);
        LogCapture log;
        for (const Unit& u : c.units) Feed(u);
        std::vector<uint32_t> delivered;
        for (const auto& f : Queued())
            delivered.push_back(static_cast<uint32_t>((f->presentationUs - TimeOf(0)) * 9 / 100));
        EXPECT_EQ(delivered, c.delivered);
        EXPECT_EQ(assembly->PicturesDelivered(), c.delivered.size());
        EXPECT_GT(assembly->PicturesDropped(), 0u);
        // One line per gap, the throttle allowing (it keeps a place to one line a second).
        int gaps = 0;
        for (const Unit& u : c.units) gaps += u.lossBefore ? 1 : 0;
        EXPECT_GE(log.CountContaining("packets lost"), 1);
        EXPECT_LE(log.CountContaining("packets lost"), gaps);
    }
}

TEST_F(PictureAssemblyTest, KeyPictureOpensTheQueueGateEvenBehindADelimiter) {
        // Fill the queue so that the next frame is dropped and the gate closes.
    for (int i = 0; i < kDataQueueMaxFrames + 1; ++i) {
        Feed({kP, static_cast<uint32_t>(i * 3600), true});
    }
    ASSERT_TRUE(queue->WaitingForKeyFrame());
    Queued();
    Feed({kAud, 9000000, false});
    Feed({kP, 9000000, true});
    EXPECT_TRUE(Queued().empty()) << "a picture that is no key frame passed the closed gate";
    Feed({kAud, 9003600, false});
    Feed({kSps, 9003600, false});
    Feed({kIdr, 9003600, true});
    auto frames = Queued();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0]->data[0], kAud);
    EXPECT_TRUE(frames[0]->key);
}

TEST_F(PictureAssemblyTest, SteadyPicturesReuseTheQueuesFrames) {
        // Frames are handed back as the display does; after the first few no new block is made.
    std::vector<const uint8_t*> blocks;
    for (int i = 0; i < 40; ++i) {
        const uint32_t ts = static_cast<uint32_t>(i) * 3600;
        for (int s = 0; s < 4; ++s) Feed({i % 10 == 0 ? kIdr : kP, ts, s == 3, false, 900});
        auto frames = Queued();
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0]->length, 4 * 900 + 3 * 4);
        if (i >= 10) blocks.push_back(frames[0]->data);
        queue->Recycle(std::move(frames[0]));
    }
    std::sort(blocks.begin(), blocks.end());
    blocks.erase(std::unique(blocks.begin(), blocks.end()), blocks.end());
    EXPECT_LE(blocks.size(), kSpareFrames) << "pictures were built in new blocks";
}

// One outsized picture passes whole, but the frames made after it are not sized by it: a queue
// full of small pictures must not hold that much memory each.
TEST_F(PictureAssemblyTest, OneHugePictureDoesNotSizeTheFramesAfterIt) {
    constexpr std::size_t kHuge = 8u << 20;
    Feed({kIdr, 0, true});
    Feed({kP, 3600, true, false, kHuge});
    for (int i = 2; i < 6; ++i) Feed({kP, static_cast<uint32_t>(i) * 3600, true});
    auto frames = Queued();
    ASSERT_EQ(frames.size(), 6u);
    EXPECT_EQ(frames[1]->length, static_cast<int32_t>(kHuge));
    for (std::size_t i = 2; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i]->length, 20);
        EXPECT_LE(frames[i]->Capacity(), kSpareFrameBytes) << "frame " << i;
    }
}

// A new connection: the picture the last one left unfinished never reaches the queue, nor do the
// pictures that may refer to it.
TEST_F(PictureAssemblyTest, PictureLeftByAConnectionIsDropped) {
    Feed({kIdr, 0, true});
    Feed({kP, 3600, false});
    assembly->DropPicture();
    Feed({kP, 504000, true});
    Feed({kSps, 507600, false});
    Feed({kIdr, 507600, true});
    std::vector<uint32_t> delivered;
    for (const auto& f : Queued())
        delivered.push_back(static_cast<uint32_t>((f->presentationUs - TimeOf(0)) * 9 / 100));
    EXPECT_EQ(delivered, (std::vector<uint32_t>{0, 507600}));
    EXPECT_EQ(assembly->PicturesDropped(), 2u);
}

// The RTP stack writes each unit in pieces as its packets come, audio frames between the pieces
// of a video unit; a unit it abandons half-way (a lost fragment, a unit too large) is taken out
// of its picture again, and one that opened its picture leaves no picture behind.
TEST_F(PictureAssemblyTest, UnitsWrittenInPiecesJoinAndAbandonedOnesAreTakenOut) {
    auto timing = [](uint32_t timestamp) {
        FrameTiming t;
        t.rtpTimestamp = timestamp;
        t.presentationUs = TimeOf(timestamp);
        return t;
    };
    auto write = [&](int kind, uint32_t timestamp, const Bytes& unit, std::size_t pieces) {
        assembly->BeginFrame(kind, kind == kFrameKindVideo ? 96 : 8, timing(timestamp));
        const std::size_t step = (unit.size() + pieces - 1) / pieces;
        for (std::size_t at = 0; at < unit.size(); at += step)
            assembly->AppendFrame(kind, unit.data() + at, std::min(step, unit.size() - at));
    };
    const Bytes sps = Nal(kSps), idr = Nal(kIdr, 3000), p1 = Nal(kP, 900), p2 = Nal(kP, 700);
    const Bytes sound = Nal(0xD5, 160);
    write(kFrameKindVideo, 0, sps, 1);
    assembly->EndFrame(kFrameKindVideo, false);
    write(kFrameKindVideo, 0, Bytes(idr.begin(), idr.begin() + 1000), 2);
    write(kFrameKindAudio, 0, sound, 1);  // between two pieces of the IDR
    assembly->EndFrame(kFrameKindAudio, true);
    assembly->AppendFrame(kFrameKindVideo, idr.data() + 1000, idr.size() - 1000);
    assembly->EndFrame(kFrameKindVideo, true);
    // A unit of the next picture abandoned half-way, then the picture's other unit.
    write(kFrameKindVideo, 3600, p1, 3);
    assembly->AbandonFrame(kFrameKindVideo);
    write(kFrameKindVideo, 3600, p2, 2);
    assembly->EndFrame(kFrameKindVideo, true);
    // A picture with a unit abandoned after its first one.
    write(kFrameKindVideo, 7200, p1, 1);
    assembly->EndFrame(kFrameKindVideo, false);
    write(kFrameKindVideo, 7200, p2, 2);
    assembly->AbandonFrame(kFrameKindVideo);
    assembly->EndFrame(kFrameKindVideo, true);  // nothing open: changes nothing
    write(kFrameKindVideo, 7200, p2, 1);
    assembly->EndFrame(kFrameKindVideo, true);
    auto frames = Queued();
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[0]->kind, kFrameKindAudio);
    EXPECT_EQ(BytesOf(*frames[0]), sound);
    EXPECT_EQ(BytesOf(*frames[1]), Join({sps, idr}));
    EXPECT_TRUE(frames[1]->key);
    EXPECT_EQ(BytesOf(*frames[2]), p2);
    EXPECT_EQ(frames[2]->presentationUs, TimeOf(3600));
    EXPECT_EQ(BytesOf(*frames[3]), Join({p1, p2}));
    EXPECT_EQ(assembly->PicturesDropped(), 0u);
}

TEST_F(PictureAssemblyTest, H265CraIsAKeyPicture) {
    Restart(150);
    Feed({kCra5, 0, true});
    Feed({kTrail5, 3600, true});
    auto frames = Queued();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_TRUE(frames[0]->key);
    EXPECT_FALSE(frames[1]->key);
}

// An H.264 picture with a recovery point (an SEI before its slices) is one that decoding may
// start at: open-GOP and intra-refresh encoders send no IDR after the first. It ends the wait
// after a loss and is marked key, whether the SEI opens the picture or follows a delimiter.
TEST_F(PictureAssemblyTest, H264RecoveryPointIsAKeyPicture) {
    const Bytes openGop = {kSei, 0x06, 0x01, 0xC4, 0x80};         // recovery_frame_cnt 0
    const Bytes refresh = {kSei, 0x06, 0x02, 0x0C, 0xC4, 0x80};   // 24
    const Bytes userData = {kSei, 0x05, 0x02, 0xAA, 0xBB, 0x80};  // no recovery point
    const Bytes cut = {kSei, 0x06, 0x05, 0xC4, 0x80};             // its size past the end
    struct Case {
        const char* name;
        Bytes sei;
        bool delimiter;  // an AUD opens the picture
        bool key;
    };
    const std::vector<Case> cases = {
        {"an open GOP's I picture", openGop, false, true},
        {"an open GOP's I picture behind a delimiter", openGop, true, true},
        {"an intra refresh's recovery point", refresh, true, true},
        {"user data only", userData, true, false},
        {"a recovery point cut short", cut, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Restart(96);
        LogCapture log;
        Feed({kIdr, 0, true});
        Feed({kP, 7200, true, true});  // pictures lost before it: later ones wait for a key
        if (c.delimiter) Feed({kAud, 10800, false});
        FeedBytes(c.sei, {kSei, 10800, false});
        Feed({kP, 10800, true});
        Feed({kP, 14400, true});
        std::vector<uint32_t> delivered;
        std::vector<bool> keys;
        for (const auto& f : Queued()) {
            delivered.push_back(static_cast<uint32_t>((f->presentationUs - TimeOf(0)) * 9 / 100));
            keys.push_back(f->key);
        }
        if (c.key) {
            EXPECT_EQ(delivered, (std::vector<uint32_t>{0, 10800, 14400}));
            EXPECT_EQ(keys, (std::vector<bool>{true, true, false}));
        } else {
            EXPECT_EQ(delivered, (std::vector<uint32_t>{0}));
        }
    }
    // Behind a full queue's closed gate, the recovery point is the picture that passes.
    Restart(96);
    for (int i = 0; i < kDataQueueMaxFrames + 1; ++i)
        Feed({kP, static_cast<uint32_t>(i * 3600), true});
    ASSERT_TRUE(queue->WaitingForKeyFrame());
    Queued();
    Feed({kAud, 9000000, false});
    FeedBytes(userData, {kSei, 9000000, false});
    Feed({kP, 9000000, true});
    EXPECT_TRUE(Queued().empty());
    Feed({kAud, 9003600, false});
    FeedBytes(openGop, {kSei, 9003600, false});
    Feed({kP, 9003600, true});
    EXPECT_EQ(Queued().size(), 1u);
}

}  // namespace
