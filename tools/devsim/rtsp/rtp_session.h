// The media of one RTSP session: its tracks (video, optional audio), their transports
// (interleaved in the RTSP connection, or a UDP port pair of the server), and the paced sending
// of RTP and RTCP sender reports. Owned by one RTSP connection and used on its thread only.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "devsim/device_context.h"
#include "devsim/media/stream_media.h"
#include "devsim/net/socket.h"

namespace devsim::rtsp {

using Clock = std::chrono::steady_clock;

struct TrackTransport {
    bool interleaved = true;
    int rtpChannel = 0;
    int rtcpChannel = 1;
    // UDP
    net::UniqueFd rtpSocket;
    net::UniqueFd rtcpSocket;
    uint16_t serverRtpPort = 0;
    sockaddr_in rtpDest{};
    sockaddr_in rtcpDest{};
};

struct Track {
    bool video = true;
    int payloadType = 96;
    int clockRate = 90000;
    uint32_t ssrc = 0;
    uint16_t seq = 0;
    uint32_t timestampBase = 0;
    uint64_t frameCount = 0;  // frames sent, across loops
    std::size_t clipIndex = 0;
    uint32_t packets = 0;
    uint32_t octets = 0;
    Clock::time_point nextReport{};
    TrackTransport transport;
    bool setUp = false;
};

// Opens an even/odd UDP port pair on host; false when none could be had.
bool openUdpPair(const std::string& host, TrackTransport* out);

enum class SendResult { Ok, Close, Reset, Error };

class RtpSession {
  public:
    // Writes bytes to the RTSP connection (interleaved frames); false on failure.
    using Writer = std::function<bool(const uint8_t*, std::size_t)>;

    RtpSession(DeviceContext& device, std::shared_ptr<const StreamMedia> media, Writer writer);

    const StreamMedia& media() const { return *media_; }
    std::size_t trackCount() const { return media_->audio ? 2 : 1; }
    Track& track(std::size_t i) { return tracks_[i]; }
    bool anySetUp() const;
    bool playing() const { return playing_; }

    void play(Clock::time_point now);
    void stopPlaying() { playing_ = false; }

    // Milliseconds until the next packet or report is due (capped at 1000; 1000 when idle).
    int msUntilDue(Clock::time_point now) const;
    SendResult sendDue(Clock::time_point now);

    // The UDP sockets of the tracks (to drain what the client sends back, its RTCP).
    std::vector<int> udpSockets() const;

  private:
    Clock::time_point dueOf(const Track& t) const;
    SendResult sendVideoFrame(Track& t, const Faults& f);
    SendResult sendAudioFrame(Track& t);
    bool sendPacket(Track& t, std::vector<uint8_t>& packet, const Faults& f, bool lieHere);
    void sendReport(Track& t, const Faults& f);
    bool writeInterleaved(int channel, const uint8_t* data, std::size_t length, const Faults& f,
                          bool lieHere);

    DeviceContext& device_;
    std::shared_ptr<const StreamMedia> media_;
    Writer writer_;
    std::mt19937 rng_;
    std::vector<Track> tracks_;
    bool playing_ = false;
    Clock::time_point start_{};     // frame schedule origin (moved by a lifted stall)
    Clock::time_point playedAt_{};  // wall-clock anchor of the sender reports
    uint64_t ntpAtPlay_ = 0;
    bool stalled_ = false;
    Clock::time_point stallStart_{};
    bool ssrcChanged_ = false;
    bool lengthLied_ = false;
    uint64_t videoFramesSent_ = 0;  // in this session, for the frame-count faults
};

}  // namespace devsim::rtsp
