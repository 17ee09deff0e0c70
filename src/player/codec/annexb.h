// Annex B helpers for H.264 and H.265 access units: NAL unit walking, key-frame detection,
// parameter sets (for container headers) and the picture size from the sequence parameter set.
// Plain functions on byte ranges; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace mirelo {

enum class VideoCodec { None, H264, H265 };

VideoCodec videoCodecFromCode(int code);

struct NalUnit {
    const uint8_t* data;  // first byte of the NAL unit header (after the start code)
    size_t size;
};

// The NAL units of an Annex B buffer. Bytes before the first start code form a unit of their own
// (the frame assembly's merged frames may begin without a start code).
std::vector<NalUnit> splitNalUnits(const uint8_t* data, size_t size);

int nalType(VideoCodec codec, const NalUnit& nal);

// True when decoding may start at the access unit: it holds an IDR or an SEI with a recovery
// point (H.264: open GOPs and intra refresh send those instead of later IDRs), or an IRAP
// picture (H.265). From a recovery point with a frame count above 0 the pictures are whole only
// that many pictures later.
bool isKeyFrame(VideoCodec codec, const uint8_t* data, size_t size);
// Pictures after the access unit (counted from it) until decoding begun there gives whole
// pictures: 0 for an IDR, an IRAP picture or a recovery point whole at once (an open GOP's I
// picture), the recovery frame count of an intra refresh's (at most kMaxRecoveryDistance); -1
// when decoding cannot begin there.
constexpr int kMaxRecoveryDistance = 1 << 16;
int recoveryDistance(VideoCodec codec, const uint8_t* data, size_t size);

// The NAL unit type of the access unit's first slice; -1 when it holds none.
int firstSliceType(VideoCodec codec, const uint8_t* data, size_t size);

// H.265: a RASL picture (types 8, 9), which refers to pictures before its CRA or BLA picture
// and cannot be decoded when the stream is joined at that picture.
bool isSkippedLeadingType(VideoCodec codec, int type);
// H.265: a CRA or BLA picture (types 16 to 18, 21), which RASL pictures may follow.
bool mayHaveSkippedLeading(VideoCodec codec, int type);

// The VPS/SPS/PPS units of the access unit, each behind a 4-byte start code; empty when none.
std::vector<uint8_t> parameterSets(VideoCodec codec, const uint8_t* data, size_t size);

// The access unit with a start code in front when it does not begin with one.
void appendWithStartCode(std::vector<uint8_t>& out, const uint8_t* data, size_t size);

struct PictureSize {
    int width = 0;
    int height = 0;
};

// The picture size from the access unit's sequence parameter set (libavcodec's parser);
// zeros when it holds none.
PictureSize probePictureSize(VideoCodec codec, const uint8_t* data, size_t size);

}  // namespace mirelo
