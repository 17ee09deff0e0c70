// Parameter sets from a device: the picture size read from H.264 and H.265 SPS bytes, from the
// frame's NAL units as they come.
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "live/sps_size.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (bool h265 : {false, true}) {
        int width = 0, height = 0;
        if (rtsp_access::PictureSizeFromSps(data, size, h265, &width, &height) &&
            (width <= 0 || height <= 0 || width > rtsp_access::kMaxPictureSide ||
             height > rtsp_access::kMaxPictureSide))
            __builtin_trap();
    }
    return 0;
}
