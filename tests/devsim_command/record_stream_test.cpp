// Playback and download: the file header, the clip's frames in order as 0x300 messages, pacing,
// seek, speed and their acknowledgements, and the end of file.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "wire/record_wire.h"
#include "wire_client.h"

namespace devsim_test {
namespace {

using namespace rtsp_access;

struct Frame {
    MediaFrameHeader h;
    // Frame bytes without the media frame header.
    std::vector<uint8_t> data;
};

struct Transfer {
    std::vector<Frame> video;
    std::vector<Frame> audio;
    std::vector<uint32_t> acks;  // acknowledgement codes seen, in order
    // 0 means that no end message was seen, because reading failed or the frame limit was reached
    // first.
    uint32_t endCode = 0;
    // Sum of the video and audio bytes without their frame headers, to compare with dataSize in
    // the file header.
    uint32_t dataTotal = 0;
    bool timesInOrder = true;  // frame times never go back, across both kinds
};

// Reads frames until an end of file (or maxFrames frames, or a failure).
Transfer readTransfer(WireClient& c, size_t maxFrames = 100000) {
    Transfer t;
    Message m;
    uint32_t lastMs = 0;
    // The limit counts video and audio together and is tested before the read, so no message
    // beyond the last wanted frame is consumed.
    while (t.video.size() + t.audio.size() < maxFrames && c.readMessage(m)) {
        if (m.code == cmd::kEndOfFile || m.code == cmd::kEndOfRange) {
            EXPECT_EQ(m.length, 0u);
            t.endCode = m.code;
            break;
        }
        // Any other code lands in acks, refusals included, so comparing the whole list also proves
        // that nothing unexpected came in between.
        if (m.code != cmd::kMediaFrame) {
            t.acks.push_back(m.code);
            continue;
        }
        Frame f;
        EXPECT_TRUE(decodeMediaFrameHeader(m.payload.data(), m.payload.size(), f.h));
        EXPECT_EQ(m.length, static_cast<uint32_t>(f.h.dataLength) + kMediaFrameHeaderSize);
        f.data.assign(m.payload.begin() + kMediaFrameHeaderSize, m.payload.end());
        // Equal times are allowed, since an audio frame and a video frame may share one.
        if (f.h.timeMs < lastMs) t.timesInOrder = false;
        lastMs = f.h.timeMs;
        // Counted here because the push below moves the data out of f.
        t.dataTotal += static_cast<uint32_t>(f.data.size());
        (f.h.kind == kFrameKindVideo ? t.video : t.audio).push_back(std::move(f));
    }
    return t;
}

// Finds the recording at start on channel 0 (1 on the wire) and returns the name that play and
// download requests use, or an empty string when nothing is found.
std::string firstRecordingName(WireClient& c, uint32_t start) {
    EXPECT_TRUE(c.send(cmd::kSearchRecords, le32s({start, start + 5, 1, 19, 0})));
    Message m;
    std::string name;
    // Reading goes on to the end message even once the name is known; leftover search messages
    // would otherwise be taken for the reply to the next request.
    while (c.readMessage(m) && m.code != cmd::kSearchEnd)
        if (name.empty() && m.payload.size() >= kDeviceRecordEntrySize)
            name = recordFileName(decodeDeviceRecordEntry(m.payload.data()));
    return name;
}

// The name is sent as bare characters, with no terminator or padding; the message length delimits
// it.
std::vector<uint8_t> nameBytes(const std::string& s) { return {s.begin(), s.end()}; }

// The control word comes first and the name starts at byte 4, with zeros filling the rest. The
// name must fit in kStreamControlSize - 4 bytes, as the copy does not check it.
std::vector<uint8_t> downloadRequest(const std::string& name) {
    std::vector<uint8_t> p(kStreamControlSize, 0);
    putLe32(p.data(), kStreamControlDownload);
    std::copy(name.begin(), name.end(), p.begin() + 4);
    return p;
}

// NAL unit types found in an Annex B access unit.
std::vector<unsigned> nalTypes(const std::vector<uint8_t>& au, bool h265) {
    std::vector<unsigned> types;
    for (size_t i = 0; i + 3 < au.size(); ++i) {
        // A four-byte start code is matched too, one position later, since it ends in the same
        // three bytes.
        if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1) {
            // H.265 keeps the type in bits 1 to 6 of the first header byte, H.264 in the low five
            // bits: 0x26 gives 19 and 0x65 gives 5.
            types.push_back(h265 ? (au[i + 3] >> 1) & 0x3F : au[i + 3] & 0x1F);
            // With the loop's own increment this moves on to the NAL header byte.
            i += 2;
        }
    }
    return types;
}

// Tells from the bitstream itself whether a decoder can start here: H.265 types 16 to 23 are the
// random access pictures, H.264 type 5 is an IDR slice.
bool hasIrap(const std::vector<uint8_t>& au, bool h265) {
    for (unsigned t : nalTypes(au, h265))
        if (h265 ? (t >= 16 && t <= 23) : t == 5) return true;
    return false;
}

struct ClipCase {
    size_t clip;        // index into standardClips()
    size_t frames;      // video frames of the clip
    // The fixed sizes are 8000 bytes per second of video: 250 frames at 25 fps last 10 s and give
    // 80000, 100 frames last 4 s and give 32000.
    size_t audioBytes;  // audio bytes of the recording (its video length); 0: frame-sized (AAC)
};

class DownloadByName : public ::testing::TestWithParam<ClipCase> {};

TEST_P(DownloadByName, ReturnsTheClipsFramesInOrder) {
    const ClipCase k = GetParam();
    const devsim::ClipSpec spec = devsim::standardClips()[k.clip];
    auto cfg = CommandPortConfig();
    cfg.clips = {spec};
    RunningService s = startService(cfg);
    ASSERT_GT(s.port, 0);
    ASSERT_TRUE(s.service->loadError().empty()) << s.service->loadError();
    WireClient c;
    ASSERT_TRUE(c.connect(s.port));
    const std::string name = firstRecordingName(c, kDay0);
    ASSERT_FALSE(name.empty());

    ASSERT_TRUE(c.send(cmd::kPlayByName, nameBytes(name)));
    Message m;
    ASSERT_TRUE(c.readMessage(m));
    ASSERT_EQ(m.code, cmd::kFileHeader);
    ASSERT_EQ(m.length, kRecordFileHeaderSize);
    RecordFileHeader fh;
    ASSERT_TRUE(decodeRecordFileHeader(m.payload.data(), m.payload.size(), fh));
    EXPECT_EQ(fh.videoCodec, spec.videoCodec);
    EXPECT_EQ(fh.width, spec.width);
    EXPECT_EQ(fh.height, spec.height);
    EXPECT_EQ(fh.frameRate, 25);
    EXPECT_EQ(fh.keyInterval, 25);
    EXPECT_EQ(fh.audioType, spec.audioType);
    EXPECT_EQ(fh.startTime, kDay0);
    EXPECT_EQ(fh.channel, 1u);
    EXPECT_EQ(fh.videoFrames, k.frames);
    EXPECT_EQ(fh.version, kRecordFileHeaderVersion);

    ASSERT_TRUE(c.send(cmd::kStreamControl, downloadRequest(name)));
    const Transfer t = readTransfer(c);
    EXPECT_EQ(t.endCode, cmd::kEndOfFile);
    EXPECT_EQ(t.acks, (std::vector<uint32_t>{cmd::kAckDownload}));
    EXPECT_TRUE(t.timesInOrder);
    EXPECT_EQ(t.dataTotal, fh.dataSize);

    // The video frames, joined, are the clip file: same bytes, same order, nothing lost.
    const std::vector<uint8_t> clip = readClip(spec.videoFile);
    ASSERT_EQ(t.video.size(), k.frames);
    std::vector<uint8_t> joined;
    const bool h265 = spec.videoCodec == kWireVideoH265;
    for (size_t i = 0; i < t.video.size(); ++i) {
        const Frame& f = t.video[i];
        joined.insert(joined.end(), f.data.begin(), f.data.end());
        ASSERT_GE(f.data.size(), 4u);
        EXPECT_TRUE(f.data[0] == 0 && f.data[1] == 0 && (f.data[2] == 1 || f.data[3] == 1));
        EXPECT_EQ(f.h.timeMs, i * 40) << i;
        EXPECT_EQ(f.h.sequence, i);
        EXPECT_EQ(f.h.codec, spec.videoCodec);
        EXPECT_EQ(f.h.width, spec.width);
        const bool key = i % 25 == 0;
        EXPECT_EQ((f.h.flags & kFrameFlagKey) != 0, key) << i;
        EXPECT_EQ(hasIrap(f.data, h265), key) << i;
    }
    EXPECT_TRUE(joined == clip) << "frames differ from the clip";

    if (spec.audioFile.empty()) {
        EXPECT_TRUE(t.audio.empty());
        return;
    }
    std::vector<uint8_t> audio;
    for (const Frame& f : t.audio) {
        EXPECT_EQ(f.h.codec, spec.audioType);
        audio.insert(audio.end(), f.data.begin(), f.data.end());
    }
    const std::vector<uint8_t> file = readClip(spec.audioFile);
    ASSERT_LE(audio.size(), file.size());
    if (k.audioBytes != 0) {
        EXPECT_EQ(audio.size(), k.audioBytes);
    } else {
        EXPECT_GE(audio.size(), file.size() * 9 / 10) << "nearly all of the clip's audio";
    }
    EXPECT_TRUE(std::equal(audio.begin(), audio.end(), file.begin()))
        << "audio is the start of the clip's audio";
}

INSTANTIATE_TEST_SUITE_P(Clips, DownloadByName,
                         ::testing::Values(ClipCase{0, 250, 80000}, ClipCase{1, 250, 0},
                                           ClipCase{2, 100, 32000}, ClipCase{3, 100, 0}));

TEST(DownloadByTime, CoversTheRangeAcrossRecordings) {
    RunningService s = startService(CommandPortConfig());
    WireClient c;
    ASSERT_TRUE(c.connect(s.port));
    // Channel 1, every type, from 5 s into the first recording to 5 s into the third.
    std::vector<uint8_t> req(kTimeDownloadSize);
    encodeTimeDownload({1, 19, kDay0 + 5, kDay0 + 25}, req.data());
    ASSERT_TRUE(c.send(cmd::kDownloadByTime, req));
    Message m;
    ASSERT_TRUE(c.readMessage(m));
    ASSERT_EQ(m.code, cmd::kFileHeaderTime);
    RecordFileHeader fh;
    ASSERT_TRUE(decodeRecordFileHeader(m.payload.data(), m.payload.size(), fh));
    EXPECT_EQ(fh.startTime, kDay0 + 5);
    EXPECT_EQ(fh.endTime, kDay0 + 25);
    EXPECT_EQ(fh.videoFrames, 500u);
    const Transfer t = readTransfer(c);
    EXPECT_EQ(t.endCode, cmd::kEndOfRange);
    ASSERT_EQ(t.video.size(), 500u);
    EXPECT_TRUE(t.video.front().h.flags & kFrameFlagKey);
    EXPECT_EQ(t.video.front().h.deviceTime, kDay0 + 5);
    EXPECT_EQ(t.video.back().h.deviceTime, kDay0 + 24);
    for (size_t i = 0; i < t.video.size(); ++i) EXPECT_EQ(t.video[i].h.timeMs, i * 40);
    // The clip (250 frames) restarts with the second recording: frame 125 of the transfer is the
    // clip's first frame.
    const std::vector<uint8_t> clip = readClip(devsim::standardClips()[0].videoFile);
    std::vector<uint8_t> second;
    for (size_t i = 125; i < 375; ++i)
        second.insert(second.end(), t.video[i].data.begin(), t.video[i].data.end());
    EXPECT_TRUE(second == clip);
}

TEST(DownloadByTime, NothingRecordedGivesRefusalThenEnd) {
    RunningService s = startService(CommandPortConfig());
    WireClient c;
    ASSERT_TRUE(c.connect(s.port));
    std::vector<uint8_t> req(kTimeDownloadSize);
    encodeTimeDownload({1, 19, kDay0 - 100, kDay0 - 10}, req.data());
    ASSERT_TRUE(c.send(cmd::kDownloadByTime, req));
    Message m;
    ASSERT_TRUE(c.readMessage(m));
    EXPECT_EQ(m.code, cmd::kAckRejected);
    ASSERT_TRUE(c.readMessage(m));
    EXPECT_EQ(m.code, cmd::kEndOfRange);
}

TEST(Playback, UnknownNameGivesRefusalThenEnd) {
    RunningService s = startService(CommandPortConfig());
    WireClient c;
    ASSERT_TRUE(c.connect(s.port));
    for (const std::string& name :
         {std::string("1_2_1_2"), std::string("garbage"), std::string(300, '7')}) {
        ASSERT_TRUE(c.send(cmd::kPlayByName, nameBytes(name)));
        Message m;
        ASSERT_TRUE(c.readMessage(m));
        EXPECT_EQ(m.code, cmd::kAckRejected) << name;
        ASSERT_TRUE(c.readMessage(m));
        EXPECT_EQ(m.code, cmd::kEndOfFile);
    }
}

// Counts the video frames that arrive within ms milliseconds. Other codes go to acks when given,
// and firstTime receives the time of the first video frame; it is left untouched if none comes.
size_t videoFramesWithin(WireClient& c, int ms, std::vector<uint32_t>* acks = nullptr,
                         uint32_t* firstTime = nullptr) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    size_t n = 0;
    Message m;
    while (std::chrono::steady_clock::now() < end) {
        // The remaining time is worked out anew for each message, so the waits together do not
        // exceed the window.
        const int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              end - std::chrono::steady_clock::now())
                                              .count());
        if (left <= 0 || c.quietFor(left)) break;
        if (!c.readMessage(m)) break;
        if (m.code != cmd::kMediaFrame) {
            if (acks) acks->push_back(m.code);
            continue;
        }
        if (le32(m.payload, 0) != static_cast<uint32_t>(kFrameKindVideo)) continue;
        // The fields are read straight from the frame header: the kind at byte 0, the time in
        // milliseconds at byte 16.
        if (firstTime && n == 0) *firstTime = le32(m.payload, 16);
        ++n;
    }
    return n;
}

// The value fills the first word and the rest is zero. It is signed, and a negative value travels
// as its two's complement.
std::vector<uint8_t> valueRequest(int32_t v) {
    std::vector<uint8_t> p(kStreamRequestSize, 0);
    putLe32(p.data(), static_cast<uint32_t>(v));
    return p;
}

TEST(Playback, WaitsForResumeThenPacesAndFollowsSeekAndSpeed) {
    RunningService s = startService(CommandPortConfig());
    WireClient c;
    ASSERT_TRUE(c.connect(s.port));
    const std::string name = firstRecordingName(c, kDay0);
    ASSERT_TRUE(c.send(cmd::kPlayByName, nameBytes(name)));
    Message m;
    ASSERT_TRUE(c.readMessage(m));
    ASSERT_EQ(m.code, cmd::kFileHeader);
    EXPECT_TRUE(c.quietFor(150)) << "no frame before the resume";

    // Seek to 3 s, resume: frames start at the key frame of 3 s, in real time.
    ASSERT_TRUE(c.send(cmd::kSeek, valueRequest(3)));
    ASSERT_TRUE(c.readMessage(m));
    EXPECT_EQ(m.code, cmd::kAckSeek);
    EXPECT_EQ(le32(m.payload, 0), 3u);
    ASSERT_TRUE(c.send(cmd::kResume, std::vector<uint8_t>(kStreamRequestSize, 0)));
    ASSERT_TRUE(c.readMessage(m));
    EXPECT_EQ(m.code, cmd::kAckResume);
    uint32_t first = 0;
    const size_t normal = videoFramesWithin(c, 300, nullptr, &first);
    EXPECT_EQ(first, 3000u);
    EXPECT_GE(normal, 4u);  // 7.5 at 25 fps
    EXPECT_LE(normal, 11u);

    // 8x: about eight times as many frames in the same time.
    ASSERT_TRUE(c.send(cmd::kSpeed, valueRequest(3)));
    std::vector<uint32_t> acks;
    const size_t fast = videoFramesWithin(c, 300, &acks);
    EXPECT_EQ(acks, (std::vector<uint32_t>{cmd::kAckSpeed}));
    EXPECT_GE(fast, 30u);  // 60 at 8x
    EXPECT_LE(fast, 80u);

    // Half speed.
    ASSERT_TRUE(c.send(cmd::kSpeed, valueRequest(kSpeedHalf)));
    acks.clear();
    const size_t slow = videoFramesWithin(c, 300, &acks);
    ASSERT_FALSE(acks.empty());
    EXPECT_EQ(acks.front(), cmd::kAckSpeed);
    EXPECT_LE(slow, 7u);  // 3.75 at half speed

    // Unknown speeds (code 1 has no meaning given to it) and a seek past the end are refused;
    // the playback goes on.
    ASSERT_TRUE(c.send(cmd::kSpeed, valueRequest(7)));
    ASSERT_TRUE(c.send(cmd::kSpeed, valueRequest(1)));
    ASSERT_TRUE(c.send(cmd::kSeek, valueRequest(10)));
    acks.clear();
    const size_t more = videoFramesWithin(c, 150, &acks);
    EXPECT_EQ(acks, (std::vector<uint32_t>{cmd::kAckRejected, cmd::kAckRejected,
                                           cmd::kAckRejected}));
    EXPECT_GT(more, 0u);
}

TEST(Playback, PlaysToTheEndOfFile) {
    auto cfg = CommandPortConfig();
    RunningService s = startService(cfg);
    WireClient c;
    ASSERT_TRUE(c.connect(s.port));
    const std::string name = firstRecordingName(c, kDay0);
    ASSERT_TRUE(c.send(cmd::kPlayByName, nameBytes(name)));
    Message m;
    ASSERT_TRUE(c.readMessage(m));
    // Seek to the last second at 16x: the end arrives within a fraction of a second.
    ASSERT_TRUE(c.send(cmd::kSeek, valueRequest(9)));
    ASSERT_TRUE(c.send(cmd::kSpeed, valueRequest(kSpeedFastest)));
    ASSERT_TRUE(c.send(cmd::kResume, std::vector<uint8_t>(kStreamRequestSize, 0)));
    const Transfer t = readTransfer(c);
    EXPECT_EQ(t.endCode, cmd::kEndOfFile);
    EXPECT_EQ(t.acks, (std::vector<uint32_t>{cmd::kAckSeek, cmd::kAckSpeed, cmd::kAckResume}));
    ASSERT_EQ(t.video.size(), 25u);
    EXPECT_EQ(t.video.front().h.timeMs, 9000u);
    // The connection serves the next request after the end.
    EXPECT_FALSE(firstRecordingName(c, kDay0 + 10).empty());
}

TEST(Playback, ControlsWithoutTransferAreRefused) {
    RunningService s = startService(CommandPortConfig());
    WireClient c;
    ASSERT_TRUE(c.connect(s.port));
    for (uint32_t code : {cmd::kSeek, cmd::kResume, cmd::kSpeed, cmd::kStreamControl}) {
        ASSERT_TRUE(c.send(code, valueRequest(0)));
        Message m;
        ASSERT_TRUE(c.readMessage(m));
        EXPECT_EQ(m.code, cmd::kAckRejected);
        EXPECT_EQ(le32(m.payload, 0), code);
    }
}

}  // namespace
}  // namespace devsim_test
