// Configuration of a simulated device: credentials, services, streams and their clips, the
// stream key, the HTTP pages' values and the faults it starts with. Plain values, copied into
// the Device at construction.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "devsim/faults.h"
#include "devsim/media/clip.h"

#ifdef DEVSIM_HAVE_COMMAND
#include "devsim/command_port/command_service.h"
#endif

namespace devsim {

enum class AuthMode { None, Basic, Digest };

// One stream selector of the RTSP path ("/<selector>") and what it plays. The selector is
// channel * 10 + substream, the numbering the device's HTTP encoding queries use too.
struct StreamConfig {
    int selector = 0;
    std::string videoFile;  // Annex B elementary stream; relative names are in mediaDir
    VideoCodec videoCodec = VideoCodec::H264;
    int width = 640;
    int height = 360;
    int fps = 25;
    int bitrateKbps = 0;  // fourth videoinfo value; 0: computed from the clip's size
    AudioCodec audioCodec = AudioCodec::None;
    std::string audioFile;  // G.711 raw (8 kHz) or AAC in ADTS
};

// The default stream table (file names of tests/data/make_clips.sh):
//   0  H.264 640x360 + G.711 A-law       1  H.264 640x360, no audio
//   2  H.264 640x360 + G.726-32 (PT 97)
//   10 H.265 640x360 + G.711 mu-law      11 H.265 1920x1080 + AAC 16 kHz
//   20 H.264 1920x1080 + AAC 16 kHz
std::vector<StreamConfig> defaultStreams();

struct DeviceInfoValues {
    std::string netip = "192.168.1.64";
    std::string mac = "00:1a:2b:3c:4d:5e";
    std::string softwareVersion = "V2.6.1 build 20240312";
    std::string devName = "Trelvik Simulated NVR";
    int channelCount = 4;
};

struct ImageParams {
    int brightness = 128;
    int contrast = 128;
    int saturation = 128;
    int sharpness = 128;
    bool operator==(const ImageParams& o) const {
        return brightness == o.brightness && contrast == o.contrast && saturation == o.saturation &&
               sharpness == o.sharpness;
    }
};

struct DeviceConfig {
    std::string bindHost = "127.0.0.1";
    uint16_t rtspPort = 0;  // 0: any free port (read it back from the Device)
    uint16_t httpPort = 0;
    uint16_t commandPort = 0;
    bool enableCommandPort = true;  // when the command service is part of the build

    std::string user = "admin";
    std::string password = "admin123";
    AuthMode rtspAuth = AuthMode::Digest;
    std::string realm = "Trelvik Device";

    // Stream key: "k=" in the SDP, and the scrambling of video packets.
    bool streamKeyEnabled = true;
    std::size_t streamKeyLength = 8;            // 1..31 bytes; 5, 8 and 16 are the usual ones
    std::vector<uint8_t> streamKey;             // fixed key (length a multiple of 8); empty: random
    std::string keyEncryptionKey = "40127364";  // 8 characters

    std::string mediaDir;
    std::vector<StreamConfig> streams = defaultStreams();
    std::size_t maxRtpPayload = 1400;
    int sessionTimeoutSec = 60;  // announced in Session; a silent session is dropped after it
    int rtcpIntervalMs = 2000;   // sender reports

    // Observer of the media, for measurements: called on the session's thread once the last
    // packet of a video frame was written, with the session's frame number (0 first) and when.
    std::function<void(uint64_t frameNumber, std::chrono::steady_clock::time_point sent)>
        videoFrameSent;

    DeviceInfoValues info;
    ImageParams imageDefaults;
    bool alarm = false;
    Faults faults;

#ifdef DEVSIM_HAVE_COMMAND
    // The command port's recordings, pictures, faces and faults (clipDir empty: mediaDir).
    CommandServiceConfig command;
#endif
};

}  // namespace devsim
