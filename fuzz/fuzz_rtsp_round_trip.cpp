// Round trip of NAL units through RTP: the simulator's packetizer cuts pictures of fuzzer-made NAL
// units into payloads of a fuzzer-picked size (single units, STAP-A / AP, FU-A / FU), a packet may
// be lost on the way, and the stack's depacketizer puts them back. Without a loss every unit must
// come back byte for byte, in order, with its picture's timestamp; with one, what comes back is
// the units in order with some left out, and the depacketizer or the gap says so: never different
// bytes. For H.264 and H.265.
//
// Input: byte 0 codec (bit 0: H.265), bytes 1-2 the largest payload, byte 3 the packet lost (0:
// none, else its index + 1, modulo the packets made); then records of a flags byte (bit 0: the
// unit begins a new picture), a 2-byte length and that many bytes of the unit (its header made
// valid for the codec).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "devsim/media/packetizer.h"
#include "rtsp/depacketizer.h"
#include "rtsp/rtp_packet.h"

namespace {

struct Unit {
    std::vector<uint8_t> bytes;
    uint32_t timestamp;
};

// The unit's header made one the packetizer takes as a NAL unit: H.264 forbidden bit clear and a
// type 1..23; H.265 forbidden bit clear, a type 0..47, layer 0 and a temporal id of 1..7 plus one.
void MakeHeader(bool h265, std::vector<uint8_t>& unit) {
    if (!h265) {
        unit[0] = static_cast<uint8_t>((unit[0] & 0x60) | (1 + unit[0] % 23));
        return;
    }
    unit[0] = static_cast<uint8_t>(((unit[0] % 48) << 1));
    unit[1] = static_cast<uint8_t>(1 + unit[1] % 7);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const bool h265 = (data[0] & 1) != 0;
    const size_t maxPayload = 8 + ((static_cast<size_t>(data[1]) << 8 | data[2]) % 1493);
    const unsigned lossPick = data[3];
    const size_t headerBytes = h265 ? 2 : 1;

    // Pictures of units; the clip layout the packetizer takes: one buffer, spans into it.
    std::vector<Unit> units;
    std::vector<std::vector<size_t>> pictures;
    uint32_t timestamp = 90000;
    size_t at = 4;
    while (at + 3 <= size && units.size() < 64) {
        const bool newPicture = (data[at] & 1) != 0 || pictures.empty();
        size_t length = (static_cast<size_t>(data[at + 1]) << 8 | data[at + 2]) % 4001;
        at += 3;
        if (length > size - at) length = size - at;
        if (length < headerBytes) break;
        std::vector<uint8_t> unit(data + at, data + at + length);
        at += length;
        MakeHeader(h265, unit);
        if (newPicture) {
            timestamp += 3600;
            pictures.emplace_back();
        }
        pictures.back().push_back(units.size());
        units.push_back({std::move(unit), timestamp});
    }
    if (units.empty()) return 0;

    struct Packet {
        std::vector<uint8_t> bytes;
    };
    std::vector<Packet> packets;
    uint16_t seq = 0xFFF0;  // crosses the wrap
    const devsim::VideoCodec codec = h265 ? devsim::VideoCodec::H265 : devsim::VideoCodec::H264;
    for (const std::vector<size_t>& picture : pictures) {
        std::vector<uint8_t> buffer;
        std::vector<devsim::ByteSpan> spans;
        for (size_t i : picture) {
            spans.push_back({buffer.size(), units[i].bytes.size()});
            buffer.insert(buffer.end(), units[i].bytes.begin(), units[i].bytes.end());
        }
        for (const devsim::RtpPayload& p :
             devsim::packetizeVideo(codec, buffer.data(), spans, maxPayload)) {
            if (p.bytes.size() > maxPayload) __builtin_trap();
            Packet packet;
            packet.bytes.resize(devsim::kRtpHeaderSize);
            devsim::writeRtpHeader(packet.bytes.data(), 96, p.marker, seq++,
                                   units[picture.front()].timestamp, 0x1234);
            packet.bytes.insert(packet.bytes.end(), p.bytes.begin(), p.bytes.end());
            packets.push_back(std::move(packet));
        }
    }
    const size_t lost = lossPick == 0 ? packets.size() : (lossPick - 1) % packets.size();

    std::unique_ptr<rtsp::Depacketizer> depacketizer;
    if (h265) {
        depacketizer = std::make_unique<rtsp::H265Depacketizer>();
    } else {
        depacketizer = std::make_unique<rtsp::H264Depacketizer>();
    }
    std::vector<Unit> back;
    bool gap = false;
    for (size_t i = 0; i < packets.size(); ++i) {
        if (i == lost) {
            gap = true;
            continue;
        }
        rtsp::RtpPacketView view;
        if (!rtsp::ParseRtpPacket(packets[i].bytes.data(), packets[i].bytes.size(), &view))
            __builtin_trap();
        depacketizer->push(view, gap, [&](const uint8_t* unit, size_t n, uint32_t ts) {
            back.push_back({std::vector<uint8_t>(unit, unit + n), ts});
        });
        gap = false;
    }

    if (lost == packets.size()) {
        // Nothing lost: the same units, in order, each with its picture's timestamp.
        if (back.size() != units.size() || depacketizer->dropped() != 0) __builtin_trap();
        for (size_t i = 0; i < units.size(); ++i) {
            if (back[i].bytes != units[i].bytes || back[i].timestamp != units[i].timestamp)
                __builtin_trap();
        }
        return 0;
    }
    // A loss: the units that came back are the sent ones in order with some left out.
    size_t next = 0;
    for (const Unit& u : back) {
        while (next < units.size() &&
               (units[next].bytes != u.bytes || units[next].timestamp != u.timestamp))
            ++next;
        if (next == units.size()) __builtin_trap();  // bytes that were never sent
        ++next;
    }
    // The lost packet held a piece of at least one unit, and the loss is known.
    if (back.size() >= units.size()) __builtin_trap();
    return 0;
}
