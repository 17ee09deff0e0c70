// Test helpers: RTP packets built in memory and the H.264/H.265 packetizing a sender does, so
// depacketizer tests can compare NAL units byte for byte.
#pragma once

#include <cstdint>
#include <vector>

namespace rtsp_test {

using Bytes = std::vector<uint8_t>;

inline Bytes RtpPacket(uint16_t seq, uint32_t timestamp, bool marker, const Bytes& payload,
                       uint8_t payloadType = 96, uint32_t ssrc = 0x11223344) {
    Bytes p(12);
    p[0] = 0x80;
    p[1] = static_cast<uint8_t>((marker ? 0x80 : 0) | payloadType);
    p[2] = static_cast<uint8_t>(seq >> 8);
    p[3] = static_cast<uint8_t>(seq);
    for (int i = 0; i < 4; ++i) p[4 + i] = static_cast<uint8_t>(timestamp >> (24 - 8 * i));
    for (int i = 0; i < 4; ++i) p[8 + i] = static_cast<uint8_t>(ssrc >> (24 - 8 * i));
    p.insert(p.end(), payload.begin(), payload.end());
    return p;
}

// A NAL unit of `size` bytes with the given header byte(s) and a recognisable body.
inline Bytes Nal(std::vector<uint8_t> header, size_t size, uint8_t seed) {
    Bytes n = header;
    while (n.size() < size) n.push_back(static_cast<uint8_t>(seed + n.size() * 7));
    return n;
}

// H.264 FU-A payloads of at most `maxPayload` bytes for one NAL unit.
inline std::vector<Bytes> FuA(const Bytes& nal, size_t maxPayload) {
    std::vector<Bytes> out;
    uint8_t indicator = static_cast<uint8_t>((nal[0] & 0xE0) | 28);
    size_t pos = 1;
    while (pos < nal.size()) {
        size_t take = nal.size() - pos < maxPayload - 2 ? nal.size() - pos : maxPayload - 2;
        uint8_t header = static_cast<uint8_t>(nal[0] & 0x1F);
        if (pos == 1) header |= 0x80;
        if (pos + take == nal.size()) header |= 0x40;
        Bytes p{indicator, header};
        p.insert(p.end(), nal.begin() + static_cast<long>(pos),
                 nal.begin() + static_cast<long>(pos + take));
        out.push_back(p);
        pos += take;
    }
    return out;
}

// H.265 FU payloads for one NAL unit (2-byte header).
inline std::vector<Bytes> Fu265(const Bytes& nal, size_t maxPayload) {
    std::vector<Bytes> out;
    uint8_t type = (nal[0] >> 1) & 0x3F;
    uint8_t h0 = static_cast<uint8_t>((nal[0] & 0x81) | (49 << 1));
    size_t pos = 2;
    while (pos < nal.size()) {
        size_t take = nal.size() - pos < maxPayload - 3 ? nal.size() - pos : maxPayload - 3;
        uint8_t fu = type;
        if (pos == 2) fu |= 0x80;
        if (pos + take == nal.size()) fu |= 0x40;
        Bytes p{h0, nal[1], fu};
        p.insert(p.end(), nal.begin() + static_cast<long>(pos),
                 nal.begin() + static_cast<long>(pos + take));
        out.push_back(p);
        pos += take;
    }
    return out;
}

// An aggregate (STAP-A when h265 is false, AP otherwise) of the given units.
inline Bytes Aggregate(const std::vector<Bytes>& units, bool h265) {
    Bytes p;
    if (h265) {
        p = {static_cast<uint8_t>(48 << 1), 1};
    } else {
        p = {static_cast<uint8_t>(0x60 | 24)};
    }
    for (const Bytes& u : units) {
        p.push_back(static_cast<uint8_t>(u.size() >> 8));
        p.push_back(static_cast<uint8_t>(u.size()));
        p.insert(p.end(), u.begin(), u.end());
    }
    return p;
}

}  // namespace rtsp_test
