// A media session built from a session description (SDP): its subsessions in SDP order, each with
// medium name, payload type, codec name, clock rate, control URL, a=range and its saved SDP lines.
// Initiating a subsession creates its RTP source; the client's SETUP then gives it a transport
// (interleaved channels or a UDP port pair). A sink attached to a subsession is owned by it.
// Loop thread only. The owner destroys the session before the client it was set up with, or
// after it; either order is safe. The environment must outlive it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "rtsp/environment.h"
#include "rtsp/media_sink.h"
#include "rtsp/rtp_source.h"
#include "rtsp/sdp.h"

namespace rtsp {

class RtspClient;
class UdpTransport;

class MediaSubsession {
  public:
    MediaSubsession(Environment& env, SdpMedia description);
    ~MediaSubsession();
    MediaSubsession(const MediaSubsession&) = delete;
    MediaSubsession& operator=(const MediaSubsession&) = delete;

    const std::string& mediumName() const { return sdp_.medium; }    // "video", "audio", ...
    const std::string& codecName() const { return sdp_.codecName; }  // "H264", "H265", ...
    unsigned rtpPayloadFormat() const { return sdp_.payloadType; }
    unsigned rtpTimestampFrequency() const { return sdp_.clockRate; }
    unsigned channels() const { return sdp_.channels; }
    const std::string& controlPath() const { return sdp_.control; }
    const std::string& fmtp() const { return sdp_.fmtp; }
    // Every SDP line of this media section, from its "m=" line on, each ended by CR LF.
    const std::string& savedSdpLines() const { return sdp_.savedLines; }
    const SdpRange& range() const { return sdp_.range; }
    double playStartTime() const { return sdp_.range.nptStart; }
    double playEndTime() const { return sdp_.range.nptEnd; }

    // Creates the RTP source (and its depacketizer). False when the payload is not RTP/AVP.
    bool initiate();
    // Destroys sink, source and transport.
    void deinitiate();
    RtpSource* rtpSource() { return source_.get(); }
    // The source sinks read from (the RTP source itself).
    FramedSource* readSource() { return source_.get(); }

    // RTCP exists once SETUP has given the subsession a transport.
    bool hasRtcp() const { return source_ != nullptr && source_->rtcpStarted(); }
    // Runs when the sender says BYE; null clears it.
    void setByeHandler(std::function<void()> handler);

    // The attached sink (owned); null when none.
    MediaSink* sink() { return sink_.get(); }
    void setSink(std::unique_ptr<MediaSink> sink);
    // Stops and destroys the sink. Safe inside the sink's own afterPlaying handler: the sink is
    // then destroyed when the loop next runs.
    void closeSink();

    // Transport chosen by SETUP.
    bool usesTcp() const { return tcp_; }
    int rtpChannel() const { return rtpChannel_; }
    int clientPortRtp() const { return clientPort_; }
    const std::string& sessionId() const { return sessionId_; }

  private:
    friend class RtspClient;
    Environment& env_;
    SdpMedia sdp_;
    std::unique_ptr<RtpSource> source_;
    std::unique_ptr<MediaSink> sink_;
    std::vector<std::unique_ptr<MediaSink>> closedSinks_;
    TimerToken reapTask_ = 0;
    std::unique_ptr<UdpTransport> udp_;
    std::function<void()> byeHandler_;
    RtspClient* client_ = nullptr;  // set while the client delivers interleaved packets to it
    bool tcp_ = false;
    int rtpChannel_ = -1;
    int clientPort_ = 0;
    std::string sessionId_;
};

class MediaSession {
  public:
    // Null when the text is not a description with at least a session part.
    static std::unique_ptr<MediaSession> createNew(Environment& env, const std::string& sdp);
    ~MediaSession();

    const std::vector<std::unique_ptr<MediaSubsession>>& subsessions() const {
        return subsessions_;
    }
    bool hasSubsessions() const { return !subsessions_.empty(); }
    const std::string& controlPath() const { return sdp_.control; }
    const SdpRange& range() const { return sdp_.range; }
    // a=range:clock= start and end ("" when absent).
    const std::string& absStartTime() const { return sdp_.range.clockStart; }
    const std::string& absEndTime() const { return sdp_.range.clockEnd; }
    double playStartTime() const { return sdp_.range.nptStart; }
    double playEndTime() const { return sdp_.range.nptEnd; }
    const SdpSession& description() const { return sdp_; }

  private:
    MediaSession(Environment& env, SdpSession sdp);
    Environment& env_;
    SdpSession sdp_;
    std::vector<std::unique_ptr<MediaSubsession>> subsessions_;
};

// Walks a session's subsessions in order: next() gives each once, then null.
class MediaSubsessionIterator {
  public:
    explicit MediaSubsessionIterator(const MediaSession& session) : session_(session) {}
    MediaSubsession* next();
    void reset() { index_ = 0; }

  private:
    const MediaSession& session_;
    size_t index_ = 0;
};

}  // namespace rtsp
