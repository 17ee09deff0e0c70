// The live path of a frame from the read buffer to the queue (frame_path_rig.h): the pictures
// come out byte for byte, once the frames and buffers have grown to the stream nothing is
// allocated per frame, and what is too large is dropped without growing a buffer past its bound.
// This binary replaces the global operator new and delete to count allocations.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "frame_path_rig.h"
#include "platform/debug_output.h"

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
using namespace live_test;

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
        std::size_t read;  // bytes a read of the connection brings
    };
    // Reads of 64 KB bring a burst of frames before the consumer comes: more than a few wait.
    const Case cases[] = {{"H.264 interleaved, small reads", false, true, 4096},
                          {"H.265 interleaved, small reads", true, true, 4096},
                          {"H.264 interleaved, large reads", false, true, 65536},
                          {"H.265 interleaved, large reads", true, true, 65536},
                          {"H.264 datagrams", false, false, 0},
                          {"H.265 datagrams", true, false, 0}};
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
        path.OnLoop([&] {
            if (c.tcp) {
                path.Read(warmUp, c.read);
            } else {
                for (std::size_t i = 0; i < warmUpPackets; ++i) path.Datagram(wire.packets[i]);
            }
        });
        ASSERT_EQ(path.taken, warmUpFrames);
        long allocations = 0;
        path.OnLoop([&] {
            Counting counting;
            if (c.tcp) {
                path.Read(measured, c.read);
            } else {
                for (std::size_t i = warmUpPackets; i < wire.packets.size(); ++i)
                    path.Datagram(wire.packets[i]);
            }
            allocations = counting.allocations();
        });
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
            path.OnLoop([&] {
                Counting counting;
                path.Read(stream, 65536);
                largest = counting.largest();
            });
            EXPECT_EQ(path.taken, wire.frames.size());
            EXPECT_EQ(path.wrong, 0u);
            EXPECT_EQ(path.video->oversizedFramesDropped(), c.oversizedUnits);
            EXPECT_EQ(path.assembly.PicturesDropped(), 4u) << "the key picture and its followers";
            EXPECT_EQ(path.assembly.PicturesDelivered(), 4u);
            EXPECT_LE(largest, c.allocationBound);
        }
    }
}
