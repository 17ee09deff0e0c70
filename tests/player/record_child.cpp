// Child of the cut-off recording test: records a clip as fragmented MP4 and prints "ready" once
// the given number of frames went through the decode thread, then waits to be killed.
#include <unistd.h>

#include <cstdio>

#include "clip_util.h"

using namespace player_test;

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const int frames = std::atoi(argv[2]);
    if (Orv_Initial() != ORV_OK) return 3;
    std::vector<Bytes> units = splitAccessUnits(readFile(clipPath("h264_640x360.h264")), false);
    OrvStreamInfo h = header(ORV_VIDEO_H264, 0, ORV_MODE_LIVE);
    int32_t port = 0;
    if (Orv_OpenStream(&h, &port, 0) != ORV_OK) return 4;
    Collector got;
    got.attach(port);
    if (Orv_StartRecord(port, argv[1], ORV_RECORD_MP4, 25) != ORV_OK) return 5;
    units.resize(static_cast<size_t>(frames));
    feedAll(port, units, videoInfo(ORV_VIDEO_H264));
    if (!waitFor([&] { return got.pictureCount() >= frames; })) return 6;
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) pause();
}
