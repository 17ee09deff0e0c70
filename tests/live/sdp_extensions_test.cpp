/*
 * Checks the SDP helpers from the bottom up: splitting off and validating one line, reading four
 * numbers from a videoinfo line, walking a media section to find that line, and mapping codecs to
 * numeric codes. The last tests run CollectMediaInformation over whole subsession lists, where
 * those results come together. Most tests are tables of cases, with SCOPED_TRACE naming the
 * failing row. Outputs are often preset, so that a helper writing when it should not is noticed.
 */
#include "live/sdp_extensions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "live/codec_codes.h"

namespace {

using namespace rtsp_access;

// As the expected next, this means that no further line follows.
constexpr std::size_t npos = std::string_view::npos;

TEST(SdpLineCheck, ValidityLineAndNext) {
    struct Case {
        const char* text;
        bool valid;
        const char* line;
        std::size_t next;
    };
    // next is an offset into the given text: "a=x" plus CR LF puts "b=y" at 5. It is reported for
    // invalid lines as well, as "ab\nc=d" with 3 shows. A valid line here is empty or starts with
    // a lower-case letter and "=".
    const Case cases[] = {
        {"a=x\r\nb=y", true, "a=x", 5},
        {"a=x\n\n\r\nb=y", true, "a=x", 7},  // every CR and LF after the line is skipped
        {"a=x", true, "a=x", npos},
        {"a=x\r\n", true, "a=x", npos},  // nothing after the line breaks
        {"\r\nm=video", true, "", 2},    // an empty line is valid
        {"a=", true, "a=", npos},
        {"z=1", true, "z=1", npos},
        {"A=x\r\n", false, "A=x", npos},
        {"1=x", false, "1=x", npos},
        {"a", false, "a", npos},
        {"ab\nc=d", false, "ab", 3},
        {"", false, "", npos},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A valid line must leave the message alone, so it starts with text that an unwanted write
        // or clear would change.
        std::string message = "untouched";
        const SdpLine line = CheckSdpLine(c.text, &message);
        EXPECT_EQ(line.valid, c.valid);
        EXPECT_EQ(line.line, c.line);
        EXPECT_EQ(line.next, c.next);
        EXPECT_EQ(message,
                  c.valid ? std::string("untouched") : "Invalid SDP line: " + std::string(c.line));
    }
}

TEST(VideoInfoLine, ReadsFourNumbersScanfStyle) {
    struct Case {
        const char* line;
        bool read;
        VideoInfo expected;
    };
    // Blanks and a sign are accepted before a number and text after the fourth is ignored, as with
    // scanf. The prefix is case-sensitive, and 99999999999 does not fit an int, so the largest int
    // is expected.
    const Case cases[] = {
        {"a=videoinfo:1920*1080*25*4096", true, {1920, 1080, 25, 4096}},
        {"a=videoinfo: 640* 360*+15*-1 trailing", true, {640, 360, 15, -1}},  // %d skips blanks
        {"a=videoinfo:99999999999*1*2*3", true, {2147483647, 1, 2, 3}},       // clamped
        {"a=videoinfo:1920*1080", false, {}},
        {"a=videoinfo:1920 *1080*25*4096", false, {}},  // "*" must follow the number at once
        {"a=videoinfo:*1080*25*4096", false, {}},
        {"a=videoinfo:1920x1080x25x4096", false, {}},
        {"a=VideoInfo:1920*1080*25*4096", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // The sevens show that a failed read stores nothing, not even the two numbers that
        // "1920*1080" does supply.
        VideoInfo info{7, 7, 7, 7};
        EXPECT_EQ(ParseVideoInfoLine(c.line, &info), c.read);
        const VideoInfo want = c.read ? c.expected : VideoInfo{7, 7, 7, 7};
        EXPECT_EQ(info.value1, want.value1);
        EXPECT_EQ(info.value2, want.value2);
        EXPECT_EQ(info.value3, want.value3);
        EXPECT_EQ(info.value4, want.value4);
    }
}

// The walk passes over valid lines that give no complete set and stops at the first that does, so
// the final 1*2*3*4 must not replace the result.
TEST(VideoInfoWalk, FirstCompleteLineAfterTheMediaLineWins) {
    VideoInfo info;
    std::string message;
    EXPECT_TRUE(
        FindVideoInfo("m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
                      "a=videoinfo:704*576\r\n"  // two numbers: walk goes on
                      "a=videoinfo:1920*1080*25*4096\r\n"
                      "a=videoinfo:1*2*3*4\r\n",
                      &info, &message));
    EXPECT_EQ(info.value1, 1920);
    EXPECT_EQ(info.value2, 1080);
    EXPECT_EQ(info.value3, 25);
    EXPECT_EQ(info.value4, 4096);
    EXPECT_TRUE(message.empty());
}

TEST(VideoInfoWalk, InvalidLineOrMediaLineEndsWithoutValues) {
    struct Case {
        const char* lines;
        const char* message;
    };
    // The bad line ends the walk before the good videoinfo line behind it. In the second row the
    // values sit on the skipped first line, and the media line after it ends the walk without a
    // message. Empty text counts as invalid, so its message ends right after the colon.
    const Case cases[] = {
        {"m=video 0 RTP/AVP 96\r\nBAD LINE\r\na=videoinfo:1*2*3*4\r\n",
         "Invalid SDP line: BAD LINE"},
        {"a=videoinfo:1*2*3*4\r\nm=video 0 RTP/AVP 96\r\n", ""},  // the first line is not read
        {"m=video 0 RTP/AVP 96\r\na=videoinfo:1*2\r\n", ""},
        {"", "Invalid SDP line: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        VideoInfo info;
        std::string message;
        EXPECT_FALSE(FindVideoInfo(c.lines, &info, &message));
        EXPECT_EQ(info.value1, 0);
        EXPECT_EQ(info.value3, 0);
        EXPECT_EQ(message, c.message);
    }
}

// Only payload type 96 together with the exact name H265 gives 150; the other rows return the
// payload type itself.
TEST(CodecCodes, VideoTable) {
    EXPECT_EQ(VideoCodecCode(96, "H264"), 96);
    EXPECT_EQ(VideoCodecCode(96, "H265"), 150);
    EXPECT_EQ(VideoCodecCode(98, "H265"), 98);
    EXPECT_EQ(VideoCodecCode(96, "h265"), 96);  // the name must match exactly
    EXPECT_EQ(VideoCodecCode(26, "JPEG"), 26);
}

TEST(CodecCodes, AudioTable) {
    struct Case {
        int payloadType;
        uint32_t clockRate;
        const char* name;
        int code;
    };
    // The AAC rows get 34 to 39 by clock rate, but only with payload type 97: type 98 at 16000
    // returns 98, and the unlisted rate 11025 returns 97. The four G726 names decide whatever the
    // payload type, so type 8 gives 6 and not the 1 of PCMA. G726-33 is not among them and gets
    // 33, like MPEG4-GENERIC at 97 and 8000.
    const Case cases[] = {
        {8, 8000, "PCMA", 1},     {0, 8000, "PCMU", 2},      {97, 8000, "MPEG4-GENERIC", 33},
        {97, 16000, "AAC", 34},   {97, 22050, "AAC", 35},    {97, 24000, "AAC", 36},
        {97, 32000, "AAC", 37},   {97, 44100, "AAC", 38},    {97, 48000, "AAC", 39},
        {97, 11025, "AAC", 97},   {98, 16000, "AAC", 98},    {97, 8000, "G726-16", 4},
        {97, 8000, "G726-24", 5}, {97, 8000, "G726-32", 6},  {97, 8000, "G726-40", 7},
        {8, 8000, "G726-32", 6},  {101, 8000, "G726-40", 7}, {97, 8000, "G726-33", 33},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.payloadType) + " " + c.name);
        EXPECT_EQ(AudioCodecCode(c.payloadType, c.clockRate, c.name), c.code);
    }
}

// Argument order follows the fields of SubsessionDescription; lines can be left out where the SDP
// text does not matter.
SubsessionDescription Sub(const char* medium, int pt, const char* codec, uint32_t rate,
                          const char* lines = "") {
    return SubsessionDescription{medium, pt, codec, rate, lines};
}

TEST(MediaInformation, WalksSubsessionsInOrder) {
    MediaInformation info;
    std::string message;
    // The application entry comes last and must leave the audio and video results as they are.
    CollectMediaInformation(
        {Sub("video", 96, "H265", 90000,
             "m=video 0 RTP/AVP 96\r\na=videoinfo:1920*1080*25*4096\r\n"),
         Sub("audio", 97, "G726-32", 8000), Sub("application", 107, "VND.ONVIF.METADATA", 90000)},
        &info, &message);
    EXPECT_EQ(info.videoCode, 150);
    EXPECT_EQ(info.audioCode, 6);
    EXPECT_EQ(info.videoInfo.value1, 1920);
    EXPECT_EQ(info.videoInfo.value2, 1080);
    EXPECT_EQ(info.videoInfo.value3, 25);
    EXPECT_EQ(info.videoInfo.value4, 4096);
}

TEST(MediaInformation, LaterSubsessionOverwritesAndOthersAreSkipped) {
    MediaInformation info;
    std::string message;
    // PCMU gives 2 first, then PCMA replaces it with 1. "videox" must not pass as video: its type
    // 98 with H265 would turn the video code from 96 into 98.
    CollectMediaInformation(
        {Sub("video", 96, "H264", 90000, "m=video 0 RTP/AVP 96\r\n"), Sub("audio", 0, "PCMU", 8000),
         Sub("videox", 98, "H265", 90000), Sub("audio", 8, "PCMA", 8000)},
        &info, &message);
    EXPECT_EQ(info.videoCode, 96);
    EXPECT_EQ(info.audioCode, 1);
    EXPECT_EQ(info.videoInfo.value3, 0);  // no videoinfo line: values stay 0
}

}  // namespace
