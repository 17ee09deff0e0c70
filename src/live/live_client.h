// LiveClient: what a live handle needs of the RTSP client of one connection attempt (the
// calling order: create for the URL, Configure, Start; later Stop, then destruction closes it;
// GetMediaInfo after a success report). OrvRtspClient implements it on the RTSP stack; tests
// put a scripted client in its place to drive the live handle's link logic.
//
// Threads: the live handle calls every operation from its own threads, one at a time (never
// from inside the client's callbacks, but GetMediaInfo from inside the success report); the
// client calls the frame and status callbacks on the thread of its event loop, which it shares
// with other clients (so they must not block), never after Stop has returned.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "live/frame_writer.h"
#include "live/media_frame.h"

namespace rtsp_access {

// kind 0 video, 1 audio; the subsession's RTP payload type; the frame; its timing (null when the
// client has none); the owner of Configure.
using LiveFrameCallback = void (*)(int kind, int payloadType, const uint8_t* data, int length,
                                   const FrameTiming* timing, void* owner);
// Called with 0, a pointer to the result (0 success, -1 failure) and the owner.
using LiveStatusCallback = void (*)(int zero, int* result, void* owner);
// The reason (NET_ERR_*) of a failure, just before its status report; also for a description
// without media, which makes no report.
using LiveFailureCallback = void (*)(int32_t reason, void* owner);

struct LiveMediaInfo {
    int32_t videoCodec = 0;  // codec code: 96 H.264, 150 H.265, else the payload type
    int32_t audioCodec = 0;  // audio codec code
    int32_t value1 = 0;      // the video information line's four values: width
    int32_t value2 = 0;      //   height
    int32_t value3 = 0;      //   frame rate
    int32_t value4 = 0;      //   fourth value
    int32_t spsWidth = 0;    // picture size of the SPS in the description, 0 when none
    int32_t spsHeight = 0;
};

struct LiveClientConfig {
    std::string user;
    std::string password;
    int32_t transport = 1;       // 1: RTP in the RTSP TCP connection, else UDP
    std::string tlsFingerprint;  // rtsps://: the pinned certificate fingerprint, "" for none
    LiveFrameCallback frameCallback = nullptr;
    // When set, the frames are written into it piece by piece as they come instead (the client
    // may ignore it and call frameCallback).
    LiveFrameWriter* frameWriter = nullptr;
    LiveStatusCallback statusCallback = nullptr;
    LiveFailureCallback failureCallback = nullptr;  // may be null
    void* owner = nullptr;
};

class LiveClient {
  public:
    virtual ~LiveClient() = default;
    virtual int Configure(const LiveClientConfig& config) = 0;
    // 0 when DESCRIBE was issued (its answer comes on the event loop), -1 otherwise.
    virtual int Start() = 0;
    // Tears the session down and removes everything of the client from its event loop; after
    // it returns no callback runs. 0.
    virtual int Stop() = 0;
    virtual LiveMediaInfo GetMediaInfo() = 0;
};

using LiveClientFactory = std::function<std::unique_ptr<LiveClient>(const std::string& url)>;

}  // namespace rtsp_access

namespace rtsp {
class LoopPool;
}

namespace rtsp_access {

// The RTSP client of the live path (OrvRtspClient) for a URL, on a loop of the process's pool
// (rtsp::EventLoops()) or of `pool`; null when the pool gives no loop.
std::unique_ptr<LiveClient> CreateOrvRtspClient(const std::string& url);
std::unique_ptr<LiveClient> CreateOrvRtspClient(const std::string& url, rtsp::LoopPool& pool);

}  // namespace rtsp_access
