// A stream selector with its clips loaded: what DESCRIBE describes and a session plays.
// Built at device start, then shared read-only by all sessions.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "devsim/device_config.h"
#include "devsim/media/clip.h"

namespace devsim {

constexpr int kVideoPayloadType = 96;
constexpr int kAacPayloadType = 97;
constexpr int kG726PayloadType = 97;  // a stream carries one audio section only
constexpr int kVideoClockRate = 90000;

struct StreamMedia {
    StreamConfig config;
    std::shared_ptr<const VideoClip> video;
    std::shared_ptr<const AudioClip> audio;  // null: no audio section
    int bitrateKbps = 0;

    int audioPayloadType() const;
};

using StreamTable = std::map<int, std::shared_ptr<const StreamMedia>>;

// Loads every configured stream whose clips can be read; the others are reported in `warnings`
// and left out (their selector answers 404).
StreamTable loadStreams(const std::vector<StreamConfig>& streams, const std::string& mediaDir,
                        std::vector<std::string>* warnings);

// The session description: a video section (with "a=videoinfo:W*H*FPS*KBPS"), an optional audio
// section, and "k=<keyValue>" at a line start when keyValue is not empty.
std::string buildSdp(const StreamMedia& stream, const std::string& keyValue,
                     const std::string& host, uint64_t sessionId);

}  // namespace devsim
