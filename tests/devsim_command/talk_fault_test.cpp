// Two-way talk (accept, busy, echo, end from either side), every fault of the command port,
// garbage input, the connection bound and stop with connections open.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "wire/record_wire.h"
#include "wire_client.h"

namespace devsim_test {
namespace {

using namespace rtsp_access;
using devsim::CommandFault;
using devsim::CommandFaults;

// The count field is taken from audio.size(), so a frame built here is consistent; a test that
// needs a wrong count has to patch it afterwards. The payload starts zeroed, which leaves the
// header bytes that are not written here at 0.
std::vector<uint8_t> audioFrame(uint32_t type, const std::vector<uint8_t>& audio) {
    std::vector<uint8_t> p(kTalkAudioHeaderSize + audio.size(), 0);
    putLe32(p.data() + kTalkAudioTypeOffset, type);
    putLe32(p.data() + kTalkAudioCountOffset, static_cast<uint32_t>(audio.size()));
    std::copy(audio.begin(), audio.end(), p.begin() + kTalkAudioHeaderSize);
    return p;
}

// Returns the code of the next message on the connection, or 0 when none can be read. It takes
// whatever message comes first, so earlier replies must have been read before the call. A failed
// send is only recorded with EXPECT, because ASSERT cannot be used in a function that returns a
// value.
uint32_t talkRequest(WireClient& c) {
    EXPECT_TRUE(c.send(cmd::kTalkRequest, std::vector<uint8_t>(kTalkRequestSize, 0)));
    Message m;
    return c.readMessage(m) ? m.code : 0;
}

// Waits (bounded) until a counter of the service reaches a value.
template <typename F>
bool eventually(F f) {
    // The pauses add up to at least 200 * 5 ms = 1 s before the wait gives up. The condition is
    // evaluated once more for the result, so it should be one that stays true once reached.
    for (int i = 0; i < 200 && !f(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return f();
}

TEST(Talk, AcceptsAndEchoesEveryFrame) {
    RunningService s = startService(CommandPortConfig());
    WireClient c;
    ASSERT_TRUE(c.connect(s.port));
    ASSERT_EQ(talkRequest(c), cmd::kTalkAccepted);
    for (int i = 0; i < 5; ++i) {
        std::vector<uint8_t> audio(160);
        for (size_t k = 0; k < audio.size(); ++k) audio[k] = static_cast<uint8_t>(i * 7 + k);
        const std::vector<uint8_t> frame = audioFrame(kTalkAudioTypeAlaw, audio);
        ASSERT_TRUE(c.send(cmd::kTalkAudio, frame));
        Message m;
        ASSERT_TRUE(c.readMessage(m));
        EXPECT_EQ(m.code, cmd::kTalkAudio);
        EXPECT_EQ(m.length, 44u + 160u);
        EXPECT_EQ(m.payload, frame) << "type, count and audio come back as sent";
    }
    // A frame whose count exceeds what it carries is not echoed; the talk goes on.
    std::vector<uint8_t> liar = audioFrame(kTalkAudioTypeAlaw, std::vector<uint8_t>(10, 1));
    putLe32(liar.data() + kTalkAudioCountOffset, 500);
    ASSERT_TRUE(c.send(cmd::kTalkAudio, liar));
    ASSERT_TRUE(c.send(cmd::kTalkAudio, audioFrame(20, {1, 2, 3})));
    Message m;
    ASSERT_TRUE(c.readMessage(m));
    EXPECT_EQ(m.length, 47u);
    EXPECT_EQ(le32(m.payload, kTalkAudioTypeOffset), 20u);
}

TEST(Talk, BusyWhenSwitchedOrWhileAnotherTalkRuns) {
    RunningService s = startService(CommandPortConfig());
    WireClient first;
    ASSERT_TRUE(first.connect(s.port));
    ASSERT_EQ(talkRequest(first), cmd::kTalkAccepted);
    WireClient second;
    ASSERT_TRUE(second.connect(s.port));
    EXPECT_EQ(talkRequest(second), cmd::kTalkBusy);
    EXPECT_EQ(second.waitEnd(1000), 0) << "a busy answer closes the connection";
    first.close();
    ASSERT_TRUE(eventually([&] { return s.service->activeTalks() == 0; }));

    s.service->setTalkBusy(true);
    WireClient third;
    ASSERT_TRUE(third.connect(s.port));
    EXPECT_EQ(talkRequest(third), cmd::kTalkBusy);
    s.service->setTalkBusy(false);
    WireClient fourth;
    ASSERT_TRUE(fourth.connect(s.port));
    EXPECT_EQ(talkRequest(fourth), cmd::kTalkAccepted);
}

TEST(Talk, DeviceEndsTheTalk) {
    RunningService s = startService(CommandPortConfig());
    WireClient c;
    ASSERT_TRUE(c.connect(s.port));
    ASSERT_EQ(talkRequest(c), cmd::kTalkAccepted);
    s.service->endTalks();
    Message m;
    ASSERT_TRUE(c.readMessage(m));
    EXPECT_EQ(m.code, cmd::kTalkEnd);
    EXPECT_EQ(m.length, 0u);
    // Audio the client still sends is dropped, not echoed.
    ASSERT_TRUE(c.send(cmd::kTalkAudio, audioFrame(19, std::vector<uint8_t>(160, 3))));
    EXPECT_TRUE(c.quietFor(100));
    ASSERT_TRUE(c.send(cmd::kTalkEnd));
    EXPECT_EQ(c.waitEnd(1000), 0);
    EXPECT_TRUE(eventually([&] { return s.service->activeTalks() == 0; }));
}

TEST(Talk, ClientEndsTheTalkAndTheSlotIsFree) {
    RunningService s = startService(CommandPortConfig());
    WireClient c;
    ASSERT_TRUE(c.connect(s.port));
    ASSERT_EQ(talkRequest(c), cmd::kTalkAccepted);
    EXPECT_EQ(s.service->activeTalks(), 1u);
    ASSERT_TRUE(c.send(cmd::kTalkEnd));
    EXPECT_EQ(c.waitEnd(1000), 0);
    ASSERT_TRUE(eventually([&] { return s.service->activeTalks() == 0; }));
    WireClient again;
    ASSERT_TRUE(again.connect(s.port));
    EXPECT_EQ(talkRequest(again), cmd::kTalkAccepted);
}

TEST(Talk, MalformedRequestsAreRefused) {
    RunningService s = startService(CommandPortConfig());
    WireClient c;
    ASSERT_TRUE(c.connect(s.port));
    ASSERT_TRUE(c.send(cmd::kTalkRequest, std::vector<uint8_t>(10, 0)));
    Message m;
    ASSERT_TRUE(c.readMessage(m));
    EXPECT_EQ(m.code, cmd::kAckRejected);
    // An audio frame far beyond any talk frame ends the talk connection.
    ASSERT_EQ(talkRequest(c), cmd::kTalkAccepted);
    ASSERT_TRUE(c.send(cmd::kTalkAudio, audioFrame(19, std::vector<uint8_t>(20000, 0))));
    EXPECT_EQ(c.waitEnd(1000), 0);
}

// ---- faults -------------------------------------------------------------------------------

std::vector<uint8_t> search5s() { return le32s({kDay0, kDay0 + 5, 1, 19, 0}); }

TEST(Faults, RefuseResetsEveryConnection) {
    auto cfg = CommandPortConfig();
    cfg.faults.mode = CommandFault::Refuse;
    RunningService s = startService(cfg);
    WireClient c;
    ASSERT_TRUE(c.connect(s.port));
    EXPECT_EQ(c.waitEnd(1000), ECONNRESET);
    // Switched off while running: the next connection is served.
    s.service->setFaults({});
    ASSERT_TRUE(c.connect(s.port));
    ASSERT_TRUE(c.send(cmd::kSearchRecords, search5s()));
    Message m;
    ASSERT_TRUE(c.readMessage(m));
    EXPECT_EQ(m.code, cmd::kSearchResults);
}

TEST(Faults, SilentReadsAndNeverAnswers) {
    RunningService s = startService(CommandPortConfig());
    WireClient c;
    ASSERT_TRUE(c.connect(s.port));
    ASSERT_TRUE(c.send(cmd::kFaceLibList));
    Message m;
    ASSERT_TRUE(c.readMessage(m));
    // Switched on for a connection already open: its next request gets nothing.
    CommandFaults f;
    f.mode = CommandFault::Silent;
    s.service->setFaults(f);
    ASSERT_TRUE(c.send(cmd::kFaceLibList));
    ASSERT_TRUE(c.send(cmd::kTalkRequest, std::vector<uint8_t>(kTalkRequestSize, 0)));
    EXPECT_TRUE(c.quietFor(300));
    EXPECT_EQ(c.waitEnd(10), -1) << "the connection stays open";
}

TEST(Faults, WrongCodesOnEveryReply) {
    auto cfg = CommandPortConfig();
    cfg.faults.mode = CommandFault::WrongCodes;
    RunningService s = startService(cfg);
    WireClient c;
    ASSERT_TRUE(c.connect(s.port));
    ASSERT_TRUE(c.send(cmd::kSearchRecords, search5s()));
    Message m;
    ASSERT_TRUE(c.readMessage(m));
    EXPECT_NE(m.code, cmd::kSearchResults);
    EXPECT_EQ(m.length, kDeviceRecordEntrySize) << "the payload is still the right one";
    ASSERT_TRUE(c.readMessage(m));
    EXPECT_NE(m.code, cmd::kSearchEnd);
    EXPECT_NE(talkRequest(c), cmd::kTalkAccepted);
}

// One length fault and the message it strikes. The search answers with two messages, so
// afterMessages 0 hits the 32-byte result and 1 hits the empty end message.
struct LengthCase {
    CommandFault mode;
    uint32_t afterMessages;
    uint32_t expectedLength;  // of the message hit, for a search that answers 32 bytes + end
};

class LengthFaults : public ::testing::TestWithParam<LengthCase> {};

TEST_P(LengthFaults, AnnounceMoreThanFollowsThenGoSilent) {
    const LengthCase k = GetParam();
    auto cfg = CommandPortConfig();
    cfg.faults.mode = k.mode;
    cfg.faults.afterMessages = k.afterMessages;
    cfg.faults.extraLength = 1000;
    RunningService s = startService(cfg);
    WireClient c;
    ASSERT_TRUE(c.connect(s.port));
    ASSERT_TRUE(c.send(cmd::kSearchRecords, search5s()));
    rtsp_access::CommandHeader h;
    std::vector<uint8_t> body;
    if (k.afterMessages == 1) {  // the first message is whole
        ASSERT_TRUE(c.readHeader(h));
        EXPECT_EQ(h.length, kDeviceRecordEntrySize);
        ASSERT_TRUE(c.readBytes(body, h.length));
    }
    ASSERT_TRUE(c.readHeader(h));
    EXPECT_EQ(h.length, k.expectedLength);
    const size_t real = k.afterMessages == 0 ? kDeviceRecordEntrySize : 0;
    if (real > 0) {
        ASSERT_TRUE(c.readBytes(body, real));
    }
    EXPECT_TRUE(c.quietFor(300)) << "nothing of the announced rest follows";
    EXPECT_EQ(c.waitEnd(10), -1) << "and the connection stays open";
}

// OverAnnounce adds 1000 to the true length, giving 32 + 1000 = 1032 for the result and 0 + 1000
// for the end message.
INSTANTIATE_TEST_SUITE_P(Cases, LengthFaults,
                         ::testing::Values(LengthCase{CommandFault::OverAnnounce, 0, 32 + 1000},
                                           LengthCase{CommandFault::OverAnnounce, 1, 0 + 1000},
                                           LengthCase{CommandFault::HugeLength, 0, 0xFFFFFFF0u},
                                           LengthCase{CommandFault::HugeLength, 1, 0xFFFFFFF0u}));

TEST(Faults, TrickleSendsCorrectBytesSlowly) {
    auto cfg = CommandPortConfig();
    cfg.faults.mode = CommandFault::Trickle;
    cfg.faults.trickleMs = 20;
    RunningService s = startService(cfg);
    WireClient c;
    ASSERT_TRUE(c.connect(s.port));
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(talkRequest(c), cmd::kTalkAccepted);  // 8 bytes, 7 pauses
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
            .count();
    EXPECT_GE(ms, 120);
    // The pause is per byte: after the first byte, the rest has not arrived yet.
    ASSERT_TRUE(c.send(cmd::kTalkAudio, audioFrame(19, std::vector<uint8_t>(4, 1))));
    std::vector<uint8_t> one;
    ASSERT_TRUE(c.readBytes(one, 1));
    EXPECT_TRUE(c.quietFor(5));
}

struct CutCase {
    CommandFault mode;
    int expectedEnd;  // 0: FIN, -1: still open (time-out), else errno
};

class CutFaults : public ::testing::TestWithParam<CutCase> {};

TEST_P(CutFaults, DownloadEndsAfterNFrames) {
    const CutCase k = GetParam();
    auto cfg = CommandPortConfig();
    cfg.faults.mode = k.mode;
    cfg.faults.afterFrames = 5;
    RunningService s = startService(cfg);
    WireClient c;
    ASSERT_TRUE(c.connect(s.port));
    std::vector<uint8_t> req(kTimeDownloadSize);
    encodeTimeDownload({1, 19, kDay0, kDay0 + 10}, req.data());
    ASSERT_TRUE(c.send(cmd::kDownloadByTime, req));
    Message m;
    ASSERT_TRUE(c.readMessage(m));
    ASSERT_EQ(m.code, cmd::kFileHeaderTime);
    size_t frames = 0;
    while (c.readMessage(m, 300)) {
        ASSERT_EQ(m.code, cmd::kMediaFrame);
        ++frames;
    }
    if (k.mode == CommandFault::ResetAfterFrames) {
        EXPECT_LE(frames, 5u) << "a reset may take frames still unread with it";
    } else {
        EXPECT_EQ(frames, 5u);
    }
    EXPECT_EQ(c.lastEnd(), k.expectedEnd);
    if (k.expectedEnd == -1) {
        EXPECT_EQ(c.waitEnd(10), -1) << "a stalled transfer keeps its connection open";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CutFaults,
                         ::testing::Values(CutCase{CommandFault::CloseAfterFrames, 0},
                                           CutCase{CommandFault::ResetAfterFrames, ECONNRESET},
                                           CutCase{CommandFault::StallAfterFrames, -1}));

// ---- robustness ---------------------------------------------------------------------------

TEST(Robustness, GarbageAndHugeLengthsEndOnlyThatConnection) {
    RunningService s = startService(CommandPortConfig());
    {
        WireClient c;
        ASSERT_TRUE(c.connect(s.port));
        std::vector<uint8_t> huge(8);
        encodeCommandHeader({0xFFFFFFF0u, cmd::kPlayByName}, huge.data());
        ASSERT_TRUE(c.sendRaw(huge.data(), huge.size()));
        EXPECT_EQ(c.waitEnd(1000), 0) << "a request longer than any of the protocol";
    }
    {
        WireClient c;
        ASSERT_TRUE(c.connect(s.port));
        uint32_t x = 12345;
        std::vector<uint8_t> junk(4096);
        for (uint8_t& b : junk) {
            x = x * 1103515245u + 12345u;
            b = static_cast<uint8_t>(x >> 16);
        }
        c.sendRaw(junk.data(), junk.size());
        // Whatever the junk parses into, the device answers or closes; it does not crash.
        c.waitEnd(500);
    }
    {
        WireClient c;
        ASSERT_TRUE(c.connect(s.port));
        std::vector<uint8_t> half(8);
        encodeCommandHeader({20, cmd::kSearchRecords}, half.data());
        ASSERT_TRUE(c.sendRaw(half.data(), half.size()));
        ASSERT_TRUE(c.sendRaw(half.data(), 4));  // 4 of the 20 payload bytes, then hang up
    }
    WireClient ok;
    ASSERT_TRUE(ok.connect(s.port));
    ASSERT_TRUE(ok.send(cmd::kSearchRecords, search5s()));
    Message m;
    ASSERT_TRUE(ok.readMessage(m));
    EXPECT_EQ(m.code, cmd::kSearchResults);
}

TEST(Robustness, ConnectionsBeyondTheBoundAreReset) {
    auto cfg = CommandPortConfig();
    cfg.maxConnections = 2;
    RunningService s = startService(cfg);
    WireClient a, b, c;
    ASSERT_TRUE(a.connect(s.port));
    ASSERT_TRUE(b.connect(s.port));
    ASSERT_TRUE(eventually([&] { return s.service->activeConnections() == 2; }));
    ASSERT_TRUE(c.connect(s.port));
    EXPECT_EQ(c.waitEnd(1000), ECONNRESET);
    a.close();
    ASSERT_TRUE(eventually([&] { return s.service->activeConnections() == 1; }));
    ASSERT_TRUE(c.connect(s.port));
    ASSERT_TRUE(c.send(cmd::kFaceLibList));
    Message m;
    ASSERT_TRUE(c.readMessage(m));
    EXPECT_EQ(m.code, cmd::kFaceLibList);
}

TEST(Robustness, StopEndsBusyConnections) {
    RunningService s = startService(CommandPortConfig());
    WireClient play, talk, idle;
    ASSERT_TRUE(play.connect(s.port));
    ASSERT_TRUE(talk.connect(s.port));
    ASSERT_TRUE(idle.connect(s.port));
    ASSERT_TRUE(play.send(cmd::kSearchRecords, search5s()));
    Message m;
    ASSERT_TRUE(play.readMessage(m));
    const std::string name = recordFileName(decodeDeviceRecordEntry(m.payload.data()));
    ASSERT_TRUE(play.readMessage(m));
    ASSERT_TRUE(play.send(cmd::kPlayByName, {name.begin(), name.end()}));
    ASSERT_TRUE(play.send(cmd::kResume, std::vector<uint8_t>(kStreamRequestSize, 0)));
    ASSERT_EQ(talkRequest(talk), cmd::kTalkAccepted);
    ASSERT_TRUE(play.readMessage(m));
    ASSERT_TRUE(eventually([&] { return s.service->activeConnections() == 3; }));
    s.service->stop();
    EXPECT_EQ(s.service->activeConnections(), 0u);
    EXPECT_NE(play.waitEnd(1000), -1);
    EXPECT_NE(talk.waitEnd(1000), -1);
    EXPECT_NE(idle.waitEnd(1000), -1);
    EXPECT_EQ(s.service->start("127.0.0.1", 0), -1) << "a stopped service stays stopped";
    s.service->stop();
}

}  // namespace
}  // namespace devsim_test
