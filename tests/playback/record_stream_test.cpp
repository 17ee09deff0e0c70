// The record stream's message loop and the search exchanges on device bytes held in memory:
// what reaches the sink, what the client sends back, and how malformed or unexpected messages
// end the stream or are stepped over.
#include "playback/record_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "command/memory_channel.h"
#include "playback/playback_record_file.h"
#include "platform/clock.h"
#include "playback/record_search.h"
#include "wire/record_wire.h"

namespace playback_test {
namespace {

using namespace rtsp_access;

// Device bytes, message by message.
class DeviceBytes {
  public:
    // Builds a well-formed message: the length field is taken from the payload, so the two agree.
    // Each builder method returns the object, so a device conversation reads as one chain in the
    // order the bytes arrive.
    DeviceBytes& Message(uint32_t code, const std::vector<uint8_t>& payload = {}) {
        return Raw(code, static_cast<uint32_t>(payload.size()), payload);
    }
    // A header whose length field says `length`, followed by `payload` whatever its size.
    DeviceBytes& Raw(uint32_t code, uint32_t length, const std::vector<uint8_t>& payload) {
        // Length and payload are written independently and nothing is checked, which lets a test
        // announce more, fewer or far larger payloads than it supplies. A reader that trusts the
        // length then runs into the next message or off the end of the bytes.
        uint8_t h[kCommandHeaderSize];
        encodeCommandHeader(CommandHeader{length, code}, h);
        bytes_.insert(bytes_.end(), h, h + sizeof h);
        bytes_.insert(bytes_.end(), payload.begin(), payload.end());
        return *this;
    }
    // The code is a parameter because a download by time opens with kFileHeaderTime instead of
    // kFileHeader, with the same payload layout. A frameRate of 0 stands for a header that names
    // no rate.
    DeviceBytes& FileHeader(uint16_t audioType, uint16_t frameRate,
                            uint32_t code = cmd::kFileHeader) {
        RecordFileHeader f;
        f.videoCodec = kWireVideoH264;
        f.audioType = audioType;
        f.frameRate = frameRate;
        f.width = 640;
        f.height = 360;
        std::vector<uint8_t> p(kRecordFileHeaderSize);
        encodeRecordFileHeader(f, p.data());
        return Message(code, p);
    }
    // lengthDelta skews only the outer message length; the sub-header's dataLength stays at the
    // true size. With the 8 bytes of kVideo and a 32-byte sub-header, a delta of 0 announces 40,
    // +4 announces 44 and -4 announces 36, while 40 bytes follow each time.
    DeviceBytes& Frame(int32_t kind, uint16_t codec, uint32_t timeMs,
                       const std::vector<uint8_t>& data, int32_t lengthDelta = 0) {
        MediaFrameHeader h;
        h.kind = kind;
        h.dataLength = static_cast<int32_t>(data.size());
        h.codec = codec;
        h.frameRate = kind == kFrameKindVideo ? 25 : 0;
        h.timeMs = timeMs;
        h.width = 640;
        h.height = 360;
        std::vector<uint8_t> p(kMediaFrameHeaderSize);
        encodeMediaFrameHeader(h, p.data());
        p.insert(p.end(), data.begin(), data.end());
        // A negative delta wraps when it is added to the unsigned size, and the cast to 32 bits
        // brings the sum back to the intended value, so -4 on 40 gives 36.
        return Raw(cmd::kMediaFrame, static_cast<uint32_t>(p.size() + lengthDelta), p);
    }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

  private:
    std::vector<uint8_t> bytes_;
};

struct Delivered {
    std::vector<uint8_t> data;
    StreamInfoRecord info;
};

// Stands in for the player's end of the stream. Accepted data and statuses share one list,
// `events`, so a test can check their order relative to each other, while the separate lists keep
// the details.
class RecordingSink : public RecordStreamSink {
  public:
    int32_t OnRecordData(const uint8_t* data, int32_t length,
                         const StreamInfoRecord& info) override {
        // A refused offer counts in `offers` but leaves no trace in `delivered` or `events`. The
        // count runs down by itself, so a retry succeeds after the set number of refusals without
        // a second thread.
        if (refusals > 0) {
            --refusals;
            ++offers;
            return kSinkFull;
        }
        ++offers;
        Delivered d;
        // Copies the bytes, so the checks don't depend on how long the caller's buffer lives. A
        // zero length leaves `data` empty, which is how the closing record of a download shows up.
        if (length > 0) d.data.assign(data, data + length);
        d.info = info;
        delivered.push_back(d);
        events.push_back(-1);
        return 0;
    }
    void OnRecordStatus(int32_t code, intptr_t parameter) override {
        statuses.push_back(code);
        events.push_back(code);
        lastParameter = parameter;
    }
    // Holds the cause of a loss apart from the status code; it stays NET_ERR_NONE as long as no
    // loss is reported.
    void OnRecordLost(int32_t why) override { reason = why; }
    int32_t reason = NET_ERR_NONE;
    int refusals = 0;
    int offers = 0;
    std::vector<Delivered> delivered;
    std::vector<int32_t> statuses;
    std::vector<int32_t> events;  // -1 for data, else the status code, in order
    intptr_t lastParameter = 0;
};

struct LoopRun {
    RecordingSink sink;
    std::vector<uint8_t> sent;
    int steps = 0;
};

// Drives the loop on the calling thread until it reports the end, then copies out what the client
// sent, since the channel dies with this function. `running` stays true throughout, so the end has
// to come from the device bytes and not from a stop.
void RunLoop(const DeviceBytes& device, RecordMode mode, LoopRun& run, int32_t startPosition = 0,
             const std::string& name = "1_2_100_110") {
    MemoryChannel channel(device.bytes());
    std::atomic<bool> running{true};
    RecordMessageLoop loop(channel, run.sink, mode, startPosition, name, running, 5000);
    while (loop.Step(0) != RecordMessageLoop::Result::kEnd && run.steps < 10000) ++run.steps;
    run.sent = channel.sent();
}

struct SentMessage {
    uint32_t code;
    std::vector<uint8_t> payload;
};
// Splits the client's bytes back into messages. A payload that runs past the end yields an entry
// with code 0xFFFFFFFF, so a cut message fails the comparison of codes instead of vanishing. Fewer
// bytes than a header at the tail end the parse without an entry.
std::vector<SentMessage> Parse(const std::vector<uint8_t>& bytes) {
    std::vector<SentMessage> out;
    size_t at = 0;
    while (at + kCommandHeaderSize <= bytes.size()) {
        CommandHeader h;
        decodeCommandHeader(bytes.data() + at, bytes.size() - at, h);
        at += kCommandHeaderSize;
        if (at + h.length > bytes.size()) {
            out.push_back({0xFFFFFFFF, {}});  // cut
            break;
        }
        out.push_back({h.command, {bytes.begin() + at, bytes.begin() + at + h.length}});
        at += h.length;
    }
    return out;
}

const std::vector<uint8_t> kVideo = {0, 0, 0, 1, 0x65, 1, 2, 3};

TEST(RecordMessageLoop, PlaybackStartsSeeksResumesAndEnds) {
    DeviceBytes device;
    device.FileHeader(kWireAudioAlaw, 0)
        .Message(cmd::kAckSeek, {7, 0, 0, 0})
        .Message(cmd::kAckResume, {0, 0, 0, 0})
        .Frame(kFrameKindVideo, kWireVideoH264, 0, kVideo)
        .Frame(kFrameKindAudio, kWireAudioAlaw, 20, {1, 2, 3, 4})
        .Frame(kFrameKindVideo, kWireVideoH264, 40, kVideo)
        .Message(cmd::kEndOfFile);
    LoopRun run;
    RunLoop(device, RecordMode::kPlayback, run, 7);
    // The first -1 is the stream start record that follows status 0x800; the other three are the
    // frames. Neither acknowledgement appears, because they steer the loop and are not passed to
    // the sink.
    EXPECT_EQ(run.sink.events, (std::vector<int32_t>{0x800, -1, -1, -1, -1, 0x801}));
    ASSERT_EQ(run.sink.delivered.size(), 4u);
    const StreamInfoRecord& start = run.sink.delivered[0].info;
    EXPECT_EQ(start.kind, kInfoKindStreamStart);
    EXPECT_EQ(start.videoCodec, kWireVideoH264);
    EXPECT_EQ(start.audioCodec, 1) << "A-law";
    EXPECT_EQ(start.frameRate, 25) << "a header without a rate gives 25";
    EXPECT_EQ(start.width, 640);
    // The stream start is delivered as data too: its payload has the size of one info record, so a
    // sink sees a non-empty block before the first frame.
    EXPECT_EQ(run.sink.delivered[0].data.size(), kStreamInfoRecordSize);
    EXPECT_EQ(run.sink.delivered[1].data, kVideo);
    EXPECT_EQ(run.sink.delivered[1].info.kind, kInfoKindVideo);
    EXPECT_EQ(run.sink.delivered[2].info.kind, kInfoKindAudio);
    EXPECT_EQ(run.sink.delivered[2].info.audioCodec, 1);
    EXPECT_EQ(run.sink.delivered[3].info.timeMs, 40u);
    // The client asked for the start position and resumed, in that order.
    const std::vector<SentMessage> sent = Parse(run.sent);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].code, cmd::kSeek);
    ASSERT_EQ(sent[0].payload.size(), kStreamRequestSize);
    EXPECT_EQ(getLe32(sent[0].payload.data()), 7u);
    EXPECT_EQ(sent[1].code, cmd::kResume);
    EXPECT_EQ(sent[1].payload, std::vector<uint8_t>(16, 0));
}

// Both download modes report 0x900 and 0x901 where playback uses 0x800 and 0x801, and both add an
// empty record before the end status. They differ in the header and end codes they expect and in
// whether the client has to send anything first.
TEST(RecordMessageLoop, DownloadsAskForTheFileAndEndWithAnEmptyRecord) {
    struct Case {
        RecordMode mode;
        uint32_t headerCode, endCode;
        bool asksForFile;
    } cases[] = {{RecordMode::kDownloadByName, cmd::kFileHeader, cmd::kEndOfFile, true},
                 {RecordMode::kDownloadByTime, cmd::kFileHeaderTime, cmd::kEndOfRange, false}};
    for (const Case& k : cases) {
        DeviceBytes device;
        device.FileHeader(kWireAudioMulaw, 30, k.headerCode)
            .Frame(kFrameKindVideo, kWireVideoH264, 0, kVideo)
            .Message(k.endCode);
        LoopRun run;
        RunLoop(device, k.mode, run, 0, "1_5_1000_1010");
        // Three data events for one frame: the stream start, the frame and the empty end record.
        // The empty record comes before 0x901, so a sink that closes its file on the status has
        // already seen it.
        EXPECT_EQ(run.sink.events, (std::vector<int32_t>{0x900, -1, -1, -1, 0x901}));
        ASSERT_EQ(run.sink.delivered.size(), 3u);
        EXPECT_EQ(run.sink.delivered[0].info.audioCodec, 2) << "mu-law";
        EXPECT_EQ(run.sink.delivered[0].info.frameRate, 30);
        EXPECT_TRUE(run.sink.delivered[2].data.empty()) << "the end is an empty record";
        const std::vector<SentMessage> sent = Parse(run.sent);
        if (k.asksForFile) {
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].code, cmd::kStreamControl);
            ASSERT_EQ(sent[0].payload.size(), kStreamControlSize);
            // The request is a 32-bit little-endian 2 followed at offset 4 by the file name. The
            // string comparison also needs the terminating NUL to lie inside the fixed-size
            // payload.
            EXPECT_EQ(getLe32(sent[0].payload.data()), 2u);
            EXPECT_STREQ(reinterpret_cast<const char*>(sent[0].payload.data() + 4),
                         "1_5_1000_1010");
        } else {
            EXPECT_TRUE(sent.empty());
        }
    }
}

// Each case starts with a good file header, so the stream is already announced when the bad
// message arrives. The outcome must be the same for all: 0x800, then 0x902 with parameter 1, and
// no part of the bad message handed to the sink.
TEST(RecordMessageLoop, MalformedFramesEndTheStreamAsLost) {
    struct Case {
        const char* name;
        DeviceBytes device;
    };
    std::vector<Case> cases;
    {
        Case c{"length longer than the sub-header says", {}};
        c.device.FileHeader(0, 25).Frame(kFrameKindVideo, kWireVideoH264, 0, kVideo, 4);
        cases.push_back(c);
    }
    {
        Case c{"length shorter than the sub-header says", {}};
        c.device.FileHeader(0, 25).Frame(kFrameKindVideo, kWireVideoH264, 0, kVideo, -4);
        cases.push_back(c);
    }
    {
        Case c{"message shorter than a sub-header", {}};
        c.device.FileHeader(0, 25).Raw(cmd::kMediaFrame, 8, std::vector<uint8_t>(8, 0));
        cases.push_back(c);
    }
    {
        // 32 MiB announced in both places: agrees, but beyond any frame.
        Case c{"data beyond 16 MiB", {}};
        // The sub-header is all that follows, because the loop has to turn the message down on its
        // announced size. The length agrees with dataLength plus 32, so the agreement check alone
        // would let it pass.
        MediaFrameHeader h;
        h.dataLength = 32 << 20;
        std::vector<uint8_t> sub(kMediaFrameHeaderSize);
        encodeMediaFrameHeader(h, sub.data());
        c.device.FileHeader(0, 25).Raw(cmd::kMediaFrame, (32u << 20) + 32, sub);
        cases.push_back(c);
    }
    {
        Case c{"negative data length", {}};
        MediaFrameHeader h;
        // Chosen so that the sum agrees: a 32-byte sub-header plus -32 makes 0, the length the
        // message announces. Comparing the two lengths by their sum is therefore not enough to
        // catch it.
        h.dataLength = -32;
        std::vector<uint8_t> sub(kMediaFrameHeaderSize);
        encodeMediaFrameHeader(h, sub.data());
        c.device.FileHeader(0, 25).Raw(cmd::kMediaFrame, 0, sub);
        cases.push_back(c);
    }
    {
        Case c{"acknowledgement with a huge payload", {}};
        // The length reads as -16 when taken as a signed 32-bit number, so this covers both a huge
        // count and a sign slip. Only 4 bytes are really there.
        c.device.FileHeader(0, 25).Raw(cmd::kAckSeek, 0xFFFFFFF0u, {1, 2, 3, 4});
        cases.push_back(c);
    }
    {
        Case c{"cut inside a frame", {}};
        c.device.FileHeader(0, 25).Raw(cmd::kMediaFrame, 32 + 100, std::vector<uint8_t>(40, 0));
        cases.push_back(c);
    }
    {
        Case c{"cut inside a header", {}};
        c.device.FileHeader(0, 25);
        c.device.Raw(cmd::kMediaFrame, 100, {});  // 8 bytes more; the test cuts 3 of them
        cases.push_back(c);
    }
    for (Case& k : cases) {
        std::vector<uint8_t> bytes = k.device.bytes();
        // The builder can only append whole headers, so the cut is made on the copied bytes. Of
        // the last 8-byte header 5 bytes remain, and the loop must treat that as a lost stream,
        // not as a quiet end.
        if (std::string(k.name) == "cut inside a header") bytes.resize(bytes.size() - 3);
        MemoryChannel channel(bytes);
        std::atomic<bool> running{true};
        RecordingSink sink;
        RecordMessageLoop loop(channel, sink, RecordMode::kPlayback, 0, "x", running, 5000);
        int steps = 0;
        // Stops after 100 steps, so a malformed message that the loop fails to end on shows up as
        // wrong statuses and not as a hang.
        while (loop.Step(0) != RecordMessageLoop::Result::kEnd && ++steps < 100) {
        }
        EXPECT_EQ(sink.statuses, (std::vector<int32_t>{0x800, 0x902})) << k.name;
        EXPECT_EQ(sink.lastParameter, 1) << k.name;
        EXPECT_EQ(sink.delivered.size(), 1u) << k.name << ": only the stream start";
    }
}

// A connection that stays open and brings nothing: a device that vanished without a close.
class SilentChannel : public CommandChannel {
  public:
    bool Open(const std::string&, int32_t, uint32_t) override { return true; }
    void Close() override {}
    bool IsClosed() const override { return false; }
    // Sends report full success, so the silence on the receiving side is the sole reason the loop
    // has to give up.
    int32_t Send(const void*, int32_t length) override { return length; }
    int32_t ReceiveExactly(void*, int32_t) override { return 0; }
    int32_t WaitReadable(int32_t ms) override {
        // Really sleeps, so that the time limit under test passes on the clock and the loop
        // doesn't spin. The cap of 10 ms makes a longer wait return early with nothing readable,
        // which callers must take as no data yet.
        platform::SleepMs(static_cast<uint32_t>(std::min(ms, 10)));
        return 0;
    }
};

// Silence for the limit while not paused ends the stream as lost (a time-out); silence while
// paused does not, however long, and the limit counts again from the resume.
TEST(RecordMessageLoop, SilenceEndsTheStreamUnlessPaused) {
    constexpr uint32_t kLimitMs = 200;
    SilentChannel channel;
    std::atomic<bool> running{true};
    RecordingSink sink;
    RecordMessageLoop loop(channel, sink, RecordMode::kPlayback, 0, "x", running, kLimitMs);
    loop.SetPaused(true);
    const uint32_t pausedAt = platform::TickCount();
    // Waits 600 ms, three times the limit, and each step must come back idle. One step that
    // counted the pause as silence would end the stream here.
    while (platform::TicksSince(pausedAt) < 3 * kLimitMs)
        ASSERT_EQ(loop.Step(10), RecordMessageLoop::Result::kIdle) << "paused: not lost";
    loop.SetPaused(false);
    const uint32_t resumedAt = platform::TickCount();
    RecordMessageLoop::Result r = RecordMessageLoop::Result::kIdle;
    // The bound of 5 seconds only keeps a broken loop from hanging the test; the limit itself
    // should end it after about 200 ms.
    while (r == RecordMessageLoop::Result::kIdle && platform::TicksSince(resumedAt) < 5000)
        r = loop.Step(10);
    const uint32_t silentFor = platform::TicksSince(resumedAt);
    EXPECT_EQ(r, RecordMessageLoop::Result::kEnd);
    // The lower bound shows that the pause was not counted: if the 600 ms before the resume were
    // included, the first step after it would already end the stream. The upper bound is ten times
    // the limit to leave room for a busy machine.
    EXPECT_GE(silentFor, kLimitMs);
    EXPECT_LT(silentFor, 10 * kLimitMs);
    // Just the loss is reported, with no 0x800 before it, because no file header ever arrived to
    // start the stream.
    EXPECT_EQ(sink.statuses, (std::vector<int32_t>{0x902}));
    EXPECT_EQ(sink.reason, NET_ERR_TIMEOUT);
}

// A silent connection that keeps what the client sends (the sends come from the test's thread
// while the worker waits on its own).
class CapturingChannel : public SilentChannel {
  public:
    int32_t Send(const void* data, int32_t length) override {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto* p = static_cast<const uint8_t*>(data);
        sent_.insert(sent_.end(), p, p + length);
        return length;
    }
    // Returns a copy made under the lock, so the caller can read it while another thread is still
    // sending. The mutex is mutable because this method is const.
    std::vector<uint8_t> sent() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return sent_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<uint8_t> sent_;
};

// The speed code on the wire: codes below 2 go out as 0, the others as they are.
TEST(RecordStreamWorker, SpeedCodesBelowTwoGoOutAsZero) {
    DeviceLoginInfo login{};
    RecordFileInfo record{};
    std::strcpy(record.fileName, "1_2_3_4");
    RecordingSink sink;
    CPlaybackRecordFile worker(login, record, RecordMode::kPlayback, sink);
    auto channel = std::make_unique<CapturingChannel>();
    // Ownership of the channel moves into the worker on the next line, so this plain pointer is
    // the test's one way back to it. It is valid only while the worker keeps the channel, which
    // must include the time after Stop().
    CapturingChannel* capture = channel.get();
    ASSERT_EQ(worker.StartOn(std::move(channel)), 0);
    // The first message is the request for the file: 8 bytes of header and the 7 characters of
    // "1_2_3_4", 15 bytes together. The speed messages are looked for after it.
    const size_t request = kCommandHeaderSize + 7;  // the name, without its NUL
    const int32_t codes[] = {0, 1, 2, 4, 255, 252};
    const uint32_t sent[] = {0, 0, 2, 4, 255, 252};
    for (int32_t code : codes) ASSERT_EQ(worker.SetSpeed(code), 0) << code;
    worker.Stop();
    const std::vector<uint8_t> bytes = capture->sent();
    constexpr size_t kMessage = kCommandHeaderSize + kStreamRequestSize;
    // An exact total: 15 bytes for the request plus six messages of 8 + 16 bytes is 159. It shows
    // that each SetSpeed call sent one message, even where the wire value repeats, and that
    // nothing else was sent in between.
    ASSERT_EQ(bytes.size(), request + std::size(codes) * kMessage);
    for (size_t i = 0; i < std::size(codes); ++i) {
        const uint8_t* m = bytes.data() + request + i * kMessage;
        CommandHeader h;
        ASSERT_TRUE(decodeCommandHeader(m, kCommandHeaderSize, h));
        EXPECT_EQ(h.command, cmd::kSpeed);
        EXPECT_EQ(getLe32(m + kCommandHeaderSize), sent[i]) << "speed " << codes[i];
    }
}

// Stepping over a message means consuming its whole payload. If the 100 bytes of 0xEE were left in
// the stream, the next header would be read out of them with a length of 0xEEEEEEEE, and the video
// frame at the end would never arrive.
TEST(RecordMessageLoop, UnexpectedMessagesAndFrameKindsAreSteppedOver) {
    DeviceBytes device;
    device.FileHeader(0, 25)
        .Message(0x4242, std::vector<uint8_t>(100, 0xEE))
        .Message(cmd::kAckRejected, {0x65, 0x02, 0, 0})
        .Frame(7, 0, 0, {9, 9, 9})  // a kind that is neither video nor audio
        .Raw(cmd::kFileHeader, 12, std::vector<uint8_t>(12, 0))  // not 68 bytes: dropped
        .Frame(kFrameKindVideo, kWireVideoH264, 80, kVideo)
        .Message(cmd::kEndOfFile);
    LoopRun run;
    RunLoop(device, RecordMode::kPlayback, run);
    // One start, one frame and one end. The short second file header must not produce a second
    // 0x800, and the frame of unknown kind must not reach the sink as data.
    EXPECT_EQ(run.sink.events, (std::vector<int32_t>{0x800, -1, -1, 0x801}));
    ASSERT_EQ(run.sink.delivered.size(), 2u);
    EXPECT_EQ(run.sink.delivered[1].data, kVideo);
    EXPECT_EQ(run.sink.delivered[1].info.timeMs, 80u);
}

TEST(RecordMessageLoop, RefusedDataIsOfferedAgainUntilTaken) {
    DeviceBytes device;
    device.FileHeader(0, 25)
        .Frame(kFrameKindVideo, kWireVideoH264, 0, kVideo)
        .Message(cmd::kEndOfFile);
    LoopRun run;
    // The first offers are for the stream start record, so all three refusals fall on it. That
    // gives 3 + 1 offers for the record and 1 for the frame, and the order of delivery is kept
    // because the frame waits its turn.
    run.sink.refusals = 3;
    RunLoop(device, RecordMode::kPlayback, run);
    EXPECT_EQ(run.sink.offers, 5) << "stream start refused three times, then taken; then the frame";
    EXPECT_EQ(run.sink.delivered.size(), 2u);
    EXPECT_EQ(run.sink.statuses, (std::vector<int32_t>{0x800, 0x801}));
}

TEST(RecordMessageLoop, StopEndsARetryOfRefusedData) {
    DeviceBytes device;
    device.FileHeader(0, 25).Frame(kFrameKindVideo, kWireVideoH264, 0, kVideo);
    MemoryChannel channel(device.bytes());
    std::atomic<bool> running{true};
    RecordingSink sink;
    // In practice the sink never accepts, so clearing `running` is the only way out of the retry.
    sink.refusals = 1 << 30;
    RecordMessageLoop loop(channel, sink, RecordMode::kDownloadByTime, 0, "", running, 5000);
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        running = false;
    });
    // A single Step has to block in the retry until the other thread clears the flag, then return
    // kEnd. EXPECT is used because an ASSERT would leave the function before join(), and
    // destroying a joinable thread terminates the program.
    EXPECT_EQ(loop.Step(0), RecordMessageLoop::Result::kEnd);
    stopper.join();
    EXPECT_TRUE(sink.delivered.empty());
    // The start status is sent before the data is offered, so it is present although nothing was
    // delivered. A stop is the caller's own doing and must not look like a lost stream.
    EXPECT_EQ(sink.statuses, (std::vector<int32_t>{0x900})) << "no loss reported after a stop";
}

// A 7-byte ADTS header, the shortest there is, with the sampling rate index placed in bits 2 to 5
// of the third byte. Index 8 makes that byte 0x40 | 0x20 = 0x60.
std::vector<uint8_t> AdtsHeader(unsigned rateIndex) {
    return {0xFF, 0xF1, static_cast<uint8_t>(0x40 | (rateIndex << 2)), 0x80, 0x02, 0x1F, 0xFC};
}

TEST(RecordMessageLoop, AacFramesCarryTheRateOfTheirAdtsHeader) {
    const struct {
        unsigned index;
        uint16_t code;
    } rates[] = {{3, 39}, {4, 38}, {5, 37}, {6, 36}, {7, 35}, {8, 34}, {11, 33}, {0, 0}, {9, 0}};
    for (const auto& r : rates) {
        const std::vector<uint8_t> h = AdtsHeader(r.index);
        EXPECT_EQ(AdtsRateCode(h.data(), h.size()), r.code) << "index " << r.index;
    }
    std::vector<uint8_t> bad = AdtsHeader(8);
    bad[1] = 0x71;  // no syncword
    EXPECT_EQ(AdtsRateCode(bad.data(), bad.size()), 0);
    EXPECT_EQ(AdtsRateCode(bad.data(), 6), 0) << "shorter than a header";

    DeviceBytes device;
    device.FileHeader(kWireAudioAac, 25)
        .Frame(kFrameKindAudio, kWireAudioAac, 0, AdtsHeader(8))
        .Frame(kFrameKindAudio, kWireAudioAac, 64, {1, 2, 3})
        .Message(cmd::kEndOfFile);
    LoopRun run;
    RunLoop(device, RecordMode::kPlayback, run);
    ASSERT_EQ(run.sink.delivered.size(), 3u);
    EXPECT_EQ(run.sink.delivered[0].info.audioCodec, 32) << "the header names AAC";
    // The code is set per frame: the stream start says 32, this frame's own header has index 8 and
    // so gives 34, and the next frame, which has no header, falls back to 32 and doesn't keep the
    // 34.
    EXPECT_EQ(run.sink.delivered[1].info.audioCodec, 34) << "16 kHz";
    EXPECT_EQ(run.sink.delivered[2].info.audioCodec, 32) << "no ADTS header: AAC as announced";
}

TEST(RecordMessageLoop, DeviceAudioTypesMapToPlayerCodes) {
    const struct {
        uint16_t device, player;
    } cases[] = {{19, 1}, {20, 2}, {37, 32}, {49, 20}, {0, 0}, {21, 19}};
    // 19, 20 and 37 give the codes 1, 2 and 32 that the loop tests above see for A-law, mu-law and
    // AAC. 0 stays 0, which is what a stream without audio type passes.
    for (const auto& c : cases) EXPECT_EQ(PlayerAudioCode(c.device), c.player) << c.device;
}

// Sends of two threads on one channel: each Send call is slow, so unserialised messages would
// interleave their header and payload.
class SlowChannel : public MemoryChannel {
  public:
    int32_t Send(const void* data, int32_t length) override {
        // The sleep is outside the lock on purpose: it gives the other thread time to get in
        // between two Send calls. The mutex only protects the byte buffer during one call; keeping
        // a header and its payload together is left to SendMessage.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        std::lock_guard<std::mutex> lock(mutex_);
        return MemoryChannel::Send(data, length);
    }

  private:
    std::mutex mutex_;
};

TEST(CommandChannel, MessagesFromTwoThreadsNeverInterleave) {
    SlowChannel channel;
    std::vector<uint8_t> seek(kStreamRequestSize, 0x11);
    std::vector<uint8_t> speed(kStreamRequestSize, 0x22);
    auto sender = [&](uint32_t code, const std::vector<uint8_t>& payload) {
        for (int i = 0; i < 200; ++i) channel.SendMessage(code, payload.data(), 16);
    };
    std::thread a(sender, cmd::kSeek, seek);
    std::thread b(sender, cmd::kSpeed, speed);
    a.join();
    b.join();
    const std::vector<SentMessage> sent = Parse(channel.sent());
    // 200 messages from each thread. An interleaved header or payload would shift the parse, so it
    // shows up as a wrong count, an unknown code or a payload with mixed 0x11 and 0x22 bytes.
    ASSERT_EQ(sent.size(), 400u);
    for (const SentMessage& m : sent) {
        ASSERT_TRUE(m.code == cmd::kSeek || m.code == cmd::kSpeed) << std::hex << m.code;
        EXPECT_EQ(m.payload, m.code == cmd::kSeek ? seek : speed);
    }
}

// ---- search exchanges on bytes in memory ----

std::vector<uint8_t> Entries(uint32_t count, uint32_t firstStart) {
    std::vector<uint8_t> p(count * kDeviceRecordEntrySize);
    for (uint32_t i = 0; i < count; ++i) {
        DeviceRecordEntry e;
        e.nameA = 1;
        e.nameB = 2;
        e.recordType = 2;
        e.start = e.nameC = firstStart + i * 10;
        e.end = e.nameD = firstStart + i * 10 + 10;
        e.endOffset = 1000;
        encodeDeviceRecordEntry(e, p.data() + i * kDeviceRecordEntrySize);
    }
    return p;
}

TEST(SearchExchange, RepliesOfOtherCodesAreSkippedAndTheSearchStaysInStep) {
    DeviceBytes device;
    // The payload of the unknown reply looks like a header; read as one it would derail.
    std::vector<uint8_t> decoy(40, 0);
    // Length 0 and the end code: a reader that skipped the header but not the payload would take
    // this for the end of the search and return no entries instead of 3.
    putLe32(decoy.data(), 0);
    putLe32(decoy.data() + 4, cmd::kSearchEnd);
    device.Message(0x4242, decoy)
        .Message(cmd::kSearchResults, Entries(2, 5000))
        .Message(cmd::kAckRejected, {1, 2, 3, 4})
        .Message(cmd::kSearchResults, Entries(1, 6000))
        .Message(cmd::kSearchEnd);
    MemoryChannel channel(device.bytes());
    SearchContext context;
    context.biasSeconds = -3600;
    RecordSearchRequest request{};
    request.startTime = 4000;
    request.endTime = 7000;
    request.channel = 2;
    RecordFileInfo entries[8];
    int32_t total = 0;
    ASSERT_EQ(ExchangeFileSearch(channel, context, request, 0, entries, 8, &total), 3);
    EXPECT_EQ(total, 3);
    // The bias is added on the way out and taken back on the way in with opposite sign: the
    // request turns 4000 into 7600, the reply turns 6000 into 2400. The file name keeps the
    // device's 6000, because the device has to recognise it.
    EXPECT_EQ(entries[2].startTime, 6000u - 3600u);
    EXPECT_STREQ(entries[2].fileName, "1_2_6000_6010");
    // The request: 28 bytes in one message, device times, channel + 1, every type.
    const std::vector<SentMessage> sent = Parse(channel.sent());
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].code, cmd::kSearchRecords);
    ASSERT_EQ(sent[0].payload.size(), kSearchPayloadSize);
    EXPECT_EQ(getLe32(sent[0].payload.data()), 4000u + 3600u);
    EXPECT_EQ(getLe32(sent[0].payload.data() + 4), 7000u + 3600u);
    EXPECT_EQ(getLe32(sent[0].payload.data() + 8), 3u);
    EXPECT_EQ(getLe32(sent[0].payload.data() + 12), 19u);
    EXPECT_EQ(getLe32(sent[0].payload.data() + 16), 0u);
}

TEST(SearchExchange, OversizedResultBlocksEndTheSearch) {
    DeviceBytes device;
    device.Message(cmd::kSearchResults, Entries(1, 100))
        .Raw(cmd::kSearchResults, 0x7FFFFFE0u, Entries(1, 200));
    MemoryChannel channel(device.bytes());
    RecordSearchRequest request{};
    RecordFileInfo entries[4];
    int32_t total = 0;
    EXPECT_EQ(ExchangeFileSearch(channel, SearchContext{}, request, 0, entries, 4, &total), 1);
    EXPECT_EQ(total, 1);
}

TEST(SearchExchange, StatusAnswersSkipPayloadsAndTakeTheLastMask) {
    {
        DeviceBytes device;
        device.Message(0x4242, std::vector<uint8_t>(12, 0))
            .Message(cmd::kStatusAnswer, {3, 0, 0, 0})
            .Message(cmd::kStatusEnd);
        MemoryChannel channel(device.bytes());
        RecordSearchRequest request{};
        request.recordType = 8;
        // An answer with a payload means the day has recordings, and the result is 1; the next
        // block shows that an empty answer gives 0. The day runs from its start to start + 86399,
        // the last second included.
        EXPECT_EQ(ExchangeDayStatus(channel, request, 86400), 1);
        const std::vector<SentMessage> sent = Parse(channel.sent());
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].code, cmd::kDayStatus);
        EXPECT_EQ(getLe32(sent[0].payload.data() + 4), 86400u + 86399u);
        EXPECT_EQ(getLe32(sent[0].payload.data() + 12), 86u) << "flagged type";
    }
    {
        DeviceBytes device;
        device.Message(cmd::kStatusAnswer).Message(cmd::kStatusEnd);
        MemoryChannel channel(device.bytes());
        EXPECT_EQ(ExchangeDayStatus(channel, RecordSearchRequest{}, 0), 0);
    }
    {
        DeviceBytes device;
        // For a range the mask travels in the header's length field and no payload follows.
        // Reading 5 or 0x80000003 as a byte count would swallow the messages after it, whereas the
        // unknown 0x4242 reply does have 9 bytes to skip.
        device.Raw(cmd::kStatusAnswer, 0x5, {})
            .Message(0x4242, std::vector<uint8_t>(9, 0))
            .Raw(cmd::kStatusAnswer, 0x80000003u, {})
            .Message(cmd::kStatusEnd);
        MemoryChannel channel(device.bytes());
        uint32_t mask = 0;
        RecordSearchRequest request{};
        request.recordType = 8;
        ASSERT_TRUE(ExchangeRangeStatus(channel, SearchContext{}, request, &mask));
        // The last answer replaces the earlier one: combining 5 and 0x80000003 would give
        // 0x80000007. The top bit has to survive, so the value can't pass through a signed length
        // check.
        EXPECT_EQ(mask, 0x80000003u);
        const std::vector<SentMessage> sent = Parse(channel.sent());
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].code, cmd::kRangeStatus);
        EXPECT_EQ(getLe32(sent[0].payload.data() + 12), 51u) << "plain type";
    }
}

TEST(SearchExchange, TypeSelectorsMapBothWays) {
    const struct {
        uint16_t selector;
        int32_t plain, flagged;
    } forward[] = {{1, 2, 2},      {2, 5, 5},     {3, 45, 45},   {8, 51, 86},   {16, 47, 82},
                   {32, 48, 83},   {64, 49, 84},  {128, 46, 81}, {256, 58, 93}, {512, 59, 94},
                   {1024, 57, 92}, {1025, 5, 96}, {0, 19, 19},   {4, 19, 19}};
    for (const auto& f : forward) {
        EXPECT_EQ(DeviceRecordType(f.selector, false), f.plain) << f.selector;
        EXPECT_EQ(DeviceRecordType(f.selector, true), f.flagged) << f.selector;
    }
    const struct {
        uint16_t device, selector;
    } back[] = {{2, 1},  {5, 2},    {45, 3},   {46, 128}, {47, 16}, {48, 32}, {49, 64},
                {51, 8}, {58, 256}, {59, 512}, {57, 7},   {86, 7},  {19, 7},  {0, 7}};
    for (const auto& b : back) EXPECT_EQ(SelectorOfDeviceType(b.device), b.selector) << b.device;
}

}  // namespace
}  // namespace playback_test
