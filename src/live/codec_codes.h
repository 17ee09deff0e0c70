// Codec codes by which the live path names video and audio codecs to the player library, taken
// from a subsession's RTP payload type, codec name and clock rate. Plain functions.
#pragma once

#include <cstdint>
#include <string_view>

namespace rtsp_access {

constexpr int kVideoCodeH264 = 96;  // also the devices' dynamic payload type for video
constexpr int kVideoCodeH265 = 150;
constexpr int kAudioCodeAlaw = 1;  // payload type 8
constexpr int kAudioCodeUlaw = 2;  // payload type 0
constexpr int kAudioDynamicPayloadType = 97;

// 150 for payload type 96 with codec name exactly "H265", else the payload type itself.
int VideoCodecCode(int payloadType, std::string_view codecName);

// 8 gives 1, 0 gives 2, 97 gives 33..39 by clock rate (8000, 16000, 22050, 24000, 32000, 44100,
// 48000) or 97; any other payload type itself. Then the codec names "G726-16/24/32/40" give 4..7
// whatever the payload type gave.
int AudioCodecCode(int payloadType, uint32_t clockRate, std::string_view codecName);

}  // namespace rtsp_access
