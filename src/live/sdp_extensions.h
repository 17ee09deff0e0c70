// The devices' SDP extensions that the RTSP stack does not read itself: the line check used to
// walk a subsession's saved SDP lines, the "a=videoinfo:W*H*R*X" attribute, and the media
// information (codec codes and videoinfo values) gathered over a media session's subsessions.
// Plain functions on text; called on the RTSP client's event-loop thread or after it ended.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace rtsp_access {

// One line of SDP text: the line itself (up to its first CR or LF) and where the next one
// begins (after every CR and LF that follow), npos when the text ends there.
struct SdpLine {
    bool valid = false;
    std::string_view line;
    std::size_t next = std::string_view::npos;
};

// Valid: an empty line, or at least two characters with "=" second and a lower-case letter
// first. For an invalid line *message (when given) becomes "Invalid SDP line: " + the line.
SdpLine CheckSdpLine(std::string_view text, std::string* message);

// The four numbers of "a=videoinfo:%d*%d*%d*%d" as the devices send them; values 1-4.
struct VideoInfo {
    int32_t value1 = 0;
    int32_t value2 = 0;
    int32_t value3 = 0;  // the stream's frame rate
    int32_t value4 = 0;
};

// Reads one line the way scanf("a=videoinfo:%d*%d*%d*%d") would; true when all four numbers
// were read. Numbers beyond the int32 range are clamped.
bool ParseVideoInfoLine(std::string_view line, VideoInfo* info);

// Walks the saved SDP lines of a video subsession after its first ("m=") line: the first line
// that gives four videoinfo numbers sets *info and ends the walk; an invalid line ends it too
// (and sets *message). False when no videoinfo line was taken.
bool FindVideoInfo(std::string_view savedSdpLines, VideoInfo* info, std::string* message);

// What the media information query needs of one subsession.
struct SubsessionDescription {
    std::string mediumName;     // "video", "audio", ...
    int payloadType = 0;        // RTP payload type number
    std::string codecName;      // from rtpmap, e.g. "H264", "G726-32"
    uint32_t clockRate = 0;     // from rtpmap
    std::string savedSdpLines;  // the subsession's section of the description, "m=" line first
};

// Codec codes and videoinfo values of a media session; all 0 until set.
struct MediaInformation {
    int32_t videoCode = 0;
    int32_t audioCode = 0;
    VideoInfo videoInfo;
    // Picture size of the SPS carried in the video's fmtp line (H.264 sprop-parameter-sets,
    // H.265 sprop-sps); 0 when there is none or it cannot be read.
    int32_t spsWidth = 0;
    int32_t spsHeight = 0;
};

// Walks the subsessions in order: medium "video" sets the video code and the videoinfo values
// (when its lines carry them), "audio" the audio code; later subsessions overwrite earlier ones,
// other media are skipped. Results are written into *info, which keeps what is not found.
void CollectMediaInformation(const std::vector<SubsessionDescription>& subsessions,
                             MediaInformation* info, std::string* message);

}  // namespace rtsp_access
