// RTP payloads of one frame, and the RTP header, RTCP sender report and scrambling of the
// device's video packets. Plain functions; the media sender calls them per frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "devsim/media/clip.h"

namespace devsim {

constexpr std::size_t kRtpHeaderSize = 12;
constexpr std::size_t kDefaultMaxRtpPayload = 1400;

struct RtpPayload {
    std::vector<uint8_t> bytes;
    bool marker = false;  // last packet of the frame
};

// H.264 (RFC 6184, packetization mode 1): consecutive small non-slice NAL units (parameter sets,
// SEI, delimiters) go together in STAP-A, a NAL unit above maxPayload in FU-A, others alone.
// H.265 (RFC 7798): the same with AP and FU.
std::vector<RtpPayload> packetizeVideo(VideoCodec codec, const uint8_t* data,
                                       const std::vector<ByteSpan>& nals, std::size_t maxPayload);

// AAC (RFC 3640, AAC-hbr): a 16-bit AU-headers-length, one AU header (13-bit size, 3-bit
// index 0), then the access unit.
RtpPayload packetizeAac(const uint8_t* au, std::size_t length);

void writeRtpHeader(uint8_t* out, int payloadType, bool marker, uint16_t seq, uint32_t timestamp,
                    uint32_t ssrc);

// Compound RTCP: sender report plus SDES with a CNAME.
std::vector<uint8_t> buildSenderReport(uint32_t ssrc, uint64_t ntpTime, uint32_t rtpTime,
                                       uint32_t packets, uint32_t octets, const char* cname);

// The device's scrambling of a whole video RTP packet (header at packet[0]): for a packet of
// more than 15 bytes, k = min(size - 15, 8, key length) bytes from offset 15 are XORed with the
// key's first k bytes, so the first three payload bytes stay clear.
void scramblePacket(uint8_t* packet, std::size_t size, const uint8_t* key, std::size_t keyLength);

}  // namespace devsim
