// A sink the RTP source writes frames into piece by piece: what becomes of a frame half written
// when the sink stops or the stream ends, and of frames that waited before the sink came.
#include <gtest/gtest.h>

#include <vector>

#include "collecting_sink.h"
#include "rtp_test_util.h"
#include "rtsp/rtp_source.h"

using namespace rtsp_test;

namespace {

struct Written {
    rtsp::EventLoop loop;
    rtsp::Environment env{loop};
    rtsp::RtpSource source{env, 96, 90000, "H264", ""};
    CollectingSink sink{env, 2048000, CollectingSink::Mode::kWritten};
    uint16_t seq = 1;
    void feed(uint32_t timestamp, bool marker, const Bytes& payload) {
        Bytes p = RtpPacket(seq++, timestamp, marker, payload);
        source.handleRtpPacket(p.data(), p.size(), p.data());
    }
};

TEST(WrittenFrames, AFrameHalfWrittenIsAbandonedWhenTheSinkStopsOrTheStreamEnds) {
    const Bytes idr = Nal({0x65}, 3000, 1), slice = Nal({0x41}, 80, 2);
    const std::vector<Bytes> fu = FuA(idr, 1000);
    for (bool streamEnds : {false, true}) {
        SCOPED_TRACE(streamEnds ? "the stream ends" : "the sink stops");
        Written w;
        ASSERT_TRUE(w.sink.startPlaying(w.source, [] {}));
        w.feed(0, false, fu[0]);
        w.feed(0, false, fu[1]);
        EXPECT_TRUE(w.sink.open);
        if (streamEnds) {
            w.source.endOfStream();
            w.loop.runOnce(0);
            EXPECT_TRUE(w.sink.closed);
        } else {
            w.sink.stopPlaying();
        }
        EXPECT_FALSE(w.sink.open);
        EXPECT_EQ(w.sink.abandoned, 1u);
        if (streamEnds) continue;
        // Written again: the rest of the unit never comes out; the next unit says one was lost.
        ASSERT_TRUE(w.sink.startPlaying(w.source, [] {}));
        w.feed(0, true, fu[2]);
        w.feed(3600, true, slice);
        ASSERT_EQ(w.sink.frames.size(), 1u);
        EXPECT_EQ(w.sink.frames[0], slice);
        EXPECT_TRUE(w.sink.marks[0].lossBefore);
    }
}

TEST(WrittenFrames, FramesThatWaitedAreWrittenFirstInOrder) {
    Written w;
    const Bytes a = Nal({0x41}, 50, 1), b = Nal({0x41}, 60, 2), c = Nal({0x41}, 70, 3);
    w.feed(0, true, a);  // no sink yet: they wait in the source's queue
    w.feed(3600, true, b);
    ASSERT_TRUE(w.sink.startPlaying(w.source, [] {}));
    w.feed(7200, true, c);  // before the loop wrote those that waited
    EXPECT_TRUE(w.sink.frames.empty()) << "written from the loop, not from inside the start";
    for (int i = 0; i < 3 && w.sink.frames.size() < 3; ++i) w.loop.runOnce(10);
    EXPECT_EQ(w.sink.frames, (std::vector<Bytes>{a, b, c}));
    const Bytes d = Nal({0x41}, 80, 4);
    w.feed(10800, true, d);  // the queue is empty again: written at once
    ASSERT_EQ(w.sink.frames.size(), 4u);
    EXPECT_EQ(w.sink.frames[3], d);
    EXPECT_TRUE(w.sink.marks[3].marker);
}

}  // namespace
