// The reading side of an RTSP TCP connection: RTSP responses and "$" frames (RTP/RTCP interleaved,
// RFC 2326 10.12) mixed in one byte stream. Bytes are read straight into one contiguous buffer;
// every item is handed on whole from that buffer, so an interleaved packet never straddles two
// buffers and the buffer's start can bound a backward search. Reads go on one after the other
// through the buffer; an unfinished item moves to the buffer's start only when it might not fit
// in the rest of it (or too little room is left for a read), so a packet's bytes are seldom moved
// before they are handed on. Requests that the server sends
// (OPTIONS, GET_PARAMETER, ...) are handed on too, so that the client can answer them. Bytes that
// are none of these (garbage, a "$" with a channel nobody set up) are skipped until the next "$"
// or line that may start an item. Memory is bounded by the buffer: a response whose body is larger
// than kMaxResponseBodyBytes is reported and its body skipped. Loop thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "rtsp/limits.h"
#include "rtsp/rtsp_message.h"

namespace rtsp {

class InterleavedReader {
  public:
    struct Handlers {
        // True for a channel that was set up; other "$" frames count as garbage.
        std::function<bool(uint8_t channel)> isChannel;
        // One frame: channel, its bytes (changeable in place), the buffer's first byte.
        std::function<void(uint8_t channel, uint8_t* data, size_t size, const uint8_t* bufferStart)>
            onPacket;
        std::function<void(RtspResponse& head, std::string body)> onResponse;
        // A response that cannot be used: malformed head (head null) or body too large (head
        // given; the body is skipped).
        std::function<void(const RtspResponse* head)> onBadResponse;
        // A request from the server, with its body.
        std::function<void(RtspRequestHead& head, std::string body)> onRequest;
    };

    InterleavedReader();

    // Where the next read goes and how much fits there (never 0 while the reader is in use).
    uint8_t* writePointer() { return buffer_.data() + end_; }
    size_t writable() const { return buffer_.size() - end_; }
    // `n` bytes were read to writePointer(): hands on every whole item.
    void commit(size_t n, const Handlers& handlers);
    // Copies bytes in (for tests, fuzzing and benchmarks) and commits them.
    void feed(const uint8_t* data, size_t size, const Handlers& handlers);

    uint64_t garbageBytes() const { return garbage_; }
    size_t bufferedBytes() const { return end_ - start_; }
    const uint8_t* bufferStart() const { return buffer_.data(); }

  private:
    enum class Step { kWait, kDone, kNotThis };
    void parse(const Handlers& handlers);
    // Whether the unfinished item at start_ can be completed where it is.
    bool restFits() const;
    Step parseResponse(uint8_t* p, size_t avail, const Handlers& handlers);
    Step parseRequest(uint8_t* p, size_t avail, const Handlers& handlers);
    std::vector<uint8_t> buffer_;
    size_t start_ = 0;         // first unparsed byte
    size_t end_ = 0;           // one past the last byte read
    size_t skip_ = 0;          // body bytes of a refused response still to skip
    bool atItemStart_ = true;  // a response may begin here (not in the middle of a line)
    uint64_t garbage_ = 0;
};

}  // namespace rtsp
