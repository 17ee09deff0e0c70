/*
 * Gets a pair of neighbouring UDP ports by trial, then moves datagrams between them and an
 * RtpSource on the event loop. open() makes the object with both sockets bound and non-blocking;
 * start() must follow before anything is read, since it stores the source and the server and
 * registers the two read callbacks. Both callbacks receive into one shared buffer, drop packets
 * from other senders and hand the rest to the source.
 */
#include "rtsp/udp_transport.h"

#include "platform/debug_output.h"
#include "rtsp/limits.h"
#include "rtsp/rtp_source.h"

namespace rtsp {
namespace {

platform::UniqueSocket BoundSocket(const platform::SocketAddress& address) {
    platform::UniqueSocket s(platform::OpenDatagramSocketFor(address.isIpv6()));
    if (!s.valid()) return s;
    if (platform::BindTo(s.get(), address) != 0) s.reset();
    return s;
}

// The bind address in the server's family: the IPv4 wildcard and loopback stand for their IPv6
// counterparts.
platform::SocketAddress BindAddress(const std::string& text, bool ipv6) {
    // Port 0 leaves the choice to the system when the RTP socket is bound. Text of the other
    // family with no counterpart here ends as an empty address, on which open() gives up.
    platform::SocketAddress address = platform::SocketAddress::FromText(text, 0);
    if (address.empty() || address.isIpv6() == ipv6) return address;
    if (text == "0.0.0.0") return platform::SocketAddress::Any(ipv6);
    if (text == "127.0.0.1") return platform::SocketAddress::Loopback(ipv6);
    return platform::SocketAddress();
}

}  // namespace

std::unique_ptr<UdpTransport> UdpTransport::open(Environment& env, const std::string& bindAddress,
                                                 bool ipv6) {
    const platform::SocketAddress address = BindAddress(bindAddress, ipv6);
    if (address.empty()) return nullptr;
    // Ports that came out odd stay bound until the end, so the system does not offer them again.
    std::vector<platform::UniqueSocket> refused;
    // If the system offers 40001, that socket is set aside and another is asked for; if it then
    // offers 40002, 40003 is tried for RTCP.
    for (int attempt = 0; attempt < kPortPairAttempts; ++attempt) {
        platform::UniqueSocket rtp = BoundSocket(address);
        if (!rtp.valid()) return nullptr;
        platform::SocketAddress local;
        if (!platform::LocalAddressOf(rtp.get(), &local)) return nullptr;
        const int port = local.port();
        if (port % 2 != 0 || port >= 65535) {
            refused.push_back(std::move(rtp));
            continue;
        }
        platform::SocketAddress odd = address;
        odd.setPort(static_cast<uint16_t>(port + 1));
        platform::UniqueSocket rtcp = BoundSocket(odd);
        // The odd port is taken by someone else, so the even one is of no use either and joins the
        // refused ones.
        if (!rtcp.valid()) {
            refused.push_back(std::move(rtp));
            continue;
        }
        platform::SetNonBlocking(rtp.get(), true);
        platform::SetNonBlocking(rtcp.get(), true);
        platform::SetReceiveBufferSize(rtp.get(), kRtpSocketBufferBytes);
        return std::unique_ptr<UdpTransport>(new UdpTransport(
            env, std::move(rtp), std::move(rtcp), static_cast<uint16_t>(port), address.isIpv6()));
    }
    TRELVIK_LOG_ERROR("rtsp: no even/odd UDP port pair could be bound");
    return nullptr;
}

UdpTransport::UdpTransport(Environment& env, platform::UniqueSocket rtp,
                           platform::UniqueSocket rtcp, uint16_t port, bool ipv6)
    : env_(env),
      rtp_(std::move(rtp)),
      rtcp_(std::move(rtcp)),
      rtpPort_(port),
      ipv6_(ipv6),
      buffer_(kDatagramBytes) {}

UdpTransport::~UdpTransport() {
    // The callbacks capture this, so both watches must go before the members they use are
    // destroyed.
    env_.loop().unwatch(rtp_.get());
    env_.loop().unwatch(rtcp_.get());
}

void UdpTransport::start(RtpSource& source, const platform::SocketAddress& server,
                         uint16_t serverRtpPort, uint16_t serverRtcpPort) {
    // The source is kept as a plain pointer, so it must stay alive while the callbacks can run.
    // All fields they read are set before the watches are registered.
    source_ = &source;
    server_ = server;
    serverRtpPort_ = serverRtpPort;
    serverRtcpPort_ = serverRtcpPort;
    env_.loop().watchReadable(rtp_.get(), [this] { readRtp(); });
    env_.loop().watchReadable(rtcp_.get(), [this] { readRtcp(); });
}

bool UdpTransport::fromServer(const platform::SocketAddress& from, uint16_t expectedPort) const {
    return from.sameHost(server_) && (expectedPort == 0 || from.port() == expectedPort);
}

void UdpTransport::readRtp() {
    // The limit keeps a busy stream from holding the loop; dropped foreign packets count towards
    // it too.
    for (int i = 0; i < kUdpReadsPerWakeup; ++i) {
        platform::SocketAddress from;
        long n = platform::ReceiveFromAddress(rtp_.get(), buffer_.data(), buffer_.size(), &from);
        if (n < 0) {
            int error = platform::LastSocketError();
            // Running out of waiting packets is the normal end of the loop. Another error is
            // reported once per transport, since errorReported_ is never reset.
            if (!platform::IsInProgress(error) && !errorReported_) {
                errorReported_ = true;
                env_.reportError(error, "RTP socket receive failed");
            }
            return;
        }
        if (!fromServer(from, serverRtpPort_)) {
            ++foreignDropped_;
            continue;
        }
        // The next receive of either callback overwrites buffer_, so these bytes are good only
        // until then.
        if (source_ != nullptr)
            source_->handleRtpPacket(buffer_.data(), static_cast<size_t>(n), buffer_.data());
    }
}

void UdpTransport::readRtcp() {
    for (int i = 0; i < kUdpReadsPerWakeup; ++i) {
        platform::SocketAddress from;
        long n = platform::ReceiveFromAddress(rtcp_.get(), buffer_.data(), buffer_.size(), &from);
        if (n < 0) return;
        if (!fromServer(from, serverRtcpPort_)) {
            ++foreignDropped_;
            continue;
        }
        if (source_ != nullptr) source_->handleRtcpPacket(buffer_.data(), static_cast<size_t>(n));
    }
}

void UdpTransport::sendRtcp(const uint8_t* data, size_t size) {
    if (serverRtcpPort_ == 0) return;
    platform::SocketAddress to = server_;
    to.setPort(serverRtcpPort_);
    // Sent from the RTCP socket, so the server sees rtcpPort() as the sender's port. The result is
    // ignored: a lost report is not retried.
    platform::SendToAddress(rtcp_.get(), data, size, to);
}

}  // namespace rtsp
