// The interleaved reader of the RTSP connection: "$" frames and responses mixed, fed in pieces
// whose sizes come from the input. Checks that every item lies inside the reader's buffer.
#include <cstddef>
#include <cstdint>

#include "rtsp/interleaved.h"
#include "rtsp/rtp_packet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    rtsp::InterleavedReader reader;
    rtsp::InterleavedReader::Handlers handlers;
    handlers.isChannel = [](uint8_t channel) { return channel < 4; };
    handlers.onPacket = [&](uint8_t, uint8_t* packet, size_t n, const uint8_t* start) {
        if (packet < start || packet + n > start + rtsp::kInterleavedBufferBytes) __builtin_trap();
        if (n > 65535) __builtin_trap();
        // Touch the bytes as an auxiliary handler would.
        if (n > 0) packet[n - 1] ^= 0;
    };
    handlers.onResponse = [](rtsp::RtspResponse& head, std::string body) {
        if (body.size() != head.contentLength) __builtin_trap();
    };
    handlers.onBadResponse = [](const rtsp::RtspResponse*) {};
    handlers.onRequest = [](rtsp::RtspRequestHead& head, std::string body) {
        if (body.size() != head.contentLength) __builtin_trap();
    };
    size_t piece = (data[0] % 64) + 1;
    for (size_t pos = 1; pos < size; pos += piece)
        reader.feed(data + pos, pos + piece <= size ? piece : size - pos, handlers);
    if (reader.bufferedBytes() > rtsp::kInterleavedBufferBytes) __builtin_trap();
    return 0;
}
