// Tuning constants of the player library, in one place.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mirelo {

// Input queue of a stream: Orv_InputData refuses (-8) beyond either bound.
constexpr size_t kMaxQueuedFrames = 250;       // about 10 s of video at 25 fps
constexpr size_t kMaxQueuedBytes = 32u << 20;  // 32 MiB
constexpr int32_t kMaxFrameBytes = 16 << 20;   // one frame; larger ones are refused outright
// Paced streams decode ahead of showing by at most this many pictures.
constexpr size_t kMaxPendingPictures = 4;
// A time jump larger than this between two paced frames re-bases the pace clock (a seek).
constexpr int64_t kPaceJumpMs = 3000;
// A stream's first picture waits at most this long (ms) for the frame that shows whether it
// came whole or split into slices.
constexpr int kFirstPictureWaitMs = 100;
// A stream's decode thread ends after this long (ms) with nothing to do; the next input
// starts it again.
constexpr int kIdleThreadMs = 1000;
// Frame rate assumed when a stream gives none.
constexpr int kDefaultFrameRate = 25;
// Largest picture the decoder accepts (pixels per side).
constexpr int kMaxPictureSide = 8192;
// Sound output: decoded audio queued beyond this is dropped (ms), and playback starts once this
// much is queued (ms) or the input queue ran empty.
constexpr int kMaxQueuedSoundMs = 2000;
constexpr int kSoundPrebufferMs = 200;
// Microphone capture: 8 kHz, 16-bit mono, 20 ms frames.
constexpr int kCaptureRate = 8000;
constexpr int kCaptureFrameSamples = 160;
// AAC bit rate of G.711/G.726/PCM audio transcoded for MP4 (bits per second).
constexpr int kTranscodeAacBitRate = 32000;
// Display thread: longest wait between two event pumps (ms).
constexpr int kDisplayPumpMs = 20;

}  // namespace mirelo
