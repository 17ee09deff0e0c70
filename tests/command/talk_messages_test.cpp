// Talk messages: the frames the library builds, and the reassembly of the device's byte stream
// into whole messages however TCP cuts or joins it.
#include "command/talk_messages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace rtsp_access;
using Bytes = std::vector<uint8_t>;

// Builds just the 8 header bytes. The length counts what follows the header, and the struct takes
// it before the code, the reverse of the parameters here.
Bytes Header(uint32_t code, uint32_t length) {
    Bytes b(8);
    encodeCommandHeader({length, code}, b.data());
    return b;
}

// An audio frame from the device: audio header (type at 4, count at 8) then the audio bytes.
Bytes DeviceAudio(uint32_t type, const Bytes& audio, uint32_t announcedCount) {
    // The announced count is written as given, while the message length comes from the real sizes,
    // so a test can make the count lie inside a correctly framed message.
    Bytes header(kTalkAudioHeaderSize, 0);
    putLe32(header.data() + kTalkAudioTypeOffset, type);
    putLe32(header.data() + kTalkAudioCountOffset, announcedCount);
    Bytes m = Header(cmd::kTalkAudio, static_cast<uint32_t>(header.size() + audio.size()));
    m.insert(m.end(), header.begin(), header.end());
    m.insert(m.end(), audio.begin(), audio.end());
    return m;
}

// The audio is copied inside the callback, so the checks don't depend on the reassembler's memory
// afterwards. The separate flag tells a message without audio from one with zero audio bytes, as
// both leave the vector empty.
struct Seen {
    uint32_t code;
    Bytes audio;
    bool hasAudio;
    bool oversized;
};

// Uses one reassembler for the whole stream, since a message cut by a piece boundary has to be
// carried into the next Feed. One Feed may report no message or several. The last piece is
// shortened to fit: 10 bytes in pieces of 4 go in as 4, 4 and 2.
std::vector<Seen> FeedInPieces(const Bytes& stream, size_t piece, size_t skip = 0) {
    TalkReassembler r;
    r.Skip(skip);
    std::vector<Seen> seen;
    for (size_t at = 0; at < stream.size(); at += piece) {
        const size_t n = std::min(piece, stream.size() - at);
        r.Feed(stream.data() + at, n, [&](const TalkMessage& m) {
            seen.push_back({m.code, m.audio ? Bytes(m.audio, m.audio + m.audioCount) : Bytes{},
                            m.audio != nullptr, m.oversized});
        });
    }
    return seen;
}

TEST(TalkMessages, RequestEndAndAudioFrameBytes) {
    uint8_t request[kTalkRequestMessageSize];
    BuildTalkRequest(request);
    Bytes expected = Header(cmd::kTalkRequest, 44);
    expected.resize(52, 0);
    EXPECT_EQ(Bytes(request, request + 52), expected);

    uint8_t end[8];
    BuildTalkEnd(end);
    EXPECT_EQ(Bytes(end, end + 8), Header(cmd::kTalkEnd, 0));

    Bytes audio(160);
    // Each byte differs from the others, so audio copied from or to a shifted position would not
    // compare equal.
    for (size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<uint8_t>(i);
    uint8_t frame[kTalkReceiveBuffer];
    // 8 bytes of command header, 44 of audio header and 160 of audio make 212; the length field
    // leaves out the first 8 and holds 204.
    ASSERT_EQ(BuildTalkAudioFrame(audio.data(), audio.size(), frame), 212u);
    EXPECT_EQ(Bytes(frame, frame + 8), Header(cmd::kTalkAudio, 204));
    EXPECT_EQ(getLe32(frame + 8), 0u);
    EXPECT_EQ(getLe32(frame + 12), 19u) << "audio type";
    EXPECT_EQ(getLe32(frame + 16), 160u) << "audio count at 16";
    EXPECT_EQ(Bytes(frame + 20, frame + 52), Bytes(32, 0));
    EXPECT_EQ(Bytes(frame + 52, frame + 212), audio);

    const Bytes most(kTalkMaxSendAudio, 7);
    EXPECT_EQ(BuildTalkAudioFrame(most.data(), most.size(), frame), 1024u);
    const Bytes tooMany(kTalkMaxSendAudio + 1, 7);
    // One byte above the maximum is refused with 0 and not shortened, so a caller has to check for
    // 0 before sending.
    EXPECT_EQ(BuildTalkAudioFrame(tooMany.data(), tooMany.size(), frame), 0u);
}

// The same stream cut into pieces of every size gives the same messages.
TEST(TalkReassembly, MessagesSurviveAnyCutting) {
    const Bytes a(160, 0x11), b(80, 0x22);
    Bytes stream = DeviceAudio(19, a, 160);
    for (const Bytes& part : {Header(0x12345, 0), DeviceAudio(19, b, 80), Header(cmd::kTalkEnd, 0)})
        stream.insert(stream.end(), part.begin(), part.end());
    // One-byte pieces cut inside every header and payload, pieces of 8 match the command header,
    // and the full-size piece delivers all four messages in a single Feed.
    for (size_t piece : {size_t{1}, size_t{3}, size_t{7}, size_t{8}, size_t{52}, size_t{211},
                         size_t{1024}, stream.size()}) {
        const std::vector<Seen> seen = FeedInPieces(stream, piece);
        ASSERT_EQ(seen.size(), 4u) << piece;
        EXPECT_EQ(seen[0].code, cmd::kTalkAudio);
        EXPECT_EQ(seen[0].audio, a) << piece;
        // A code that is not a talk code is still passed on, in its place in the order and without
        // audio.
        EXPECT_EQ(seen[1].code, 0x12345u);
        EXPECT_FALSE(seen[1].hasAudio);
        EXPECT_EQ(seen[2].audio, b) << piece;
        EXPECT_EQ(seen[3].code, cmd::kTalkEnd);
    }
}

TEST(TalkReassembly, LyingCountsAndOversizedMessagesNeverReachPastTheirMessage) {
    Bytes stream = DeviceAudio(19, Bytes(10, 0x33), 11);    // count one larger than what follows
    const Bytes shortHeader = Header(cmd::kTalkAudio, 20);  // shorter than an audio header
    stream.insert(stream.end(), shortHeader.begin(), shortHeader.end());
    stream.resize(stream.size() + 20, 0x44);
    const Bytes huge = Header(cmd::kTalkAudio, 5000);  // longer than the receive buffer
    stream.insert(stream.end(), huge.begin(), huge.end());
    stream.resize(stream.size() + 5000, 0x55);
    const Bytes after = DeviceAudio(19, Bytes(4, 0x66), 4);
    stream.insert(stream.end(), after.begin(), after.end());
    for (size_t piece : {size_t{1}, size_t{100}, size_t{1024}}) {
        const std::vector<Seen> seen = FeedInPieces(stream, piece);
        // Each damaged message is reported once and then passed over by the length in its command
        // header. Stepping by the announced count of 11 instead would swallow the first byte of
        // the next header, and the last message would be lost.
        ASSERT_EQ(seen.size(), 4u) << piece;
        EXPECT_FALSE(seen[0].hasAudio) << "count larger than its message";
        EXPECT_FALSE(seen[1].hasAudio) << "no room for the audio header";
        EXPECT_TRUE(seen[2].oversized);
        EXPECT_FALSE(seen[2].hasAudio);
        EXPECT_EQ(seen[3].audio, Bytes(4, 0x66)) << "the stream stays in step after them";
    }
}

TEST(TalkReassembly, SkippedBytesAreDropped) {
    Bytes stream(6, 0x99);  // the rest of a reply's payload
    const Bytes m = DeviceAudio(19, Bytes(3, 1), 3);
    stream.insert(stream.end(), m.begin(), m.end());
    // The skip outlasts a Feed: of the 6 bytes to drop, the first piece of 4 takes four and the
    // second takes two, leaving its other two as the start of the header.
    const std::vector<Seen> seen = FeedInPieces(stream, 4, 6);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].audio, Bytes(3, 1));
}

}  // namespace
