// The RTP fixed header (RFC 3550) read from a byte range: version 2, CSRCs, header extension and
// padding all checked against the packet's length. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rtsp {

constexpr size_t kRtpHeaderBytes = 12;

struct RtpPacketView {
    const uint8_t* payload = nullptr;
    size_t payloadSize = 0;
    uint16_t seq = 0;
    uint32_t timestamp = 0;
    uint32_t ssrc = 0;
    uint8_t payloadType = 0;
    bool marker = false;
};

// False when the bytes are not a version-2 RTP packet whose header, extension and padding fit.
bool ParseRtpPacket(const uint8_t* data, size_t size, RtpPacketView* out);

inline uint16_t ReadU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline uint32_t ReadU32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
inline void WriteU16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
inline void WriteU32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

}  // namespace rtsp
