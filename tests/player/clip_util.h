// Helpers of the player tests: clip files, Annex B access units, ffprobe, synthetic clips and a
// fixture that initialises the library.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mirelo/mirelo.h"

namespace player_test {

using Bytes = std::vector<uint8_t>;

std::string clipPath(const std::string& name);
Bytes readFile(const std::string& path);
void writeFile(const std::string& path, const Bytes& bytes);
// A fresh folder for one test's files.
std::string scratchDir();

// Access units of an Annex B stream (each begins with a start code). hevc selects H.265 rules.
std::vector<Bytes> splitAccessUnits(const Bytes& stream, bool hevc);
bool isKeyUnit(const Bytes& unit, bool hevc);
// ADTS frames of an AAC stream.
std::vector<Bytes> splitAdts(const Bytes& stream);

// ffprobe of a file: per stream (index order) its entries, and "duration" of the format.
struct Probe {
    bool ok = false;
    std::vector<std::map<std::string, std::string>> streams;
    double duration = 0;
    const std::map<std::string, std::string>* stream(const std::string& type) const;
};
Probe probe(const std::string& path);

// Quadrant colours of synthetic clips: top-left, top-right, bottom-left, bottom-right (RGB).
struct Rgb {
    int r, g, b;
};
extern const Rgb kQuadrants[4];
// H.264 (or H.265) access units of a still picture in four coloured quadrants, encoded with
// libavcodec; every keyEvery-th frame is a key frame. openGop (H.265): 4 B-frames, one IDR, then
// CRA pictures followed in decode order by RASL pictures that refer to the group before.
// intraRefresh (H.264): one IDR, then P pictures only, every keyEvery-th a recovery point (SEI)
// from which the picture is whole keyEvery - 1 pictures later.
std::vector<Bytes> encodeQuadrantClip(int width, int height, int frames, bool hevc = false,
                                      int keyEvery = 25, int slices = 1, bool openGop = false,
                                      bool intraRefresh = false);
// Frames as the live path hands them over: 00 00 00 01 and one NAL unit each, except that the
// parameter sets are merged (with start codes between) with the NAL unit that follows them.
std::vector<Bytes> splitLikeFrameAssembly(const std::vector<Bytes>& units, bool hevc);

OrvStreamInfo header(int video, int audio, int mode, int frameRate = 25);
OrvStreamInfo videoInfo(int video, uint32_t timeMs = 0, int frameRate = 25);
OrvStreamInfo audioInfo(int audio);

// Polls until done() or the deadline (failure paths only: the normal path returns quickly, so
// the deadline is generous for slow machines and sanitizer builds).
bool waitFor(const std::function<bool()>& done,
             std::chrono::milliseconds deadline = std::chrono::milliseconds(20000));

// Threads of this process now (/proc/self/task); -1 when it cannot be read.
int threadCount();
// The same as a base to compare with, after a thread was started and joined: a sanitizer's
// runtime adds a thread of its own when the process makes its first one.
int baseThreadCount();

// Feeds every unit, retrying while the queue is full.
void feedAll(int32_t port, const std::vector<Bytes>& units, const OrvStreamInfo& info);

class PlayerTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(Orv_Initial(), ORV_OK); }
    void TearDown() override { EXPECT_EQ(Orv_Free(), ORV_OK); }
};

}  // namespace player_test

namespace player_test {

// Records what a stream's callbacks deliver.
struct Collector {
    std::mutex mutex;
    int pictures = 0;
    int badSizes = 0;  // pictures whose byte count is not width * height * 3 / 2
    int lastWidth = 0;
    int lastHeight = 0;
    std::vector<uint8_t> lastPicture;
    std::vector<int16_t> pcm;
    int pcmRate = 0;
    std::vector<std::pair<int32_t, intptr_t>> messages;
    int32_t port = 0;
    int wrongPort = 0;

    Collector() = default;
    Collector(const Collector&) = delete;
    Collector& operator=(const Collector&) = delete;
    // Closes the attached stream (which waits for its running callbacks), so a test that ends
    // early can never leave a stream calling into a collector that is gone.
    ~Collector();

    static void ORV_CALL onDecode(int32_t port, const uint8_t* data, int32_t size, int32_t width,
                                  int32_t height, int32_t type, void* user);
    static int32_t ORV_CALL onMessage(int32_t port, int32_t code, intptr_t parameter, void* user);
    // Registers both callbacks on the port.
    void attach(int32_t port);
    int pictureCount();
    size_t sampleCount();
    int messageCount(int32_t code);
};

}  // namespace player_test
