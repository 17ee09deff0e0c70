// Writes one decoded picture as JPEG, or PNG / BMP when the path ends in .png / .bmp (any case).
// Any thread; no shared state.
#pragma once

#include <string>

#include "player/codec/av_util.h"

namespace mirelo {

bool writePicture(const AVFrame& picture, const std::string& path);

}  // namespace mirelo
