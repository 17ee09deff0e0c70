/*
 * Builds the outgoing talk messages and cuts the incoming byte stream back into messages. Feed
 * alternates Take, which gathers bytes up to the next boundary, with Complete, which checks the
 * header and describes a finished message; have_ and skip_ carry the position between calls.
 */
#include "command/talk_messages.h"

#include <algorithm>
#include <cstring>

namespace rtsp_access {

void BuildTalkRequest(uint8_t* out) {
    std::memset(out, 0, kTalkRequestMessageSize);
    encodeCommandHeader({static_cast<uint32_t>(kTalkRequestSize), cmd::kTalkRequest}, out);
}

void BuildTalkEnd(uint8_t* out) { encodeCommandHeader({0, cmd::kTalkEnd}, out); }

// With n = 320 the header announces 44 + 320 = 364 bytes and the result is 372. An empty frame
// still gives 52, so 0 can only mean refusal.
size_t BuildTalkAudioFrame(const uint8_t* audio, size_t n, uint8_t* out) {
    if (n > kTalkMaxSendAudio || (audio == nullptr && n > 0)) return 0;
    std::memset(out, 0, kTalkAudioOffset);
    encodeCommandHeader({static_cast<uint32_t>(kTalkAudioHeaderSize + n), cmd::kTalkAudio}, out);
    uint8_t* header = out + kCommandHeaderSize;
    putLe32(header + kTalkAudioTypeOffset, kTalkAudioTypeAlaw);
    putLe32(header + kTalkAudioCountOffset, static_cast<uint32_t>(n));
    if (n > 0) std::memcpy(out + kTalkAudioOffset, audio, n);
    return kTalkAudioOffset + n;
}

size_t TalkReassembler::Take(const uint8_t* data, size_t size) {
    if (skip_ > 0) {
        const size_t n = std::min(skip_, size);
        skip_ -= n;
        return n;
    }
    // Fills the 8 header bytes first, then the payload, so no copy crosses into the next message.
    // The min keeps the subtraction from wrapping once have_ exceeds 8.
    size_t need = kCommandHeaderSize - std::min(have_, kCommandHeaderSize);
    if (need == 0) need = kCommandHeaderSize + getLe32(buffer_) - have_;  // bounded by Complete
    const size_t n = std::min(need, size);
    std::memcpy(buffer_ + have_, data, n);
    have_ += n;
    return n;
}

bool TalkReassembler::Complete(TalkMessage* message) {
    if (have_ < kCommandHeaderSize) return false;
    CommandHeader header;
    decodeCommandHeader(buffer_, have_, header);
    message->code = header.command;
    if (header.length > sizeof buffer_ - kCommandHeaderSize) {
        // Longer than any message of a talk: its payload is dropped as it arrives.
        message->oversized = true;
        skip_ = header.length;
        have_ = 0;
        return true;
    }
    if (have_ < kCommandHeaderSize + header.length) return false;
    // The minimum length guarantees that the count field has arrived and that the subtraction
    // below cannot wrap. A length of 364 allows a count up to 320; with 321 audio stays null, yet
    // the message is still consumed.
    if (header.command == cmd::kTalkAudio && header.length >= kTalkAudioHeaderSize) {
        const uint8_t* audioHeader = buffer_ + kCommandHeaderSize;
        const uint32_t count = getLe32(audioHeader + kTalkAudioCountOffset);
        // An audio count larger than its message fails the message, never reads past it.
        if (count <= header.length - kTalkAudioHeaderSize) {
            message->audioType = getLe32(audioHeader + kTalkAudioTypeOffset);
            message->audio = buffer_ + kTalkAudioOffset;
            message->audioCount = count;
        }
    }
    // Only the counter is reset; the bytes message->audio points to stay until the next Take
    // overwrites them.
    have_ = 0;
    return true;
}

}  // namespace rtsp_access
