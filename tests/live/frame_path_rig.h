// The live path of a frame from the read buffer to the queue, put together as a connection puts
// it together but without a network, for tests and benchmarks: RTP packets of H.264 and H.265
// pictures (several slices, fragmented units, aggregates, audio packets between the fragments)
// made in memory, fed as the socket would deliver them (the interleaved TCP stream in reads, or
// datagrams) through the RTP sources, the subsessions' sinks and the frame assembly into the live
// handle's queue, and a consumer that takes each frame as the display does (the start code in
// front of it, in place), checks it and gives it back. One thread.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "live/dummy_sink.h"
#include "live/frame_assembly.h"
#include "live/orv_rtsp_client.h"
#include "rtsp/interleaved.h"
#include "rtsp/loop_pool.h"
#include "rtsp/media_session.h"
#include "rtsp/rtp_packet.h"

namespace live_test {

using namespace rtsp_access;
using Bytes = std::vector<uint8_t>;

constexpr uint8_t kVideoType = 96;
constexpr uint8_t kAudioType = 8;
constexpr std::size_t kMaxPayload = 1400;

inline Bytes Unit(std::vector<uint8_t> header, std::size_t size, uint8_t seed) {
    Bytes unit = std::move(header);
    while (unit.size() < size) unit.push_back(static_cast<uint8_t>(seed + unit.size() * 13));
    return unit;
}

// How a picture's units are carried.
enum class Carry { kSingle, kFragments, kAggregate };

struct Picture {
    std::vector<Bytes> units;
    std::vector<Carry> carry;  // per unit; consecutive kAggregate units share a packet
    bool key = false;
};

// One group of pictures: a key picture (parameter sets and SEI aggregated, its slices
// fragmented), then pictures of a fragmented slice, a single one and two aggregated ones.
inline std::vector<Picture> Gop(bool h265, int pictures, uint8_t seed) {
    std::vector<Picture> gop;
    Picture key;
    key.key = true;
    if (h265) {
        key.units = {Unit({0x40, 0x01}, 24, seed), Unit({0x42, 0x01}, 40, seed),
                     Unit({0x44, 0x01}, 8, seed), Unit({0x4E, 0x01}, 30, seed),
                     Unit({0x26, 0x01, 0x80}, 9000, seed), Unit({0x26, 0x01, 0x00}, 7000, seed)};
    } else {
        key.units = {Unit({0x67, 0x42, 0x00, 0x1f}, 20, seed), Unit({0x68}, 6, seed),
                     Unit({0x06}, 30, seed), Unit({0x65, 0x88}, 9000, seed),
                     Unit({0x65, 0x48}, 7000, seed)};
    }
    key.carry.assign(key.units.size(), Carry::kAggregate);
    key.carry[key.units.size() - 1] = Carry::kFragments;
    key.carry[key.units.size() - 2] = Carry::kFragments;
    gop.push_back(key);
    for (int i = 1; i < pictures; ++i) {
        Picture p;
        const uint8_t s = static_cast<uint8_t>(seed + i);
        const std::size_t big = 2500 + static_cast<std::size_t>(i % 4) * 700;
        if (h265) {
            p.units = {Unit({0x02, 0x01, 0x80}, big, s), Unit({0x02, 0x01, 0x00}, 800, s),
                       Unit({0x02, 0x01, 0x00}, 200, s), Unit({0x02, 0x01, 0x00}, 150, s)};
        } else {
            p.units = {Unit({0x41, 0x88}, big, s), Unit({0x41, 0x48}, 800, s),
                       Unit({0x41, 0x28}, 200, s), Unit({0x41, 0x18}, 150, s)};
        }
        p.carry = {Carry::kFragments, Carry::kSingle, Carry::kAggregate, Carry::kAggregate};
        gop.push_back(p);
    }
    return gop;
}

// What the queue frame of a picture holds: its units joined by start codes.
inline Bytes Joined(const Picture& picture) {
    Bytes out;
    for (std::size_t i = 0; i < picture.units.size(); ++i) {
        if (i > 0) out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), picture.units[i].begin(), picture.units[i].end());
    }
    return out;
}

// RTP payloads of one picture (the marker on the last).
inline std::vector<Bytes> Payloads(bool h265, const Picture& picture, std::size_t maxPayload) {
    std::vector<Bytes> out;
    for (std::size_t i = 0; i < picture.units.size();) {
        const Bytes& unit = picture.units[i];
        if (picture.carry[i] == Carry::kSingle) {
            out.push_back(unit);
            ++i;
        } else if (picture.carry[i] == Carry::kAggregate) {
            Bytes p = h265 ? Bytes{static_cast<uint8_t>(48 << 1), 1} : Bytes{0x78};
            for (; i < picture.units.size() && picture.carry[i] == Carry::kAggregate; ++i) {
                p.push_back(static_cast<uint8_t>(picture.units[i].size() >> 8));
                p.push_back(static_cast<uint8_t>(picture.units[i].size()));
                p.insert(p.end(), picture.units[i].begin(), picture.units[i].end());
            }
            out.push_back(p);
        } else {
            const std::size_t header = h265 ? 2 : 1;
            const std::size_t fuHeader = h265 ? 3 : 2;
            for (std::size_t at = header; at < unit.size();) {
                const std::size_t take = std::min(maxPayload - fuHeader, unit.size() - at);
                uint8_t flags = static_cast<uint8_t>((at == header ? 0x80 : 0) |
                                                     (at + take == unit.size() ? 0x40 : 0));
                Bytes p;
                if (h265) {
                    p = {static_cast<uint8_t>((unit[0] & 0x81) | (49 << 1)), unit[1],
                         static_cast<uint8_t>(flags | ((unit[0] >> 1) & 0x3F))};
                } else {
                    p = {static_cast<uint8_t>((unit[0] & 0xE0) | 28),
                         static_cast<uint8_t>(flags | (unit[0] & 0x1F))};
                }
                p.insert(p.end(), unit.begin() + static_cast<long>(at),
                         unit.begin() + static_cast<long>(at + take));
                out.push_back(p);
                at += take;
            }
            ++i;
        }
    }
    return out;
}

inline Bytes RtpPacket(uint8_t type, uint16_t seq, uint32_t timestamp, bool marker, const Bytes& payload) {
    Bytes p(12);
    p[0] = 0x80;
    p[1] = static_cast<uint8_t>((marker ? 0x80 : 0) | type);
    rtsp::WriteU16(&p[2], seq);
    rtsp::WriteU32(&p[4], timestamp);
    rtsp::WriteU32(&p[8], type == kVideoType ? 0x1234 : 0x5678);
    p.insert(p.end(), payload.begin(), payload.end());
    return p;
}

// The packets of a run of pictures, with an audio packet after every `audioEvery` video packets;
// what the queue must hold, in order.
struct Wire {
    struct Packet {
        int channel;  // 0 video, 2 audio (the interleaved channels)
        Bytes bytes;
    };
    std::vector<Packet> packets;
    std::vector<Bytes> frames;  // video pictures joined, audio frames as sent
    std::vector<int> kinds;
    std::vector<bool> keys;
};

inline void AddPictures(Wire& wire, bool h265, const std::vector<Picture>& pictures,
                        uint16_t& videoSeq, uint16_t& audioSeq, uint32_t& timestamp,
                        std::size_t maxPayload, int audioEvery = 3) {
    int sinceAudio = 0;
    for (const Picture& picture : pictures) {
        const std::vector<Bytes> payloads = Payloads(h265, picture, maxPayload);
        for (std::size_t i = 0; i < payloads.size(); ++i) {
            const bool last = i + 1 == payloads.size();
            wire.packets.push_back(
                {0, RtpPacket(kVideoType, videoSeq++, timestamp, last, payloads[i])});
            if (last) {
                // The picture is queued when its marked packet ends it.
                wire.frames.push_back(Joined(picture));
                wire.kinds.push_back(kFrameKindVideo);
                wire.keys.push_back(picture.key);
            }
            if (++sinceAudio == audioEvery) {
                sinceAudio = 0;
                const Bytes sound = Unit({0xD5}, 160, static_cast<uint8_t>(audioSeq));
                wire.packets.push_back(
                    {2, RtpPacket(kAudioType, audioSeq++, timestamp / 11, true, sound)});
                wire.frames.push_back(sound);
                wire.kinds.push_back(kFrameKindAudio);
                wire.keys.push_back(false);
            }
        }
        timestamp += 3600;
    }
}

inline Bytes InterleavedStream(const Wire& wire, std::size_t from, std::size_t to) {
    Bytes stream;
    for (std::size_t i = from; i < to; ++i) {
        const Bytes& p = wire.packets[i].bytes;
        stream.insert(stream.end(), {'$', static_cast<uint8_t>(wire.packets[i].channel),
                                     static_cast<uint8_t>(p.size() >> 8),
                                     static_cast<uint8_t>(p.size())});
        stream.insert(stream.end(), p.begin(), p.end());
    }
    return stream;
}

inline std::string Sdp(bool h265) {
    return std::string("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=Path\r\nt=0 0\r\n") +
           "m=video 0 RTP/AVP 96\r\na=rtpmap:96 " + (h265 ? "H265" : "H264") +
           "/90000\r\na=control:trackID=1\r\n"
           "m=audio 0 RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\na=control:trackID=2\r\n";
}

// The live handle's side (queue and frame assembly) and the client's (its environment on a loop
// of the rig's own pool, a session with a video and an audio subsession, each with its sink),
// wired as a connection does. What touches the client's objects runs on its loop (OnLoop).
class FramePath {
  public:
    // `written`: the sinks write into the frame assembly piece by piece (the live handle's way);
    // else they hand whole units to the frame callback.
    FramePath(bool h265, bool reordering, bool written = true) {
        queue.SetVideoCodec(h265 ? 150 : 96);
        assembly.SetVideoCodec(h265 ? 150 : 96);
        client = OrvRtspClient::Create("rtsp://127.0.0.1:554/path", pool);
        if (written) {
            client->SetFrameWriter(&assembly);
        } else {
            client->Configure("", "", kTransportTcp, &assembly, &FrameAssembly::TimedFrameCallback,
                              nullptr);
        }
        OnLoop([&] {
            session = rtsp::MediaSession::createNew(*client->Environment(), Sdp(h265));
            for (const auto& sub : session->subsessions()) {
                sub->initiate();
                sub->rtpSource()->setReordering(reordering);
                sub->setSink(
                    std::make_unique<DummySink>(*client->Environment(), *sub, "path", *client));
                sub->sink()->startPlaying(*sub->readSource(), [] {});
            }
        });
        video = session->subsessions()[0]->rtpSource();
        audio = session->subsessions()[1]->rtpSource();
        handlers.isChannel = [](uint8_t channel) { return channel == 0 || channel == 2; };
        handlers.onPacket = [this](uint8_t channel, uint8_t* data, size_t size,
                                   const uint8_t* start) {
            (channel == 0 ? video : audio)->handleRtpPacket(data, size, start);
        };
    }
    ~FramePath() {
        OnLoop([&] { session.reset(); });
        client.reset();
    }

    // Runs `work` on the client's loop and returns once it ran.
    template <typename Work>
    void OnLoop(Work work) {
        client->Environment()->loop().call([&work] { work(); });
    }

    // The bytes of a TCP connection, in reads of `read` bytes (on the loop).
    void Read(const Bytes& stream, std::size_t read) {
        for (std::size_t at = 0; at < stream.size(); at += read) {
            reader.feed(stream.data() + at, std::min(read, stream.size() - at), handlers);
            Consume();
        }
    }
    // One datagram, read into the socket's buffer (on the loop).
    void Datagram(const Wire::Packet& packet) {
        std::memcpy(datagram.data(), packet.bytes.data(), packet.bytes.size());
        (packet.channel == 0 ? video : audio)
            ->handleRtpPacket(datagram.data(), packet.bytes.size(), datagram.data());
        Consume();
    }

    // Takes every queued frame as the display does, checks it against the next expected one
    // (with an expected wire) and gives it back. Allocates nothing itself.
    void Consume() {
        while (std::unique_ptr<MediaFrame> frame = queue.TakeOldest()) {
            const std::size_t i = taken++;
            if (expected == nullptr) {
                if (frame->kind == kFrameKindVideo) frame->WithStartCode();
            } else if (i >= expected->frames.size()) {
                ++wrong;
            } else {
                const Bytes& want = expected->frames[i];
                const bool video = frame->kind == kFrameKindVideo;
                const uint8_t* handed = video ? frame->WithStartCode() : frame->data;
                const bool same =
                    frame->kind == expected->kinds[i] && frame->key == expected->keys[i] &&
                    static_cast<std::size_t>(frame->length) == want.size() &&
                    std::memcmp(frame->data, want.data(), want.size()) == 0 &&
                    (!video || (handed + kFrameHeadroom == frame->data && handed[3] == 1 &&
                                handed[0] == 0 && handed[1] == 0 && handed[2] == 0));
                if (!same) ++wrong;
            }
            queue.Recycle(std::move(frame));
        }
    }

    rtsp::LoopPool pool{1};
    CDataQueue queue;
    FrameAssembly assembly{queue};
    std::unique_ptr<OrvRtspClient> client;
    std::unique_ptr<rtsp::MediaSession> session;
    rtsp::RtpSource* video = nullptr;
    rtsp::RtpSource* audio = nullptr;
    rtsp::InterleavedReader reader;
    rtsp::InterleavedReader::Handlers handlers;
    Bytes datagram = Bytes(65536);
    const Wire* expected = nullptr;
    std::size_t taken = 0;
    std::size_t wrong = 0;
};

}  // namespace live_test
