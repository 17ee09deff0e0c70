// OrvRtspClient: one live RTSP session against a device, on our RTSP stack: DESCRIBE (with the
// device's stream key), SETUP of at most two subsessions, PLAY, and a best-effort TEARDOWN at
// stop. It owns its environment and stack client and runs them on an event loop leased from a
// LoopPool, shared with other clients (the least-loaded loop when it is made; it stays there).
// One client exists per connection attempt of a live handle.
//
// Calling order (owner's thread): Create, Configure, Start; later Stop, Close (the destructor
// does both). From Start on only the loop's thread touches the stack's objects: Start and Stop
// post their step to the loop and wait until it ran (inline when called on the loop's thread).
// Stop closes the sinks, sends TEARDOWN (what the socket takes at once; nothing on the loop
// waits) and destroys the session and the stack client, so that once it returns no callback of
// this client runs and the loop holds no watch, timer or handler of it. It returns within one
// round of the loop: no step on a loop waits for a peer.
//
// Callbacks run on the loop's thread: the frame callback with every video (kind 0) and audio
// (kind 1) frame (or, with a frame writer set, the writer with each frame's pieces as they come);
// the status callback with 0 once the description was received and set-up began, and with -1
// when the attempt failed (a request refused or not sent, the answer time-out, a socket error). A
// failed attempt is reported at most once: one attempt costs the owner one unit of its reconnect
// budget. UDP that the server refuses (461) or that brings no RTP after PLAY is replaced by
// interleaved TCP once, within the same attempt and without a report.
// Callbacks must not block (the loop serves other clients meanwhile), nor wait for a thread
// that may be calling Start or Stop of a client on the same loop. GetMediaInformation is for the
// status callback or after Stop. Start, Stop, Close and the destructor are never called from
// inside this client's own callbacks; from another client's on the same loop they run inline,
// and from a callback on another loop they are not called either (they would wait for that
// loop, which may be waiting for this one).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "live/descrambler.h"
#include "live/frame_writer.h"
#include "live/media_frame.h"
#include "live/sdp_extensions.h"
#include "live/stream_client_state.h"
#include "live/stream_key.h"
#include "live/usage_environment.h"
#include "rtsp/loop_pool.h"
#include "rtsp/rtsp_client.h"

namespace rtsp_access {

// Frame callback: (kind 0 video / 1 audio, RTP payload type, frame bytes, length, the frame's
// timing from the RTP stack, owner).
using FrameCallback = void (*)(int kind, int payloadType, const uint8_t* data, int length,
                               const FrameTiming* timing, void* owner);

constexpr int kTransportTcp = 1;  // RTP interleaved in the RTSP connection; else UDP
// RTSP over HTTP (the GET/POST tunnel), RTP interleaved in it: URL starts only (a device start
// takes 2 as UDP, as any other value).
constexpr int kTransportHttpTunnel = 2;
constexpr int kMaxSubsessions = 2;
// UDP asked for: when no RTP packet came this long after PLAY was answered (a link that drops
// UDP), the stream is torn down and set up again over interleaved TCP, once.
constexpr int kUdpFallbackWaitMs = 3000;

class OrvRtspClient {
  public:
    // A client for `url` on a loop of `pool`, with its own environment; null when the pool gives
    // no loop (no wake-up event, no thread).
    static std::unique_ptr<OrvRtspClient> Create(const std::string& url,
                                                 rtsp::LoopPool& pool = rtsp::EventLoops());
    ~OrvRtspClient();
    OrvRtspClient(const OrvRtspClient&) = delete;
    OrvRtspClient& operator=(const OrvRtspClient&) = delete;

    // Copies the credentials and the transport (1: TCP, else UDP) and installs the callbacks
    // with `owner` as their context. 0.
    int Configure(const std::string& user, const std::string& password, int transport, void* owner,
                  FrameCallback frameCallback, StatusCallback statusCallback);
    // The reason (NET_ERR_*) of each failure report, given just before the report itself; also
    // given, without a report, for a description with no media. Before Start.
    using FailureCallback = void (*)(int32_t reason, void* owner);
    void SetFailureCallback(FailureCallback callback) { m_failureCallback = callback; }
    // Before Start: the frames go into `writer` piece by piece as they come (null: whole, to the
    // frame callback).
    void SetFrameWriter(LiveFrameWriter* writer) { m_frameWriter = writer; }
    LiveFrameWriter* FrameWriter() const { return m_frameWriter; }
    // rtsps:// only, before Start: accept the server's certificate by this SHA-256 fingerprint
    // instead of the trust store ("" for none).
    void SetTlsFingerprint(const std::string& fingerprint) {
        if (m_client) m_client->mutableOptions().tlsFingerprint = fingerprint;
    }
    // On the loop: sends DESCRIBE and schedules the answer timer (the wait-time setting in
    // seconds). 0, or -1 when DESCRIBE could not be issued (or the client was started or
    // stopped before).
    int Start();
    // On the loop: closes the sinks, sends TEARDOWN when a sink was closed and destroys the
    // session and the stack client (see above). 0. Safe to call twice.
    int Stop();
    // Stops, then destroys the environment and gives the loop back.
    void Close();

    // Codec codes and videoinfo values of the described session, in the order the live handle
    // takes them: video code, audio code, value 3 (frame rate), value 4, value 1, value 2.
    void GetMediaInformation(int32_t* videoCode, int32_t* audioCode, int32_t* value3,
                             int32_t* value4, int32_t* value1, int32_t* value2);

    // The picture size of the SPS in the description (after GetMediaInformation); 0 when none.
    void GetSdpPictureSize(int32_t* width, int32_t* height) const {
        *width = m_media.spsWidth;
        *height = m_media.spsHeight;
    }

    // From the sinks, on the loop's thread, when no frame writer is set.
    void DeliverFrame(int kind, unsigned payloadType, const uint8_t* data, unsigned length,
                      const FrameTiming& timing);

    const std::string& Url() const { return m_url; }
    // The environment, whose result message says why the last request failed. Loop thread or
    // after Stop.
    MyUsageEnvironment* Environment() { return m_environment.get(); }

  private:
    // Only Create makes clients (the tag keeps the constructor usable by make_unique alone).
    struct CreateTag {
        explicit CreateTag() = default;
    };

  public:
    OrvRtspClient(CreateTag, const std::string& url, rtsp::LoopPool::Lease lease);

  private:
    void ReportStatus(int32_t result, int32_t reason = 0);
    void ReportFailure(int resultCode);
    static void EnvironmentStatus(int reserved, int32_t* result, void* client);
    void OnDescribe(int resultCode, std::string resultText);
    void SetupNextSubsession();
    void OnSetup(rtsp::MediaSubsession* subsession, int resultCode);
    void OnPlay(int resultCode);
    void OnSubsessionEnd(rtsp::MediaSubsession* subsession);
    void WatchUdp();
    void FallBackToTcp(const char* why);
    int StartOnLoop();
    void StopOnLoop();
    void Shutdown();
    // Codes and values of the described session into m_media; `reportNotes`: what the
    // description lacked becomes the result message.
    void CollectMedia(bool reportNotes);

    // Destroyed in reverse order: the session (with sources that call the descrambler) before
    // the descrambler, the stack client, the environment and last the lease of the loop.
    rtsp::LoopPool::Lease m_lease;
    rtsp::EventLoop* m_scheduler;  // the leased loop
    std::unique_ptr<MyUsageEnvironment> m_environment;
    std::unique_ptr<rtsp::RtspClient> m_client;
    std::unique_ptr<PacketDescrambler> m_descrambler;
    std::unique_ptr<StreamClientState> m_state;

    std::string m_userName;
    std::string m_password;
    std::string m_url;
    int m_transport = 0;
    bool m_started = false;  // owner's thread only
    bool m_stopped = false;  // loop thread
    FrameCallback m_frameCallback = nullptr;
    LiveFrameWriter* m_frameWriter = nullptr;
    StatusCallback m_statusCallback = nullptr;
    FailureCallback m_failureCallback = nullptr;
    void* m_owner = nullptr;
    MediaInformation m_media;
    rtsp::TimerToken m_answerTimer = 0;
    int m_setupCount = 0;
    bool m_failureReported = false;  // loop thread
    StreamKey m_streamKey;
    std::string m_description;     // the DESCRIBE answer, for a set-up again over TCP
    bool m_fellBackToTcp = false;  // loop thread
    rtsp::TimerToken m_udpWatch = 0;
};

}  // namespace rtsp_access
