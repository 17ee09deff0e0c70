// The picture size from the sequence parameter set of an H.264 or H.265 frame, for streams whose
// description gives none. A plain function over untrusted bytes: every read is bounded.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rtsp_access {

constexpr int kMaxPictureSide = 16384;  // larger sizes are taken as a damaged parameter set

// Looks for the first SPS among the NAL units of `data` (the first NAL unit starts at 0 without
// a start code, later ones follow 00 00 01 or 00 00 00 01) and reads its cropped picture size.
// False when there is none or it cannot be read.
bool PictureSizeFromSps(const uint8_t* data, size_t length, bool h265, int* width, int* height);

}  // namespace rtsp_access
