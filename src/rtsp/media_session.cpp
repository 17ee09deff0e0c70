/*
 * Turns a parsed SDP into one subsession per media section and manages what each of them owns: RTP
 * source, sink and UDP transport. createNew parses the text and builds the subsessions; initiate
 * then creates a source, and setSink takes over a sink. Teardown destroys the sink before the
 * source, because stopping a sink calls into its source.
 */
#include "rtsp/media_session.h"

#include "platform/debug_output.h"
#include "rtsp/rtsp_client.h"
#include "rtsp/udp_transport.h"

namespace rtsp {

MediaSubsession::MediaSubsession(Environment& env, SdpMedia description)
    : env_(env), sdp_(std::move(description)) {}

MediaSubsession::~MediaSubsession() {
    if (client_ != nullptr) client_->detachSubsession(this);
    deinitiate();
    env_.loop().cancel(reapTask_);
}

// Calling it again keeps the existing source. The prefix test also admits longer profiles such as
// RTP/AVP/TCP, while RTP/SAVP is refused.
bool MediaSubsession::initiate() {
    if (source_ != nullptr) return true;
    // Only RTP profiles carry what the sources understand.
    if (sdp_.protocol.compare(0, 7, "RTP/AVP") != 0 && sdp_.protocol.compare(0, 8, "RTP/SAVP") != 0)
        return false;
    if (sdp_.protocol.compare(0, 8, "RTP/SAVP") == 0) return false;
    source_ = std::make_unique<RtpSource>(env_, sdp_.payloadType, sdp_.clockRate, sdp_.codecName,
                                          sdp_.fmtp);
    std::function<void()> bye = [this] {
        // Works on a copy, so the handler may replace or clear byeHandler_ while it runs.
        std::function<void()> handler = byeHandler_;
        if (handler) handler();
    };
    source_->setByeHandler(bye);
    return true;
}

void MediaSubsession::deinitiate() {
    sink_.reset();
    closedSinks_.clear();
    udp_.reset();
    source_.reset();
}

void MediaSubsession::setByeHandler(std::function<void()> handler) {
    byeHandler_ = std::move(handler);
}

void MediaSubsession::setSink(std::unique_ptr<MediaSink> sink) {
    closeSink();
    sink_ = std::move(sink);
}

void MediaSubsession::closeSink() {
    if (sink_ == nullptr) return;
    sink_->stopPlaying();
    // The sink may be the caller (its afterPlaying handler): it is destroyed from the loop.
    closedSinks_.push_back(std::move(sink_));
    // One task serves every sink closed before the loop gets to it; the destructor cancels it
    // because it captures this.
    if (reapTask_ == 0) {
        reapTask_ = env_.loop().schedule(0, [this] {
            reapTask_ = 0;
            closedSinks_.clear();
        });
    }
}

std::unique_ptr<MediaSession> MediaSession::createNew(Environment& env, const std::string& sdp) {
    SdpSession parsed;
    if (!ParseSdp(sdp, &parsed)) {
        env.setResultMessage("Invalid session description");
        return nullptr;
    }
    return std::unique_ptr<MediaSession>(new MediaSession(env, std::move(parsed)));
}

MediaSession::MediaSession(Environment& env, SdpSession sdp) : env_(env), sdp_(std::move(sdp)) {
    // Copied, not moved: description() still hands out sdp_ with its media.
    for (SdpMedia& media : sdp_.media)
        subsessions_.push_back(std::make_unique<MediaSubsession>(env_, media));
}

MediaSession::~MediaSession() = default;

MediaSubsession* MediaSubsessionIterator::next() {
    const auto& list = session_.subsessions();
    if (index_ >= list.size()) return nullptr;
    return list[index_++].get();
}

}  // namespace rtsp
