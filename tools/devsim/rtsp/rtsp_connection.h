// One RTSP client connection of the simulated device, run on its own connection thread: reads
// requests (and the client's interleaved RTCP), answers OPTIONS, DESCRIBE, SETUP, PLAY,
// GET_PARAMETER and TEARDOWN, and sends the session's media between requests.
#pragma once

#include <netinet/in.h>

#include <memory>
#include <random>
#include <string>

#include "devsim/device_context.h"
#include "devsim/net/socket.h"
#include "devsim/rtsp/rtp_session.h"
#include "devsim/rtsp/rtsp_auth.h"
#include "devsim/rtsp/rtsp_message.h"

namespace devsim::rtsp {

class RtspConnection {
  public:
    RtspConnection(DeviceContext& device, net::UniqueFd fd, const sockaddr_in& peer);
    void run();

  private:
    enum class Outcome { Continue, Close, Reset };

    Outcome handle(const Request& request, const Faults& faults);
    Reply onDescribe(const Request& request, const Faults& faults);
    Reply onSetup(const Request& request, const Faults& faults);
    Reply onPlay(const Request& request, const Faults& faults);
    Reply onTeardown(const Request& request);
    bool sessionMatches(const Request& request) const;
    std::shared_ptr<const StreamMedia> streamOf(const std::string& url, int* selector) const;
    bool writeReply(const std::string& text, const Faults& faults);
    bool drainUdp();

    DeviceContext& device_;
    net::UniqueFd fd_;
    sockaddr_in peer_;
    std::mt19937 rng_;
    Authenticator auth_;
    std::string sessionId_;
    int sessionSelector_ = -1;
    std::unique_ptr<RtpSession> session_;
    Clock::time_point lastActivity_;
    bool nagle_ = false;  // TCP_NODELAY off (the split-interleaved fault)
};

// The stream selector of an RTSP URL ("rtsp://host:port/<selector>[/...]"); -1 when the path
// does not start with a decimal number.
int selectorOfUrl(const std::string& url);
// The track number of a SETUP URL ("trackID=<n>"); -1 when absent.
int trackOfUrl(const std::string& url);

}  // namespace devsim::rtsp
