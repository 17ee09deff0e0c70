// Snapshots: JPEG, PNG and BMP by extension, read back with FFmpeg at the picture's size and
// colours; -1 before the first picture; a stream that skips decoding still gives one.
#include "clip_util.h"
#include "player/codec/annexb.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

namespace player_test {
namespace {

// Feeds encoded clips of four coloured quarters to a stream through the Orv_ calls, asks for a
// snapshot and checks the file that comes out. Decoding runs beside the test, so a snapshot
// expected to succeed is taken after a wait: on the collector's picture count where a decode
// callback is attached, on an empty input queue where none is. The written file then goes through
// readImage, which turns it into packed RGB, and expectQuadrants compares the colours. An Image of
// width 0 means the file could not be read, and its pixels must not be touched.
struct Image {
    int width = 0;
    int height = 0;
    std::string codec;
    std::vector<uint8_t> rgb;
    // No bounds check: x and y must lie inside the picture. Rows follow each other without
    // padding, so in a 320 wide image the pixel (80, 45) starts at byte (45 * 320 + 80) * 3 =
    // 43440.
    Rgb at(int x, int y) const {
        const uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
        return Rgb{p[0], p[1], p[2]};
    }
};

// Decodes the first packet of the file. A file that does not open, holds other than one stream or
// gives no picture comes back as a default Image, so the caller sees the failure as width 0 and an
// empty codec name.
Image readImage(const std::string& path) {
    Image image;
    AVFormatContext* fmt = nullptr;
    // avformat_open_input frees the context itself when it fails, so nothing is left to close
    // here.
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return image;
    if (avformat_find_stream_info(fmt, nullptr) >= 0 && fmt->nb_streams == 1) {
        const AVCodec* codec = avcodec_find_decoder(fmt->streams[0]->codecpar->codec_id);
        AVCodecContext* c = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(c, fmt->streams[0]->codecpar);
        AVPacket* p = av_packet_alloc();
        AVFrame* f = av_frame_alloc();
        // The chain stops at the first step that fails, so the frame's fields are read after a
        // picture has really arrived.
        if (avcodec_open2(c, codec, nullptr) >= 0 && av_read_frame(fmt, p) >= 0 &&
            avcodec_send_packet(c, p) >= 0 && avcodec_receive_frame(c, f) >= 0) {
            image.width = f->width;
            image.height = f->height;
            image.codec = codec->name;
            image.rgb.resize(static_cast<size_t>(f->width) * f->height * 3);
            // Source and target have the same size: the pixel format alone is converted, whatever
            // the file's decoder gave.
            SwsContext* sws =
                sws_getContext(f->width, f->height, static_cast<AVPixelFormat>(f->format), f->width,
                               f->height, AV_PIX_FMT_RGB24, SWS_POINT, nullptr, nullptr, nullptr);
            uint8_t* dst[1] = {image.rgb.data()};
            // Rows are packed tightly because Image::at computes its offsets from the width alone.
            int stride[1] = {f->width * 3};
            sws_scale(sws, f->data, f->linesize, 0, f->height, dst, stride);
            sws_freeContext(sws);
        }
        av_frame_free(&f);
        av_packet_free(&p);
        avcodec_free_context(&c);
    }
    avformat_close_input(&fmt);
    return image;
}

// Needs a picture that was read: on an empty Image the lookups would run outside the pixel vector.
void expectQuadrants(const Image& image) {
    // The samples are the centres of the quarters, far from the edges where coding blends colours:
    // x 80 and 240, y 45 and 135 for 320x180. q % 2 picks the column and q / 2 the row, so
    // kQuadrants runs top left, top right, bottom left, bottom right.
    const int xs[2] = {image.width / 4, image.width * 3 / 4};
    const int ys[2] = {image.height / 4, image.height * 3 / 4};
    for (int q = 0; q < 4; ++q) {
        Rgb got = image.at(xs[q % 2], ys[q / 2]);
        // The tolerance of 24 leaves room for lossy coding and the conversion to RGB and back.
        EXPECT_NEAR(got.r, kQuadrants[q].r, 24) << "quadrant " << q;
        EXPECT_NEAR(got.g, kQuadrants[q].g, 24) << "quadrant " << q;
        EXPECT_NEAR(got.b, kQuadrants[q].b, 24) << "quadrant " << q;
    }
}

// The decoder is FFmpeg's name for the one that read the file, so a file with the right extension
// but another format inside fails.
struct FormatCase {
    const char* extension;
    const char* decoder;
};

class Snapshot : public PlayerTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(Snapshot, WritesTheLastPictureInTheFormatOfTheExtension) {
    std::vector<Bytes> units = encodeQuadrantClip(320, 180, 5);
    ASSERT_EQ(units.size(), 5u);
    OrvStreamInfo h = header(ORV_VIDEO_H264, 0, ORV_MODE_LIVE);
    int32_t port = 0;
    ASSERT_EQ(Orv_OpenStream(&h, &port, 0), ORV_OK);
    // The collector's decode callback makes the stream decode its pictures, unlike the streams
    // further down that skip decoding.
    Collector got;
    got.attach(port);
    const std::string path = scratchDir() + "/shot." + GetParam().extension;
    EXPECT_EQ(Orv_Snapshot(port, path.c_str(), 0), ORV_ERR_FAILED);  // nothing decoded yet
    feedAll(port, units, videoInfo(ORV_VIDEO_H264));
    ASSERT_TRUE(waitFor([&] { return got.pictureCount() == 5; }));
    EXPECT_EQ(Orv_Snapshot(port, path.c_str(), 0), ORV_OK);
    EXPECT_EQ(Orv_CloseStream(port), ORV_OK);
    Image image = readImage(path);
    EXPECT_EQ(image.codec, GetParam().decoder);
    EXPECT_EQ(image.width, 320);
    EXPECT_EQ(image.height, 180);
    // The expectations above let the test run on after a failed read, so the width is checked
    // before any pixel is.
    if (image.width == 320) expectQuadrants(image);
}

// Capital and small letters are both tried, since the extension's case must not change the format.
INSTANTIATE_TEST_SUITE_P(Formats, Snapshot,
                         ::testing::Values(FormatCase{"jpg", "mjpeg"}, FormatCase{"JPEG", "mjpeg"},
                                           FormatCase{"png", "png"}, FormatCase{"bmp", "bmp"},
                                           FormatCase{"PNG", "png"}),
                         [](const ::testing::TestParamInfo<FormatCase>& info) {
                             return std::string(info.param.extension);
                         });

TEST_F(PlayerTest, SnapshotOfAStreamThatSkipsDecodingUsesItsLastKeyFrame) {
    std::vector<Bytes> units = encodeQuadrantClip(320, 180, 30, false, 10);
    OrvStreamInfo h = header(ORV_VIDEO_H264, 0, ORV_MODE_LIVE);
    int32_t port = 0;
    ASSERT_EQ(Orv_OpenStream(&h, &port, 0), ORV_OK);  // no window, no decode callback
    const std::string path = scratchDir() + "/still.png";
    EXPECT_EQ(Orv_Snapshot(port, path.c_str(), 0), ORV_ERR_FAILED);
    feedAll(port, units, videoInfo(ORV_VIDEO_H264));
    // Both start at 1, so a call that leaves them unset cannot pass for an empty queue.
    int32_t frames = 1, bytes = 1;
    ASSERT_TRUE(waitFor([&] {
        Orv_GetVideoBufferInfo(port, &frames, &bytes);
        return frames == 0;
    }));
    int32_t w = 0, hgt = 0;
    EXPECT_EQ(Orv_GetPictureSize(port, &w, &hgt), ORV_OK);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(hgt, 180);
    EXPECT_EQ(Orv_Snapshot(port, path.c_str(), 0), ORV_OK);
    EXPECT_EQ(Orv_CloseStream(port), ORV_OK);
    Image image = readImage(path);
    // Stops the test here, since expectQuadrants cannot work on an image that was not read.
    ASSERT_EQ(image.width, 320);
    EXPECT_EQ(image.height, 180);
    expectQuadrants(image);
}

// An intra refresh's recovery points are key frames to start decoding at, but a picture decoded
// from one alone is mostly grey: the still picture comes from the last key frame whole alone.
TEST_F(PlayerTest, SnapshotOfAStreamThatSkipsDecodingLeavesIntraRefreshPointsAside) {
    std::vector<Bytes> units = encodeQuadrantClip(320, 180, 30, false, 10, 1, false, true);
    if (units.empty()) GTEST_SKIP() << "no H.264 encoder";
    // A distance above 0 marks a refresh point, where the picture becomes whole some pictures
    // later. Without at least one in the clip, the test would pass without trying the case it is
    // for.
    int refreshPoints = 0;
    for (const Bytes& u : units) {
        if (mirelo::recoveryDistance(mirelo::VideoCodec::H264, u.data(), u.size()) > 0)
            ++refreshPoints;
    }
    ASSERT_GT(refreshPoints, 0) << "the clip has no intra refresh";
    OrvStreamInfo h = header(ORV_VIDEO_H264, 0, ORV_MODE_LIVE);
    int32_t port = 0;
    ASSERT_EQ(Orv_OpenStream(&h, &port, 0), ORV_OK);  // no window, no decode callback
    feedAll(port, units, videoInfo(ORV_VIDEO_H264));
    int32_t frames = 1, bytes = 1;
    ASSERT_TRUE(waitFor([&] {
        Orv_GetVideoBufferInfo(port, &frames, &bytes);
        return frames == 0;
    }));
    const std::string path = scratchDir() + "/still.png";
    EXPECT_EQ(Orv_Snapshot(port, path.c_str(), 0), ORV_OK);
    EXPECT_EQ(Orv_CloseStream(port), ORV_OK);
    Image image = readImage(path);
    ASSERT_EQ(image.width, 320);
    EXPECT_EQ(image.height, 180);
    // A picture decoded from a refresh point alone would miss these colours, so this check shows
    // which key frame was used.
    expectQuadrants(image);
}

TEST_F(PlayerTest, SnapshotToAnUnwritablePathFails) {
    std::vector<Bytes> units = encodeQuadrantClip(64, 64, 1);
    OrvStreamInfo h = header(ORV_VIDEO_H264, 0, ORV_MODE_LIVE);
    int32_t port = 0;
    ASSERT_EQ(Orv_OpenStream(&h, &port, 0), ORV_OK);
    Collector got;
    got.attach(port);
    feedAll(port, units, videoInfo(ORV_VIDEO_H264));
    // With a picture known to be there, the failures below come from the paths and not from a
    // stream that has nothing to show.
    ASSERT_TRUE(waitFor([&] { return got.pictureCount() == 1; }));
    EXPECT_EQ(Orv_Snapshot(port, "/nonexistent-folder/x/shot.jpg", 0), ORV_ERR_FAILED);
    EXPECT_EQ(Orv_Snapshot(port, "", 0), ORV_ERR_FAILED);
    EXPECT_EQ(Orv_CloseStream(port), ORV_OK);
}

}  // namespace
}  // namespace player_test
