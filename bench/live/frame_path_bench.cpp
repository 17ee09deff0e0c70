// The live path of a frame from the read buffer to the queue (tests/live/frame_path_rig.h) for a
// stream like a 1080p camera's (a key picture of four fragmented slices, pictures of a fragmented
// slice and a few small ones, audio between them), fed as interleaved TCP in reads of 64 KB:
// nanoseconds and allocations per frame, with the frames written into the queue's frames (the
// live handle's way) and with whole units handed to the frame callback, next to the peer in the
// same run: a plain memcpy of the same bytes, once into a read buffer (the socket read) and once
// into a frame. Printed, not asserted. Replaces operator new to count allocations.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include "frame_path_rig.h"
#include "platform/debug_output.h"

namespace {

std::atomic<long> g_allocations{0};

void* Allocate(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    void* p = std::malloc(size > 0 ? size : 1);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace live_test;

constexpr int kGops = 10;
constexpr int kAudioEvery = 8;  // video packets between two audio ones
constexpr int kPictures = 25;
constexpr std::size_t kRead = 65536;
constexpr int kRounds = 7;

// A camera's group of pictures: the key picture's slices and the first slice of the others
// made larger than the rig's.
std::vector<Picture> CameraGop(bool h265, uint8_t seed) {
    std::vector<Picture> gop = Gop(h265, kPictures, seed);
    Picture& key = gop[0];
    const std::size_t last = key.units.size() - 1;
    key.units[last] = Unit({key.units[last][0], key.units[last][1], 0x00}, 40000, seed);
    key.units[last - 1] = Unit({key.units[last - 1][0], key.units[last - 1][1], 0x80}, 40000, seed);
    key.units.push_back(key.units[last]);
    key.units.push_back(key.units[last]);
    key.carry.push_back(Carry::kFragments);
    key.carry.push_back(Carry::kFragments);
    for (std::size_t i = 1; i < gop.size(); ++i)
        gop[i].units[0] =
            Unit({gop[i].units[0][0], gop[i].units[0][1], 0x80}, 12000 + 500 * (i % 5), seed);
    return gop;
}

// Moves the sequence numbers and timestamps of every packet of an interleaved stream on past
// those of its last packets, so that the stream can be read again as its own continuation.
void Continue(Bytes& stream, uint16_t videoPackets, uint16_t audioPackets, uint32_t ticks) {
    for (std::size_t at = 0; at + 4 <= stream.size();) {
        const std::size_t length = static_cast<std::size_t>(stream[at + 2] << 8 | stream[at + 3]);
        uint8_t* packet = stream.data() + at + 4;
        const bool video = stream[at + 1] == 0;
        rtsp::WriteU16(packet + 2, static_cast<uint16_t>(rtsp::ReadU16(packet + 2) +
                                                         (video ? videoPackets : audioPackets)));
        rtsp::WriteU32(packet + 4, rtsp::ReadU32(packet + 4) + (video ? ticks : ticks / 11));
        at += 4 + length;
    }
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Figures {
    double nsPerFrame;
    double allocationsPerFrame;
};

struct Stream {
    Wire wire;
    Bytes bytes;
    uint16_t videoPackets = 0, audioPackets = 0;
    uint32_t ticks = 0;
};

Figures RunPath(bool h265, bool written, Stream stream) {
    const Wire& wire = stream.wire;
    FramePath path(h265, false, written);
    std::vector<double> ns;
    long allocations = 0;
    for (int r = 0; r <= kRounds; ++r) {
        if (r > 0) Continue(stream.bytes, stream.videoPackets, stream.audioPackets, stream.ticks);
        long made = 0;
        std::chrono::steady_clock::time_point start, end;
        path.OnLoop([&] {
            const long before = g_allocations.load();
            start = std::chrono::steady_clock::now();
            path.Read(stream.bytes, kRead);
            end = std::chrono::steady_clock::now();
            made = g_allocations.load() - before;
        });
        // The first round grows the frames and buffers to the stream.
        if (r == 0) continue;
        allocations += made;
        ns.push_back(std::chrono::duration<double, std::nano>(end - start).count() /
                     static_cast<double>(wire.frames.size()));
    }
    if (path.taken != wire.frames.size() * (kRounds + 1))
        std::printf("  (%zu frames came out, not %zu)\n", path.taken,
                    wire.frames.size() * (kRounds + 1));
    return {Median(ns), static_cast<double>(allocations) / kRounds /
                            static_cast<double>(wire.frames.size())};
}

double RunMemcpy(const Wire& wire, const Bytes& stream) {
    std::vector<uint8_t> read(kRead), frame(1 << 20);
    std::vector<double> ns;
    volatile uint8_t sink = 0;
    for (int r = 0; r < kRounds; ++r) {
        const auto start = std::chrono::steady_clock::now();
        for (std::size_t at = 0; at < stream.size(); at += kRead) {
            const std::size_t n = std::min(kRead, stream.size() - at);
            std::memcpy(read.data(), stream.data() + at, n);
            sink = static_cast<uint8_t>(sink + read[n - 1]);
        }
        for (const Bytes& f : wire.frames) {
            std::memcpy(frame.data(), f.data(), f.size());
            sink = static_cast<uint8_t>(sink + frame[f.size() - 1]);
        }
        const auto end = std::chrono::steady_clock::now();
        ns.push_back(std::chrono::duration<double, std::nano>(end - start).count() /
                     static_cast<double>(wire.frames.size()));
    }
    return Median(ns);
}

}  // namespace

int main() {
    platform::SetLogSink(nullptr, static_cast<int>(platform::LogLevel::kError), nullptr);
    std::printf("frame path, read buffer to queue: %d groups of %d pictures with audio between, "
                "%zu-byte reads, median of %d rounds\n",
                kGops, kPictures, kRead, kRounds);
    for (bool h265 : {false, true}) {
        Stream stream;
        Wire& wire = stream.wire;
        uint16_t videoSeq = 1, audioSeq = 1;
        uint32_t timestamp = 0;
        for (int g = 0; g < kGops; ++g)
            AddPictures(wire, h265, CameraGop(h265, static_cast<uint8_t>(g)), videoSeq, audioSeq,
                        timestamp, kMaxPayload, kAudioEvery);
        stream.bytes = InterleavedStream(wire, 0, wire.packets.size());
        stream.videoPackets = static_cast<uint16_t>(videoSeq - 1);
        stream.audioPackets = static_cast<uint16_t>(audioSeq - 1);
        stream.ticks = timestamp;
        std::size_t bytes = 0;
        for (const Bytes& f : wire.frames) bytes += f.size();
        const Figures writtenFigures = RunPath(h265, true, stream);
        const Figures wholeFigures = RunPath(h265, false, stream);
        const double peer = RunMemcpy(wire, stream.bytes);
        std::printf("%s: %zu frames, %.0f bytes a frame\n", h265 ? "H.265" : "H.264",
                    wire.frames.size(), static_cast<double>(bytes) / wire.frames.size());
        std::printf("  written into the queue's frames   %8.0f ns/frame  %.2f allocations/frame  "
                    "%.2fx the peer\n",
                    writtenFigures.nsPerFrame, writtenFigures.allocationsPerFrame,
                    writtenFigures.nsPerFrame / peer);
        std::printf("  whole units to the frame callback %8.0f ns/frame  %.2f allocations/frame  "
                    "%.2fx the peer\n",
                    wholeFigures.nsPerFrame, wholeFigures.allocationsPerFrame,
                    wholeFigures.nsPerFrame / peer);
        std::printf("  peer: memcpy into a read buffer and once into a frame %8.0f ns/frame\n",
                    peer);
    }
    return 0;
}
