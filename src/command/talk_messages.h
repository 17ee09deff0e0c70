// Messages of two-way talk on the command port, as pure functions on byte ranges: the 52-byte
// talk request, the audio frame the library sends, and TalkReassembler, which cuts the device's
// byte stream into whole messages by their headers' lengths (TCP may split or join them).
//
// A TalkReassembler is used by the one thread that receives; it holds at most one message
// (kTalkReceiveBuffer bytes) and never grows with what a device announces.
#pragma once

#include <cstddef>
#include <cstdint>

#include "wire/command_protocol.h"

namespace rtsp_access {

constexpr size_t kTalkRequestMessageSize = kCommandHeaderSize + kTalkRequestSize;  // 52
constexpr size_t kTalkAudioOffset = kCommandHeaderSize + kTalkAudioHeaderSize;     // 52

// Writes the talk request {44, 0x22001} and 44 zero bytes into out (52 bytes).
void BuildTalkRequest(uint8_t* out);
// Writes the end-of-talk message {0, 0x22005} into out (8 bytes).
void BuildTalkEnd(uint8_t* out);
// Writes an audio frame of type 19 carrying n audio bytes into out (kTalkReceiveBuffer bytes);
// its size (52 + n), or 0 when n is larger than kTalkMaxSendAudio (nothing written).
size_t BuildTalkAudioFrame(const uint8_t* audio, size_t n, uint8_t* out);

// One whole message from the device.
struct TalkMessage {
    uint32_t code = 0;
    // Audio frames (0x22004) whose header is complete and whose audio count fits the message:
    // the audio type, the audio bytes and their count. Otherwise audio is null.
    uint32_t audioType = 0;
    const uint8_t* audio = nullptr;
    size_t audioCount = 0;
    // The message was longer than the receive buffer: its payload was dropped unread.
    bool oversized = false;
};

class TalkReassembler {
  public:
    // Drops the next n bytes of the stream (the payload of a message already handled).
    void Skip(size_t n) { skip_ += n; }

    // Takes every byte of [data, data + size) and calls onMessage(const TalkMessage&) for each
    // message that becomes whole, in order. The message's bytes are valid during the call only.
    template <class OnMessage>
    void Feed(const uint8_t* data, size_t size, OnMessage&& onMessage) {
        while (size > 0) {
            const size_t n = Take(data, size);
            data += n;
            size -= n;
            TalkMessage message;
            if (Complete(&message)) onMessage(message);
        }
    }

  private:
    // Copies (or drops) as many bytes as the current message still needs; how many it took.
    size_t Take(const uint8_t* data, size_t size);
    // True when buffer_ holds a whole message (or an oversized header), which it then describes
    // and clears for the next one.
    bool Complete(TalkMessage* message);

    uint8_t buffer_[kTalkReceiveBuffer];
    size_t have_ = 0;  // bytes of the current message in buffer_
    size_t skip_ = 0;  // bytes still to drop
};

}  // namespace rtsp_access
