#include "devsim/device_config.h"

namespace devsim {

std::vector<StreamConfig> defaultStreams() {
    auto make = [](int selector, const char* video, VideoCodec vc, int w, int h, AudioCodec ac,
                   const char* audio) {
        StreamConfig s;
        s.selector = selector;
        s.videoFile = video;
        s.videoCodec = vc;
        s.width = w;
        s.height = h;
        s.fps = 25;
        s.audioCodec = ac;
        s.audioFile = audio;
        return s;
    };
    return {
        make(0, "h264_640x360.h264", VideoCodec::H264, 640, 360, AudioCodec::Pcma, "alaw_8k.raw"),
        make(1, "h264_640x360.h264", VideoCodec::H264, 640, 360, AudioCodec::None, ""),
        make(2, "h264_640x360.h264", VideoCodec::H264, 640, 360, AudioCodec::G726,
             "g726le_32k.raw"),
        // Pictures of 4 slices each, with delimiters and SEI, as many cameras send them.
        make(50, "h264_640x360_slices.h264", VideoCodec::H264, 640, 360, AudioCodec::Pcma,
             "alaw_8k.raw"),
        make(60, "h265_640x360_slices.h265", VideoCodec::H265, 640, 360, AudioCodec::Pcmu,
             "mulaw_8k.raw"),
        make(10, "h265_640x360.h265", VideoCodec::H265, 640, 360, AudioCodec::Pcmu, "mulaw_8k.raw"),
        make(11, "h265_1920x1080.h265", VideoCodec::H265, 1920, 1080, AudioCodec::Aac,
             "aac_16k.adts"),
        make(20, "h264_1920x1080.h264", VideoCodec::H264, 1920, 1080, AudioCodec::Aac,
             "aac_16k.adts"),
    };
}

}  // namespace devsim
