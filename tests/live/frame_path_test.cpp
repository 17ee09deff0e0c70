// The live path of a frame from the read buffer to the queue, without a network: RTP packets of
// H.264 and H.265 pictures (several slices, fragmented units, aggregates, audio packets between
// the fragments) go as the socket would deliver them (the interleaved TCP stream in reads of a few
// KB, or datagrams) through the RTP sources, the subsessions' sinks and the frame assembly into
// the live handle's queue, and a consumer takes each frame as the display does (the start code in
// front of it, in place) and gives it back. The pictures come out byte for byte, and once the
// frames and buffers have grown to the stream, nothing is allocated per frame. This binary
// replaces the global operator new and delete to count allocations.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "live/dummy_sink.h"
#include "live/frame_assembly.h"
#include "live/orv_rtsp_client.h"
#include "platform/debug_output.h"
#include "rtsp/interleaved.h"
#include "rtsp/media_session.h"
#include "rtsp/rtp_packet.h"

namespace {

std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};
std::atomic<std::size_t> g_largestAllocation{0};

void* Allocate(std::size_t size) {
    if (g_counting.load(std::memory_order_relaxed)) {
        g_allocations.fetch_add(1, std::memory_order_relaxed);
        std::size_t largest = g_largestAllocation.load(std::memory_order_relaxed);
        while (size > largest && !g_largestAllocation.compare_exchange_weak(largest, size)) {
        }
    }
    void* p = std::malloc(size > 0 ? size : 1);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return Allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return Allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace rtsp_access;
using Bytes = std::vector<uint8_t>;

constexpr uint8_t kVideoType = 96;
constexpr uint8_t kAudioType = 8;
constexpr std::size_t kMaxPayload = 1400;

// Counts the allocations made while it lives.
class Counting {
  public:
    Counting() {
        g_allocations.store(0);
        g_largestAllocation.store(0);
        g_counting.store(true);
    }
    ~Counting() { g_counting.store(false); }
    long allocations() const { return g_allocations.load(); }
    std::size_t largest() const { return g_largestAllocation.load(); }
};

Bytes Unit(std::vector<uint8_t> header, std::size_t size, uint8_t seed) {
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
std::vector<Picture> Gop(bool h265, int pictures, uint8_t seed) {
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
Bytes Joined(const Picture& picture) {
    Bytes out;
    for (std::size_t i = 0; i < picture.units.size(); ++i) {
        if (i > 0) out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), picture.units[i].begin(), picture.units[i].end());
    }
    return out;
}

// RTP payloads of one picture (the marker on the last).
std::vector<Bytes> Payloads(bool h265, const Picture& picture, std::size_t maxPayload) {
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

Bytes RtpPacket(uint8_t type, uint16_t seq, uint32_t timestamp, bool marker, const Bytes& payload) {
    Bytes p(12);
    p[0] = 0x80;
    p[1] = static_cast<uint8_t>((marker ? 0x80 : 0) | type);
    rtsp::WriteU16(&p[2], seq);
    rtsp::WriteU32(&p[4], timestamp);
    rtsp::WriteU32(&p[8], type == kVideoType ? 0x1234 : 0x5678);
    p.insert(p.end(), payload.begin(), payload.end());
    return p;
}

// The packets of a run of pictures, with an audio packet after every third video packet; what
// the queue must hold, in order.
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

void AddPictures(Wire& wire, bool h265, const std::vector<Picture>& pictures, uint16_t& videoSeq,
                 uint16_t& audioSeq, uint32_t& timestamp, std::size_t maxPayload) {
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
            if (++sinceAudio == 3) {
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

Bytes InterleavedStream(const Wire& wire, std::size_t from, std::size_t to) {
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

std::string Sdp(bool h265) {
    return std::string("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=Path\r\nt=0 0\r\n") +
           "m=video 0 RTP/AVP 96\r\na=rtpmap:96 " + (h265 ? "H265" : "H264") +
           "/90000\r\na=control:trackID=1\r\n"
           "m=audio 0 RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\na=control:trackID=2\r\n";
}

// The live handle's side (queue and frame assembly) and the client's (its environment, a session
// with a video and an audio subsession, each with its sink), wired as a connection does.
class FramePath {
  public:
    FramePath(bool h265, bool reordering) {
        queue.SetVideoCodec(h265 ? 150 : 96);
        assembly.SetVideoCodec(h265 ? 150 : 96);
        client = OrvRtspClient::Create("rtsp://127.0.0.1:554/path");
        client->SetFrameWriter(&assembly);
        session = rtsp::MediaSession::createNew(*client->Environment(), Sdp(h265));
        for (const auto& sub : session->subsessions()) {
            sub->initiate();
            sub->rtpSource()->setReordering(reordering);
            sub->setSink(std::make_unique<DummySink>(*client->Environment(), *sub, "path", *client));
            sub->sink()->startPlaying(*sub->readSource(), [] {});
        }
        video = session->subsessions()[0]->rtpSource();
        audio = session->subsessions()[1]->rtpSource();
        handlers.isChannel = [](uint8_t channel) { return channel == 0 || channel == 2; };
        handlers.onPacket = [this](uint8_t channel, uint8_t* data, size_t size,
                                   const uint8_t* start) {
            (channel == 0 ? video : audio)->handleRtpPacket(data, size, start);
        };
    }
    ~FramePath() {
        session.reset();
        client.reset();
    }

    // The bytes of a TCP connection, in reads of `read` bytes.
    void Read(const Bytes& stream, std::size_t read) {
        for (std::size_t at = 0; at < stream.size(); at += read) {
            reader.feed(stream.data() + at, std::min(read, stream.size() - at), handlers);
            Consume();
        }
    }
    // One datagram, read into the socket's buffer.
    void Datagram(const Wire::Packet& packet) {
        std::memcpy(datagram.data(), packet.bytes.data(), packet.bytes.size());
        (packet.channel == 0 ? video : audio)
            ->handleRtpPacket(datagram.data(), packet.bytes.size(), datagram.data());
        Consume();
    }

    // Takes every queued frame as the display does, checks it against the next expected one and
    // gives it back. Allocates nothing itself.
    void Consume() {
        while (std::unique_ptr<MediaFrame> frame = queue.TakeOldest()) {
            const std::size_t i = taken++;
            if (i >= expected->frames.size()) {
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

class FramePathTest : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::SetLogSink(nullptr, static_cast<int>(platform::LogLevel::kError), nullptr);
    }
};

TEST_F(FramePathTest, PicturesComeOutWholeWithNothingAllocatedPerFrame) {
    struct Case {
        const char* name;
        bool h265;
        bool tcp;
    };
    const Case cases[] = {{"H.264 interleaved", false, true},
                          {"H.265 interleaved", true, true},
                          {"H.264 datagrams", false, false},
                          {"H.265 datagrams", true, false}};
    constexpr int kWarmUpGops = 2;
    constexpr int kGops = 6;
    constexpr int kPictures = 12;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Wire wire;
        uint16_t videoSeq = 65000, audioSeq = 100;  // the video numbers wrap
        uint32_t timestamp = 90000;
        std::size_t warmUpPackets = 0, warmUpFrames = 0;
        for (int g = 0; g < kGops; ++g) {
            AddPictures(wire, c.h265, Gop(c.h265, kPictures, static_cast<uint8_t>(g * 3)),
                        videoSeq, audioSeq, timestamp, kMaxPayload);
            if (g + 1 == kWarmUpGops) {
                warmUpPackets = wire.packets.size();
                warmUpFrames = wire.frames.size();
            }
        }
        FramePath path(c.h265, !c.tcp);
        path.expected = &wire;
        const Bytes warmUp = InterleavedStream(wire, 0, warmUpPackets);
        const Bytes measured = InterleavedStream(wire, warmUpPackets, wire.packets.size());
        if (c.tcp) {
            path.Read(warmUp, 4096);
        } else {
            for (std::size_t i = 0; i < warmUpPackets; ++i) path.Datagram(wire.packets[i]);
        }
        ASSERT_EQ(path.taken, warmUpFrames);
        long allocations = 0;
        {
            Counting counting;
            if (c.tcp) {
                path.Read(measured, 4096);
            } else {
                for (std::size_t i = warmUpPackets; i < wire.packets.size(); ++i)
                    path.Datagram(wire.packets[i]);
            }
            allocations = counting.allocations();
        }
        EXPECT_EQ(path.taken, wire.frames.size());
        EXPECT_EQ(path.wrong, 0u) << "frames that differ from what was sent";
        EXPECT_EQ(allocations, 0) << "over " << wire.frames.size() - warmUpFrames << " frames";
        EXPECT_EQ(path.assembly.PicturesDropped(), 0u);
        EXPECT_EQ(path.video->framesDropped(), 0u);
    }
}

}  // namespace

// Keeps the audio frames of a wire's expected frames and drops its video: what comes out of a
// run whose pictures are all dropped.
void KeepAudioOnly(Wire& wire, std::size_t from) {
    std::size_t to = from;
    for (std::size_t i = from; i < wire.frames.size(); ++i) {
        if (wire.kinds[i] != kFrameKindAudio) continue;
        wire.frames[to] = wire.frames[i];
        wire.kinds[to] = wire.kinds[i];
        wire.keys[to] = wire.keys[i];
        ++to;
    }
    wire.frames.resize(to);
    wire.kinds.resize(to);
    wire.keys.resize(to);
}

TEST_F(FramePathTest, OversizedFramesAreDroppedWithinTheirBounds) {
    struct Case {
        const char* name;
        std::size_t sliceBytes;  // of each slice of the key picture
        int slices;
        std::size_t allocationBound;  // no buffer grows past it
        uint64_t oversizedUnits;      // dropped by the source as larger than the sink takes
    };
    const Case cases[] = {
        {"a slice larger than the sink takes", kSinkBufferBytes + 1000, 1, 2 * kSinkBufferBytes,
         1},
        {"a picture larger than the bound", 1900000, 9, kMaxPictureBytes + 2 * kFrameHeadroom, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool h265 : {false, true}) {
            SCOPED_TRACE(h265 ? "H.265" : "H.264");
            Wire wire;
            uint16_t videoSeq = 1, audioSeq = 1;
            uint32_t timestamp = 0;
            std::vector<Picture> bad = Gop(h265, 4, 1);
            Picture& key = bad[0];
            const Bytes slice = key.units.back();
            key.units.pop_back();
            key.units.back() = Unit({slice[0], slice[1], 0x80}, c.sliceBytes, 7);
            for (int i = 1; i < c.slices; ++i) key.units.push_back(key.units.back());
            key.carry.assign(key.units.size(), Carry::kFragments);
            AddPictures(wire, h265, bad, videoSeq, audioSeq, timestamp, 60000);
            KeepAudioOnly(wire, 0);
            // The stream goes on from its next key picture.
            AddPictures(wire, h265, Gop(h265, 4, 2), videoSeq, audioSeq, timestamp, kMaxPayload);

            FramePath path(h265, false);
            path.expected = &wire;
            const Bytes stream = InterleavedStream(wire, 0, wire.packets.size());
            std::size_t largest = 0;
            {
                Counting counting;
                path.Read(stream, 65536);
                largest = counting.largest();
            }
            EXPECT_EQ(path.taken, wire.frames.size());
            EXPECT_EQ(path.wrong, 0u);
            EXPECT_EQ(path.video->oversizedFramesDropped(), c.oversizedUnits);
            EXPECT_EQ(path.assembly.PicturesDropped(), 4u) << "the key picture and its followers";
            EXPECT_EQ(path.assembly.PicturesDelivered(), 4u);
            EXPECT_LE(largest, c.allocationBound);
        }
    }
}
