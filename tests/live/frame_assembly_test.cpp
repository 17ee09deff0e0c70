/*
 * Feeds hand-built NAL units and audio blocks to FrameAssembly through its static callback and
 * compares the frames that reach a CDataQueue byte for byte. The fixture owns the queue and an
 * assembly bound to it; a test selects the codec, feeds units and then drains the queue. With
 * codec 96 an SPS below 1000 bytes opens a merge, with codec 150 a VPS does. Later units are then
 * held back and joined with four-byte start codes until a key frame or a unit of 1000 bytes closes
 * the merge, which gives one frame.
 */
#include "live/frame_assembly.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log_capture.h"

namespace {

using namespace rtsp_access;
using live_test::LogCapture;
using Bytes = std::vector<uint8_t>;

// A NAL unit of `size` bytes whose first byte is `header`.
Bytes Nal(uint8_t header, std::size_t size = 20, uint8_t fill = 0x5C) {
    // `size` must be at least 1, because the header overwrites the first byte of the filled unit.
    Bytes nal(size, fill);
    nal[0] = header;
    return nal;
}

// The start code goes between units and not before the first, so units of 12, 5 and 900 bytes give
// 12 + 4 + 5 + 4 + 900 = 925 bytes.
Bytes Join(const std::vector<Bytes>& nals) {
    Bytes out;
    for (std::size_t i = 0; i < nals.size(); ++i) {
        if (i > 0) out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), nals[i].begin(), nals[i].end());
    }
    return out;
}

class FrameAssemblyTest : public ::testing::Test {
  protected:
    void Feed(const Bytes& data, int kind = kFrameKindVideo, int payloadType = 96) {
        FrameAssembly::FrameCallback(kind, payloadType, data.data(), static_cast<int>(data.size()),
                                     &assembly);
    }
    // Takes frames until the queue gives none, so the result is oldest first and the queue is left
    // empty for the next step of a test.
    std::vector<std::unique_ptr<MediaFrame>> Drain() {
        std::vector<std::unique_ptr<MediaFrame>> frames;
        while (auto frame = queue.TakeOldest()) frames.push_back(std::move(frame));
        return frames;
    }
    // Copies by `length`, not by Capacity(), which can be larger than the frame.
    static Bytes Data(const MediaFrame& frame) {
        return Bytes(frame.data, frame.data + frame.length);
    }

    // Declared before the assembly, which is built on it; members are destroyed in reverse order,
    // so the queue also outlives the assembly.
    CDataQueue queue;
    FrameAssembly assembly{queue};
};

// H.264 keeps the unit type in the low five bits: 0x67 is type 7, 0x68 type 8, 0x65 type 5, 0x41
// type 1 and 0x06 type 6.
const uint8_t kSps = 0x67, kPps = 0x68, kIdr = 0x65, kSlice = 0x41, kSei = 0x06;
// H.265 keeps the type in the six bits above the lowest one: 0x40 >> 1 = 32, then 33, 34, 19, 20
// and 1 in the order given here.
const uint8_t kVps = 0x40, kSps5 = 0x42, kPps5 = 0x44, kIdrRadl = 0x26, kIdrNlp = 0x28,
              kTrail = 0x02;

TEST_F(FrameAssemblyTest, H264ParameterSetsAreMergedWithTheKeyFrame) {
    assembly.SetVideoCodec(96);
    assembly.SetFrameRate(25);
    const Bytes sps = Nal(kSps, 12), pps = Nal(kPps, 5), idr = Nal(kIdr, 900);
    Feed(sps);
    Feed(pps);
    EXPECT_TRUE(queue.IsEmpty());
    Feed(idr);
    Feed(Nal(kSlice, 300));
    auto frames = Drain();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(Data(*frames[0]), Join({sps, pps, idr}));
    EXPECT_EQ(frames[0]->data[0], kSps);
    EXPECT_EQ(frames[0]->kind, kFrameKindVideo);
    EXPECT_EQ(frames[0]->videoCode, 96);
    EXPECT_EQ(frames[0]->audioCode, 0);
    EXPECT_EQ(frames[0]->frameRate, 25);
    EXPECT_EQ(frames[0]->complete, 1);
    // The frame is 925 bytes long, no multiple of 8, so here the capacity must differ from the
    // length.
    EXPECT_EQ(frames[0]->Capacity() % 8, 0u);
    EXPECT_EQ(Data(*frames[1]), Nal(kSlice, 300));
    EXPECT_FALSE(assembly.Merging());
}

TEST_F(FrameAssemblyTest, H265ParameterSetsAreMergedWithEitherIdrType) {
    assembly.SetVideoCodec(150);
    // Both passes use the same assembly, so the second also needs the first key frame to have
    // closed its merge.
    for (uint8_t idrType : {kIdrRadl, kIdrNlp}) {
        SCOPED_TRACE(idrType);
        const Bytes vps = Nal(kVps, 24), sps = Nal(kSps5, 40), pps = Nal(kPps5, 7),
                    idr = Nal(idrType, 5000);
        Feed(vps);
        Feed(sps);
        Feed(pps);
        EXPECT_TRUE(queue.IsEmpty());
        Feed(idr);
        auto frames = Drain();
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(Data(*frames[0]), Join({vps, sps, pps, idr}));
        EXPECT_EQ(frames[0]->data[0], kVps);
        EXPECT_EQ(frames[0]->frameRate, 30);  // no frame rate given
    }
}

TEST_F(FrameAssemblyTest, H265MergeWritesOneLinePerAppendedUnit) {
    LogCapture log;
    assembly.SetVideoCodec(150);
    Feed(Nal(kVps, 24));
    Feed(Nal(kSps5, 40));
    // The line gives the length of the appended unit alone, not the total, and the decoded type:
    // 0x42 >> 1 = 33.
    EXPECT_EQ(log.Count("Merge buff len:40, type:33\n"), 1);
    log.Restart();  // the next line comes from the same place within the second
    Feed(Nal(kPps5, 7));
    EXPECT_EQ(log.Count("Merge buff len:7, type:34\n"), 1);
    EXPECT_EQ(log.CountContaining("Merge buff len"), 1);
}

TEST_F(FrameAssemblyTest, UnitsAloneWhenNotMerging) {
    struct Case {
        int codec;
        uint8_t header;
    };
    // A lone key frame, slices, and parameter sets of other codecs' numbering.
    const Case cases[] = {{96, kIdr},      {96, kSlice},  {96, kPps},   {96, kSei},
                          {150, kIdrRadl}, {150, kTrail}, {150, kSps5}, {150, kSps},
                          {98, kSps},      {0, kVps},     {98, kVps}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.codec) + " " + std::to_string(c.header));
        assembly.SetVideoCodec(c.codec);
        const Bytes nal = Nal(c.header, 33);
        // The payload type stays 96 while the codec changes, so whether a merge starts must follow
        // SetVideoCodec and not this argument.
        Feed(nal, kFrameKindVideo, 96);
        auto frames = Drain();
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(Data(*frames[0]), nal);
        EXPECT_FALSE(assembly.Merging());
    }
}

TEST_F(FrameAssemblyTest, ThousandByteRule) {
    for (int codec : {96, 150}) {
        SCOPED_TRACE(codec);
        assembly.SetVideoCodec(codec);
        const uint8_t first = codec == 96 ? kSps : kVps;
        // Under both codecs `second` is a parameter set and no key frame, so only its size can
        // close the merge below.
        const uint8_t second = codec == 96 ? kPps : kSps5;
        // A parameter set of 1000 bytes does not start a merge.
        Feed(Nal(first, 1000));
        EXPECT_FALSE(assembly.Merging());
        ASSERT_EQ(Drain().size(), 1u);
        // One of 999 does; a 1000-byte unit of any type closes it.
        const Bytes ps = Nal(first, 999), big = Nal(second, 1000);
        Feed(ps);
        EXPECT_TRUE(assembly.Merging());
        Feed(big);
        auto frames = Drain();
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(Data(*frames[0]), Join({ps, big}));
        EXPECT_FALSE(assembly.Merging());
    }
}

TEST_F(FrameAssemblyTest, SliceWhileMergingIsAppended) {
    // The slice is neither a key frame nor 1000 bytes long, so it stays in the merge: 20 + 4 + 400
    // + 4 + 10 + 4 + 30 = 472 bytes in one frame.
    assembly.SetVideoCodec(96);
    const Bytes sps = Nal(kSps), slice = Nal(kSlice, 400), sps2 = Nal(kSps, 10),
                idr = Nal(kIdr, 30);
    Feed(sps);
    Feed(slice);
    Feed(sps2);  // a second SPS while merging is appended as well
    EXPECT_TRUE(queue.IsEmpty());
    Feed(idr);
    auto frames = Drain();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(Data(*frames[0]), Join({sps, slice, sps2, idr}));
}

TEST_F(FrameAssemblyTest, AudioBetweenParameterSetsAndKeyFrameGoesAtOnce) {
    assembly.SetVideoCodec(96);
    const Bytes sps = Nal(kSps), pps = Nal(kPps), idr = Nal(kIdr, 50);
    const Bytes audio = Nal(0x67, 160, 0xD5);  // audio that starts like an SPS
    Feed(sps);
    // The kind decides before the first byte is looked at: this block leaves at once, and the open
    // merge is neither closed nor added to.
    Feed(audio, kFrameKindAudio, 8);
    auto frames = Drain();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0]->kind, kFrameKindAudio);
    EXPECT_EQ(frames[0]->audioCode, 8);
    EXPECT_EQ(frames[0]->videoCode, 0);
    EXPECT_EQ(frames[0]->frameRate, 0);
    EXPECT_EQ(frames[0]->complete, 0);
    EXPECT_EQ(Data(*frames[0]), audio);
    EXPECT_TRUE(assembly.Merging());
    Feed(pps);
    Feed(idr);
    frames = Drain();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(Data(*frames[0]), Join({sps, pps, idr}));
}

TEST_F(FrameAssemblyTest, MergeBufferOverflowDropsTheUnit) {
    struct Case {
        int codec;
        uint8_t first, next;
        const char* prefix;
    };
    for (const Case& c : {Case{96, kSps, kPps, "h264"}, Case{150, kVps, kSps5, "h265"}}) {
        SCOPED_TRACE(c.codec);
        LogCapture log;
        assembly.SetVideoCodec(c.codec);
        // 999 + 4 three times: 3009 bytes used.
        Feed(Nal(c.first, 999));
        Feed(Nal(c.next, 999));
        Feed(Nal(c.next, 999));
        // The buffer holds a start code after each unit, ready for the next one: 3 * (999 + 4) =
        // 3009.
        ASSERT_EQ(assembly.MergeLength(), 3009u);
        Feed(Nal(c.next, 983));  // 3009 + 4 + 983 = 3996: fits
        ASSERT_EQ(assembly.MergeLength(), 3996u);
        Feed(Nal(c.next, 97));  // 3996 + 4 + 97 = 4097: dropped
        EXPECT_EQ(log.Count(std::string(c.prefix) + " Merge buff over:3996, dlen:97\n"), 1);
        log.Restart();
        // A total of exactly 4096 is refused too, so the bound is exclusive. The length in the
        // message stays 3996 because the unit dropped before left the buffer as it was.
        Feed(Nal(c.next, 96));  // 3996 + 4 + 96 = 4096: dropped
        EXPECT_EQ(log.Count(std::string(c.prefix) + " Merge buff over:3996, dlen:96\n"), 1);
        Feed(Nal(c.next, 95));  // 4095: appended, the buffer is full but for one byte
        EXPECT_EQ(assembly.MergeLength(), 4095u);
        EXPECT_TRUE(queue.IsEmpty());
        EXPECT_TRUE(assembly.Merging());  // merging goes on
        Feed(Nal(c.codec == 96 ? kIdr : kIdrRadl, 60));
        auto frames = Drain();
        ASSERT_EQ(frames.size(), 1u);
        // The 4095 bytes already end with a start code, so the key frame adds just its own 60. The
        // finished frame of 4155 bytes may exceed the merge buffer's limit.
        EXPECT_EQ(frames[0]->length, 4095 + 60);
    }
}

TEST_F(FrameAssemblyTest, EmptyDeliveriesAndMissingOwnerAreIgnored) {
    assembly.SetVideoCodec(96);
    const uint8_t byte = kIdr;
    // The pointer is valid in these calls, so the first two test the length alone and the third
    // the missing owner alone.
    FrameAssembly::FrameCallback(0, 96, &byte, 0, &assembly);
    FrameAssembly::FrameCallback(0, 96, &byte, -5, &assembly);
    FrameAssembly::FrameCallback(0, 96, &byte, 1, nullptr);
    EXPECT_TRUE(queue.IsEmpty());
}

TEST_F(FrameAssemblyTest, MergedH264KeyFrameReopensTheQueueAfterADrop) {
    assembly.SetVideoCodec(96);
    // The queue judges key frames by its own codec setting, apart from the assembly's.
    queue.SetVideoCodec(96);
    for (int i = 0; i < 501; ++i) Feed(Nal(kSlice, 40));
    ASSERT_TRUE(queue.WaitingForKeyFrame());
    // Emptying the queue does not lift the wait for a key frame, as the slice fed next shows.
    Drain();
    Feed(Nal(kSlice, 40));  // 0x41: dropped by the gate
    EXPECT_TRUE(queue.IsEmpty());
    // The gate sees the merged frame, whose first byte is that of the SPS, so this header has to
    // count as a key frame start.
    Feed(Nal(kSps));
    Feed(Nal(kPps));
    Feed(Nal(kIdr, 80));
    Feed(Nal(kSlice, 40));
    auto frames = Drain();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0]->data[0], kSps);
    EXPECT_EQ(frames[1]->data[0], kSlice);
}

}  // namespace
