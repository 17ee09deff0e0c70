// Session descriptions from a device: the "k=" search and key decoding, the SDP line walk, the
// videoinfo line and the media information over one subsession built from the input.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "live/sdp_extensions.h"
#include "live/stream_key.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    rtsp_access::StreamKey key;
    rtsp_access::ParseStreamKey(text, {'4', '0', '1', '2', '7', '3', '6', '4'}, &key);
    if (key.size() >= rtsp_access::kStreamKeyLimit) __builtin_trap();

    std::string message;
    std::string_view rest = text;
    for (int lines = 0; lines < 100000; ++lines) {
        const rtsp_access::SdpLine line = rtsp_access::CheckSdpLine(rest, &message);
        rtsp_access::VideoInfo info;
        rtsp_access::ParseVideoInfoLine(line.line, &info);
        if (line.next == std::string_view::npos || line.next > rest.size()) break;
        rest = rest.substr(line.next);
    }

    rtsp_access::MediaInformation media;
    rtsp_access::SubsessionDescription video{"video", size > 0 ? data[0] : 96, "H265", 90000,
                                             std::string(text)};
    rtsp_access::CollectMediaInformation({video}, &media, &message);
    return 0;
}
