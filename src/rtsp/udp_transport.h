// The UDP side of one subsession: an even/odd port pair (RTP, RTCP) bound on one local address of
// the server's family (IPv4 or IPv6), read on the event loop. Packets whose source is not the
// server (address, and port once SETUP named the server's ports) are dropped. Loop thread only;
// owned by its MediaSubsession.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/socket.h"
#include "platform/socket_address.h"
#include "rtsp/environment.h"
#include "rtsp/limits.h"

namespace rtsp {

class RtpSource;

class UdpTransport {
  public:
    // Binds an even RTP port and the odd port above it on `bindAddress` ("0.0.0.0" or
    // "127.0.0.1"; for ipv6 these mean "::" and "::1", or give IPv6 text); null when that fails.
    static std::unique_ptr<UdpTransport> open(Environment& env, const std::string& bindAddress,
                                              bool ipv6 = false);
    ~UdpTransport();
    UdpTransport(const UdpTransport&) = delete;
    UdpTransport& operator=(const UdpTransport&) = delete;

    uint16_t rtpPort() const { return rtpPort_; }
    uint16_t rtcpPort() const { return static_cast<uint16_t>(rtpPort_ + 1); }
    bool isIpv6() const { return ipv6_; }

    // Starts reading into `source`. Ports 0 when unknown (then any port of the server's address
    // is taken, and RTCP goes nowhere until one is known).
    void start(RtpSource& source, const platform::SocketAddress& server, uint16_t serverRtpPort,
               uint16_t serverRtcpPort);
    void sendRtcp(const uint8_t* data, size_t size);
    uint64_t foreignPacketsDropped() const { return foreignDropped_; }

  private:
    UdpTransport(Environment& env, platform::UniqueSocket rtp, platform::UniqueSocket rtcp,
                 uint16_t port, bool ipv6);
    void readRtp();
    void readRtcp();
    bool fromServer(const platform::SocketAddress& from, uint16_t expectedPort) const;

    Environment& env_;
    platform::UniqueSocket rtp_;
    platform::UniqueSocket rtcp_;
    uint16_t rtpPort_;
    bool ipv6_;
    RtpSource* source_ = nullptr;
    platform::SocketAddress server_;
    uint16_t serverRtpPort_ = 0;
    uint16_t serverRtcpPort_ = 0;
    std::vector<uint8_t> buffer_;
    uint64_t foreignDropped_ = 0;
    bool errorReported_ = false;
};

}  // namespace rtsp
