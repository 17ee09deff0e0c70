#include "rtsp/interleaved.h"

#include <cstring>

#include "platform/debug_output.h"

namespace rtsp {

InterleavedReader::InterleavedReader() : buffer_(kInterleavedBufferBytes) {}

void InterleavedReader::feed(const uint8_t* data, size_t size, const Handlers& handlers) {
    while (size > 0) {
        // commit() leaves room after each round, so n is at least 1 and the loop ends.
        size_t n = size < writable() ? size : writable();
        std::memcpy(writePointer(), data, n);
        commit(n, handlers);
        data += n;
        size -= n;
    }
}

void InterleavedReader::commit(size_t n, const Handlers& handlers) {
    end_ += n;
    parse(handlers);
    if (start_ == end_) {
        // All handed on: the next read starts at the buffer's start, nothing moves.
        start_ = end_ = 0;
    } else if (start_ > 0 && !restFits()) {
        // The unparsed rest moves to the buffer's start, so that the item fits in one piece.
        // Reads keep going on after it until then: a packet's bytes stay where they were read.
        std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
        end_ -= start_;
        start_ = 0;
    }
    if (writable() == 0) {
        // Cannot happen with a buffer larger than any item; dropping the bytes keeps it usable.
        garbage_ += end_;
        start_ = end_ = 0;
        atItemStart_ = false;
    }
}

namespace {

bool UpperCase(uint8_t c) { return c >= 'A' && c <= 'Z'; }

}  // namespace

bool InterleavedReader::restFits() const {
    if (writable() < kInterleavedMinReadBytes) return false;
    if (skip_ > 0) return true;  // skipped bytes need no room
    const uint8_t* p = buffer_.data() + start_;
    const size_t avail = end_ - start_;
    // The room the item begun at start_ may need: a "$" frame's own length once it is known, an
    // answer's or request's largest head and body.
    size_t need = kMaxResponseHeadBytes + kMaxResponseBodyBytes;
    if (p[0] == '$') need = avail >= 4 ? 4 + static_cast<size_t>(p[2] << 8 | p[3]) : 4 + 65535;
    return need <= buffer_.size() - start_;
}

InterleavedReader::Step InterleavedReader::parseResponse(uint8_t* p, size_t avail,
                                                         const Handlers& handlers) {
    static const char kResponse[] = "RTSP/";
    // Compares only what has arrived: "RT" still fits and waits for more, while "RE" fails at once
    // and is then tried as a request.
    size_t compare = avail < 5 ? avail : 5;
    if (std::memcmp(p, kResponse, compare) != 0) return Step::kNotThis;
    if (avail < 5) return Step::kWait;
    RtspResponse head;
    size_t consumed = 0;
    ParseStatus status =
        ParseResponseHead(reinterpret_cast<const char*>(p), avail, &head, &consumed);
    if (status == ParseStatus::kIncomplete) return Step::kWait;
    if (status == ParseStatus::kMalformed) {
        TRELVIK_LOG_ERROR("rtsp: malformed response skipped");
        // Steps past "RTSP/" only; the rest is scanned as garbage, so a good item further on can
        // still be found.
        start_ += 5;
        atItemStart_ = false;
        if (handlers.onBadResponse) handlers.onBadResponse(nullptr);
        return Step::kDone;
    }
    if (head.contentLength > kMaxResponseBodyBytes) {
        TRELVIK_LOG_ERROR("rtsp: response body of %zu bytes refused", head.contentLength);
        start_ += consumed;
        // The body may be larger than the buffer, so it is not waited for: parse() discards these
        // bytes over as many reads as they take.
        skip_ = head.contentLength;
        atItemStart_ = true;
        if (handlers.onBadResponse) handlers.onBadResponse(&head);
        return Step::kDone;
    }
    if (avail < consumed + head.contentLength) return Step::kWait;
    std::string body(reinterpret_cast<const char*>(p) + consumed, head.contentLength);
    // The body is already copied and start_ moves on before the handler is called, so the reader's
    // state is past this response by then.
    start_ += consumed + head.contentLength;
    atItemStart_ = true;
    if (handlers.onResponse) handlers.onResponse(head, std::move(body));
    return Step::kDone;
}

InterleavedReader::Step InterleavedReader::parseRequest(uint8_t* p, size_t avail,
                                                        const Handlers& handlers) {
    const char* text = reinterpret_cast<const char*>(p);
    size_t lineLimit = avail < kMaxRequestLineBytes ? avail : kMaxRequestLineBytes;
    const void* lineEnd = std::memchr(text, '\n', lineLimit);
    // A short line may still be completed by the next read; one that reaches the limit without a
    // newline is given up, so garbage cannot hold up the stream.
    if (lineEnd == nullptr) return avail < kMaxRequestLineBytes ? Step::kWait : Step::kNotThis;
    size_t lineLength = static_cast<size_t>(static_cast<const char*>(lineEnd) - text);
    if (!LooksLikeRequestLine(text, lineLength)) return Step::kNotThis;
    RtspRequestHead head;
    size_t consumed = 0;
    ParseStatus status = ParseRequestHead(text, avail, &head, &consumed);
    if (status == ParseStatus::kIncomplete) return Step::kWait;
    // Unlike a malformed response this is not reported; parse() skips it as garbage.
    if (status == ParseStatus::kMalformed) return Step::kNotThis;
    if (head.contentLength > kMaxResponseBodyBytes) {
        // Skipped whole, unanswered: nothing the client could use comes that large.
        start_ += consumed;
        skip_ = head.contentLength;
        atItemStart_ = true;
        return Step::kDone;
    }
    if (avail < consumed + head.contentLength) return Step::kWait;
    std::string body(text + consumed, head.contentLength);
    start_ += consumed + head.contentLength;
    atItemStart_ = true;
    if (handlers.onRequest) handlers.onRequest(head, std::move(body));
    return Step::kDone;
}

void InterleavedReader::parse(const Handlers& handlers) {
    while (start_ < end_) {
        uint8_t* p = buffer_.data() + start_;
        size_t avail = end_ - start_;
        // Comes before any look at the content, since a refused body may itself hold a '$' or a
        // line that resembles a response.
        if (skip_ > 0) {
            size_t n = skip_ < avail ? skip_ : avail;
            skip_ -= n;
            start_ += n;
            continue;
        }
        if (p[0] == '$') {
            if (avail < 4) return;
            uint8_t channel = p[1];
            if (handlers.isChannel && handlers.isChannel(channel)) {
                // The length is big-endian and leaves out the 4-byte prefix: 0x01 0x2C means 300
                // bytes, so the frame takes 304.
                size_t length = static_cast<size_t>(p[2] << 8 | p[3]);
                if (avail < 4 + length) return;
                start_ += 4 + length;
                atItemStart_ = true;
                // The data lies in the reader's own buffer and may be moved or overwritten once
                // parsing ends, so a handler must copy what it wants to keep.
                if (handlers.onPacket) handlers.onPacket(channel, p + 4, length, buffer_.data());
                continue;
            }
        } else if (atItemStart_ && UpperCase(p[0])) {
            // An answer ("RTSP/1.0 ...") or a request of the server ("GET_PARAMETER ... RTSP/1.0").
            Step step = p[0] == 'R' ? parseResponse(p, avail, handlers) : Step::kNotThis;
            if (step == Step::kNotThis) step = parseRequest(p, avail, handlers);
            if (step == Step::kWait) return;
            if (step == Step::kDone) continue;
        }
        // Garbage: skip to the next byte that may start an item.
        size_t i = 1;
        while (i < avail && p[i] != '$' && !(UpperCase(p[i]) && p[i - 1] == '\n')) ++i;
        // In "xy\nRTSP/" the scan stops at the 'R' with i = 3, and the newline before it lets a
        // response begin there. A newline as the last byte read does the same for the next read.
        atItemStart_ = p[i - 1] == '\n';
        garbage_ += i;
        start_ += i;
    }
}

}  // namespace rtsp
