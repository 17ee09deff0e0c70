// Descrambler of the video RTP packets of a stream that announced a stream key: the devices XOR
// up to 8 payload bytes of every packet, starting at the fourth payload byte (the first three
// carry the NAL unit and fragment headers and stay as sent). One object per RTSP client, called
// on its event-loop thread only (no lock) as the video RTP source's auxiliary read handler,
// before the packet is parsed.
//
// The packet's SSRC and sequence number are learned from the first packet; a packet whose header
// does not match (a TCP packet read in pieces, where the handler sees only the last piece, or a
// lost packet) is searched backwards for its true header, never before the receive buffer start.
// When the search finds nothing and the packet carries the learned SSRC, the expected sequence
// number is taken from it (packets were lost), so later packets need no search.
#pragma once

#include <cstddef>
#include <cstdint>

#include "live/stream_key.h"

namespace rtsp_access {

constexpr std::size_t kRtpHeaderBytes = 12;          // fixed header: word 0, timestamp, SSRC
constexpr std::size_t kScrambleOffset = 15;          // header + 15: fourth payload byte
constexpr std::size_t kScrambleMaxBytes = 8;         // bytes XORed per packet at most
constexpr std::size_t kHeaderSearchDistance = 1500;  // backward search: distances 1..1499

class PacketDescrambler {
  public:
    // `key`: the stream key (only its first 8 bytes are used); `payloadType`: the video
    // subsession's RTP payload type, checked (and only logged) on every packet.
    PacketDescrambler(StreamKey key, unsigned payloadType);

    // Handles one packet as read: `packet`, `count` bytes; `bufferStart` is the first byte of
    // the receive buffer holding it and bounds the backward search. Every byte from bufferStart
    // to the packet's end may be rewritten (a library that reads a packet in pieces into one
    // buffer).
    void HandlePacket(uint8_t* packet, std::size_t count, uint8_t* bufferStart);

    // The same, but only bytes at or after `writableStart` (between bufferStart and packet) are
    // rewritten: bytes of earlier reads that the caller does not let the handler change.
    void HandlePacket(uint8_t* packet, std::size_t count, const uint8_t* bufferStart,
                      uint8_t* writableStart);

    // Learned SSRC (host order, 0 until the first packet), the same as it stands in packets,
    // and the expected sequence number.
    uint32_t SourceId() const { return m_sourceId; }
    uint32_t SourceIdRaw() const { return m_sourceIdRaw; }
    uint16_t ExpectedSequence() const { return m_expectedSequence; }

  private:
    StreamKey m_key;
    unsigned m_payloadType;
    uint32_t m_sourceId = 0;
    uint32_t m_sourceIdRaw = 0;
    uint16_t m_expectedSequence = 0;
};

}  // namespace rtsp_access
