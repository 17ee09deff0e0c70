// The picture size read from the parameter sets of the test clips (made by ffmpeg: 1080p needs
// the SPS's cropping), and cut or damaged parameter sets: never a wrong size from a cut one,
// never a read out of bounds, never a size beyond the limit.
#include "live/sps_size.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "crypto/base64.h"
#include "live/sdp_extensions.h"
#include "support/clip_files.h"

namespace {

using rtsp_access::PictureSizeFromSps;

// The clip's first key frame as the frame assembly hands it over: NAL units from the first one
// up to the first slice, joined by 00 00 00 01, without a leading start code.
std::vector<uint8_t> FirstAccessUnit(const std::string& clip, bool h265) {
    const std::vector<std::vector<uint8_t>> nals = trelvik_test::SplitAnnexB(
        trelvik_test::ReadFile(std::string(TRELVIK_CLIP_DIR) + "/" + clip));
    std::vector<uint8_t> joined;
    for (const std::vector<uint8_t>& nal : nals) {
        if (nal.empty()) continue;
        const int type = h265 ? (nal[0] >> 1) & 0x3F : nal[0] & 0x1F;
        if (!joined.empty()) joined.insert(joined.end(), {0, 0, 0, 1});
        joined.insert(joined.end(), nal.begin(), nal.end());
        if (h265 ? type < 32 : (type == 1 || type == 5)) break;  // the first slice
    }
    return joined;
}

TEST(SpsSize, ClipsGiveTheirCroppedSize) {
    struct Case {
        const char* clip;
        bool h265;
        int width;
        int height;
    };
    for (const Case& c :
         {Case{"h264_640x360.h264", false, 640, 360},
          Case{"h264_1920x1080.h264", false, 1920, 1080}, Case{"h265_640x360.h265", true, 640, 360},
          Case{"h265_1920x1080.h265", true, 1920, 1080}}) {
        SCOPED_TRACE(c.clip);
        const std::vector<uint8_t> unit = FirstAccessUnit(c.clip, c.h265);
        ASSERT_FALSE(unit.empty());
        int width = 0, height = 0;
        ASSERT_TRUE(PictureSizeFromSps(unit.data(), unit.size(), c.h265, &width, &height));
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
        EXPECT_FALSE(PictureSizeFromSps(unit.data(), unit.size(), !c.h265, &width, &height) &&
                     width == c.width && height == c.height)
            << "read as the other codec";
    }
}

TEST(SpsSize, CutOrDamagedParameterSetsStayInBounds) {
    const std::vector<uint8_t> unit = FirstAccessUnit("h264_1920x1080.h264", false);
    ASSERT_GT(unit.size(), 8u);
    size_t spsEnd = 0;  // the SPS runs to the first start code
    while (spsEnd + 3 < unit.size() &&
           !(unit[spsEnd] == 0 && unit[spsEnd + 1] == 0 && unit[spsEnd + 3] == 1))
        ++spsEnd;
    int width = 0, height = 0;
    for (size_t cut = 0; cut < spsEnd; ++cut) {
        // Copies of exactly `cut` bytes, so a read past them is caught by the sanitizers.
        std::vector<uint8_t> piece(unit.begin(), unit.begin() + static_cast<long>(cut));
        width = height = 0;
        if (PictureSizeFromSps(piece.data(), piece.size(), false, &width, &height)) {
            EXPECT_EQ(width, 1920) << cut << " bytes: the size was read whole or not at all";
            EXPECT_EQ(height, 1080) << cut << " bytes";
        }
    }
    std::vector<uint8_t> zeros(64, 0);
    zeros[0] = 0x67;  // an SPS of zeros: endless exp-Golomb prefixes
    EXPECT_FALSE(PictureSizeFromSps(zeros.data(), zeros.size(), false, &width, &height));
    for (uint8_t fill : {0xFF, 0x55, 0x01}) {
        std::vector<uint8_t> noise(64, fill);
        noise[0] = 0x67;
        if (PictureSizeFromSps(noise.data(), noise.size(), false, &width, &height)) {
            EXPECT_GT(width, 0);
            EXPECT_LE(width, rtsp_access::kMaxPictureSide);
            EXPECT_GT(height, 0);
            EXPECT_LE(height, rtsp_access::kMaxPictureSide);
        }
    }
    const uint8_t noSps[] = {0x65, 0x88, 0x84, 0x00, 0x00, 0x01, 0x41, 0x9a};
    EXPECT_FALSE(PictureSizeFromSps(noSps, sizeof noSps, false, &width, &height));
    EXPECT_FALSE(PictureSizeFromSps(nullptr, 10, false, &width, &height));
}

// Bits written most significant first, for parameter sets made by hand.
struct BitWriter {
    std::vector<uint8_t> bytes;
    size_t count = 0;
    void Bit(uint32_t b) {
        if (count % 8 == 0) bytes.push_back(0);
        if (b != 0) bytes.back() |= static_cast<uint8_t>(0x80 >> (count % 8));
        ++count;
    }
    void Bits(uint64_t value, int n) {
        for (int i = n - 1; i >= 0; --i) Bit(static_cast<uint32_t>((value >> i) & 1));
    }
    void Ue(uint64_t value) {  // exp-Golomb: value + 1 after as many zeros as it has bits, less one
        const uint64_t code = value + 1;
        int bits = 0;
        while ((code >> bits) != 0) ++bits;
        Bits(0, bits - 1);
        Bits(code, bits);
    }
};

// A scaling list whose delta is near the int32 limit (a damaged SPS) is skipped without an
// overflow (the sanitizer build stops on one).
TEST(SpsSize, ScalingListDeltasAtTheLimitsAreSkipped) {
    for (uint64_t delta : {uint64_t{4294966781u}, uint64_t{4294966782u}}) {  // se near +-2^31
        BitWriter w;
        w.Bits(0x67, 8);  // NAL header: SPS
        w.Bits(100, 8);   // profile with chroma format and scaling matrices
        w.Bits(0, 16);    // constraint flags, level
        w.Ue(0);          // seq_parameter_set_id
        w.Ue(1);          // chroma 4:2:0
        w.Ue(0);          // bit depths
        w.Ue(0);
        w.Bit(0);     // transform bypass
        w.Bit(1);     // scaling matrices present
        w.Bit(1);     // the first list present
        w.Ue(delta);  // its first delta
        w.Bits(0xFFFF, 16);
        int width = 0, height = 0;
        PictureSizeFromSps(w.bytes.data(), w.bytes.size(), false, &width, &height);
        EXPECT_LE(width, rtsp_access::kMaxPictureSide);
        EXPECT_LE(height, rtsp_access::kMaxPictureSide);
    }
}

TEST(SpsSize, TheDescriptionsParameterSetsGiveTheSize) {
    struct Case {
        const char* clip;
        const char* codec;
        const char* key;
        int width;
        int height;
    };
    for (const Case& c : {Case{"h264_1920x1080.h264", "H264", "sprop-parameter-sets=", 1920, 1080},
                          Case{"h265_640x360.h265", "H265", "sprop-sps=", 640, 360}}) {
        SCOPED_TRACE(c.clip);
        const bool h265 = std::string(c.codec) == "H265";
        std::vector<uint8_t> sps;
        for (const std::vector<uint8_t>& nal : trelvik_test::SplitAnnexB(
                 trelvik_test::ReadFile(std::string(TRELVIK_CLIP_DIR) + "/" + c.clip))) {
            const int type = h265 ? (nal[0] >> 1) & 0x3F : nal[0] & 0x1F;
            if (type == (h265 ? 33 : 7)) {
                sps = nal;
                break;
            }
        }
        ASSERT_FALSE(sps.empty());
        rtsp_access::SubsessionDescription video;
        video.mediumName = "video";
        video.payloadType = 96;
        video.codecName = c.codec;
        video.clockRate = 90000;
        video.savedSdpLines = std::string("m=video 0 RTP/AVP 96\r\na=rtpmap:96 ") + c.codec +
                              "/90000\r\na=fmtp:96 packetization-mode=1;" + c.key +
                              trelvik::crypto::base64Encode(sps.data(), sps.size()) +
                              ",aOvjyyLA;profile-level-id=640028\r\n";
        rtsp_access::MediaInformation info;
        std::string message;
        rtsp_access::CollectMediaInformation({video}, &info, &message);
        EXPECT_EQ(info.spsWidth, c.width);
        EXPECT_EQ(info.spsHeight, c.height);
        video.savedSdpLines = "m=video 0 RTP/AVP 96\r\na=fmtp:96 " + std::string(c.key) + "!!!\r\n";
        rtsp_access::MediaInformation none;
        rtsp_access::CollectMediaInformation({video}, &none, &message);
        EXPECT_EQ(none.spsWidth, 0) << "an unreadable parameter set gives no size";
    }
}

}  // namespace
