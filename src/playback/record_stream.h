// The message loop of a record stream: reads the device's messages of one playback or download
// (file header, media frames, acknowledgements, end of file) from a CommandChannel and hands
// media and status to a RecordStreamSink. It sends the requests the stream itself needs (seek to
// the start position and resume after the file header of a playback; the download request after
// the file header of a download by name).
//
// One thread runs Step (the record stream worker's, or a test's); the sink is called on it. A
// stream that brings nothing for its silence limit while not paused ends as lost, so a device
// that vanished without closing the connection is noticed.
// Every length from the device is bounded before it sizes the frame buffer: a frame whose
// message length disagrees with its sub-header, or whose data exceeds kMaxDevicePayload, ends
// the stream with kStatusLost.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "command/command_channel.h"
#include "wire/record_wire.h"

namespace rtsp_access {

// Status codes of a record stream (the host's message codes).
constexpr int32_t kStatusPlaybackStarted = 0x800;
constexpr int32_t kStatusPlaybackEnd = 0x801;
constexpr int32_t kStatusDownloadStarted = 0x900;
constexpr int32_t kStatusDownloadDone = 0x901;
constexpr int32_t kStatusLost = 0x902;
constexpr int32_t kStatusDownloadProgress = 0x903;
// Parameter of kStatusLost.
constexpr intptr_t kLostParameter = 1;

// What the data callback gives back when the player cannot take the data now.
constexpr int32_t kSinkFull = -8;
// What the data callback gives back when the data can never be taken (a download whose file
// cannot be written): the stream ends with kStatusLost.
constexpr int32_t kSinkFailed = -100;
// Pause between two offers of data the sink refused as full.
constexpr uint32_t kSinkRetryMs = 10;
// Longest wait for the next message before the loop looks at its running flag again.
constexpr int32_t kIdleWaitMs = 100;
// Frame rate of a file header that gives none.
constexpr uint16_t kDefaultRecordFrameRate = 25;
// A stream that brings no message for this many wait times (NET_SetWaitTime, 5 s by default)
// while it is not paused counts as lost: the device vanished without closing the connection.
constexpr uint32_t kSilentWaitTimes = 3;

enum class RecordMode : int32_t {
    kPlayback = 0,
    kDownloadByName = 1,
    kDownloadByTime = 4,
};

class RecordStreamSink {
  public:
    virtual ~RecordStreamSink() = default;
    // Media or a stream description; kSinkFull asks for the same data again later, kSinkFailed
    // ends the stream.
    virtual int32_t OnRecordData(const uint8_t* data, int32_t length,
                                 const StreamInfoRecord& info) = 0;
    virtual void OnRecordStatus(int32_t code, intptr_t parameter) = 0;
    // Why the stream is about to end with kStatusLost (a NET_ERR_* reason), just before it.
    virtual void OnRecordLost(int32_t /*reason*/) {}
};

// Device audio type of a file header or frame to the player's audio code (19 for types it has
// no code for; 0 stays 0: no audio).
uint16_t PlayerAudioCode(uint16_t deviceAudioType);
// The audio code of one AAC frame from its ADTS header (the rate codes 33 to 39), or 0 when the
// frame has no valid ADTS header or a rate without a code.
uint16_t AdtsRateCode(const uint8_t* frame, size_t size);

class RecordMessageLoop {
  public:
    enum class Result { kContinue, kIdle, kEnd };

    // running is the owner's flag: a retry of refused data stops when it drops. silenceLimitMs
    // is how long the stream may bring no message while not paused before it ends as lost
    // (kStatusLost, reason NET_ERR_TIMEOUT).
    RecordMessageLoop(CommandChannel& channel, RecordStreamSink& sink, RecordMode mode,
                      int32_t startPosition, std::string fileName, const std::atomic<bool>& running,
                      uint32_t silenceLimitMs);

    // While paused the device may well be silent: silence does not count then. Any thread.
    void SetPaused(bool paused) { paused_.store(paused); }

    // Waits up to waitMs for the next message and handles it whole. kIdle: nothing came;
    // kEnd: the stream ended (end of file, a failure, or running dropped).
    Result Step(int32_t waitMs = kIdleWaitMs);

    // Time of the last video frame, ms from the start of what is sent.
    uint32_t currentFrameTime() const { return currentFrameTime_.load(); }

  private:
    // Ends the stream with kStatusLost for reason (NET_ERR_*).
    Result Lost(int32_t reason);
    Result OnFrame(const CommandHeader& header);
    Result OnFileHeader(const CommandHeader& header);
    Result OnEnd();
    // Offers data until the sink takes it; false when running dropped meanwhile or the sink
    // failed (the stream then ends as lost).
    bool Deliver(const uint8_t* data, int32_t length, const StreamInfoRecord& info);

    CommandChannel& channel_;
    RecordStreamSink& sink_;
    const RecordMode mode_;
    const int32_t startPosition_;
    const std::string fileName_;
    const std::atomic<bool>& running_;
    std::atomic<uint32_t> currentFrameTime_{0};
    const uint32_t silenceLimitMs_;
    uint32_t lastHeardMs_;  // tick of the last message, or of the last idle wait while paused
    std::atomic<bool> paused_{false};
    std::vector<uint8_t> frame_;  // grows to the largest frame seen, at most kMaxDevicePayload
};

}  // namespace rtsp_access
