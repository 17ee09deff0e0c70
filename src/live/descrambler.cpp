#include "live/descrambler.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/debug_output.h"

namespace rtsp_access {
namespace {

constexpr std::size_t kSsrcOffset = 8;

uint32_t ReadWord(const uint8_t* at) {
    return (uint32_t{at[0]} << 24) | (uint32_t{at[1]} << 16) | (uint32_t{at[2]} << 8) | at[3];
}

uint32_t ReadRaw(const uint8_t* at) {
    uint32_t raw;
    std::memcpy(&raw, at, sizeof raw);
    return raw;
}

unsigned PayloadType(uint32_t word) { return (word >> 16) & 0x7F; }
uint16_t Sequence(uint32_t word) { return static_cast<uint16_t>(word & 0xFFFF); }

}  // namespace

PacketDescrambler::PacketDescrambler(StreamKey key, unsigned payloadType)
    : m_key(std::move(key)), m_payloadType(payloadType) {}

void PacketDescrambler::HandlePacket(uint8_t* packet, std::size_t count, uint8_t* bufferStart) {
    HandlePacket(packet, count, bufferStart, bufferStart);
}

void PacketDescrambler::HandlePacket(uint8_t* packet, std::size_t count, const uint8_t* bufferStart,
                                     uint8_t* writableStart) {
    if (packet == nullptr) return;
    if (bufferStart == nullptr || bufferStart > packet) bufferStart = packet;
    if (writableStart == nullptr || writableStart > packet) writableStart = packet;
    TRELVIK_LOG_DEBUG("rtp size:%d", static_cast<int>(count));
    const uint8_t* const end = packet + count;
    // The header at the packet can be read only when 12 bytes of it were read.
    const bool headerReadable = count >= kRtpHeaderBytes;

    const uint8_t* header = packet;
    std::size_t size = count;
    if (m_sourceId == 0) {
        if (!headerReadable) return;
        m_sourceIdRaw = ReadRaw(packet + kSsrcOffset);
        m_sourceId = ReadWord(packet + kSsrcOffset);
        m_expectedSequence = Sequence(ReadWord(packet));
        TRELVIK_LOG_DEBUG("Init Src ID:%u, packet seq ID:%u", m_sourceId, m_expectedSequence);
    } else {
        ++m_expectedSequence;
        const bool matches = headerReadable && ReadRaw(packet + kSsrcOffset) == m_sourceIdRaw &&
                             Sequence(ReadWord(packet)) == m_expectedSequence;
        if (!matches) {
            bool found = false;
            // Header word at packet - d, SSRC at packet + 8 - d; both inside the buffer.
            const std::size_t before = static_cast<std::size_t>(packet - bufferStart);
            const std::size_t farthest = std::min(kHeaderSearchDistance - 1, before);
            for (std::size_t d = 1; d <= farthest; ++d) {
                const uint8_t* ssrc = packet + kSsrcOffset - d;
                if (ssrc + 4 > end) continue;  // needs 12 - count distance at least
                if (ReadRaw(ssrc) != m_sourceIdRaw) continue;
                const uint16_t sequence = Sequence(ReadWord(ssrc - kSsrcOffset));
                if (sequence == m_expectedSequence) {
                    header = ssrc - kSsrcOffset;
                    size = count + d;
                    TRELVIK_LOG_INFO("Refind happend, seq num:%u, real size:%u", sequence,
                                     static_cast<unsigned>(size));
                    found = true;
                    break;
                }
                TRELVIK_LOG_ERROR("Conflict src ID bit i:%d, seq ID:%u", -static_cast<int>(d),
                                  sequence);
            }
            if (!found) {
                TRELVIK_LOG_ERROR("Re find packet head false: not found corret SRC ID");
                // A packet of the learned source that is not a piece of a longer one: packets
                // were lost (UDP). The count goes on from this packet, so one loss gives one line
                // instead of a search and a line for every later packet.
                if (headerReadable && ReadRaw(packet + kSsrcOffset) == m_sourceIdRaw)
                    m_expectedSequence = Sequence(ReadWord(packet));
            }
        }
    }

    if (header != packet || headerReadable) {
        const unsigned payloadType = PayloadType(ReadWord(header));
        if (payloadType != m_payloadType) TRELVIK_LOG_ERROR("Playload type err:%u", payloadType);
    }
    if (size <= kScrambleOffset) {
        TRELVIK_LOG_INFO("Dec size less than 0, size:%u", static_cast<unsigned>(size));
        return;
    }
    std::size_t k = std::min(size - kScrambleOffset, kScrambleMaxBytes);
    if (k < kScrambleMaxBytes) TRELVIK_LOG_DEBUG("Dec small pkt:%d", static_cast<int>(k));
    k = std::min(k, m_key.size());
    // header + 15 + k <= header + size = packet end; bytes before writableStart stay.
    uint8_t* first = packet - (packet - header) + kScrambleOffset;
    for (std::size_t i = 0; i < k; ++i) {
        uint8_t* byte = first + i;
        if (byte >= writableStart) *byte ^= m_key[i];
    }
}

}  // namespace rtsp_access
