/*
 * Binds neighbouring UDP ports and hands the datagrams of one server to an RtpSource. open tries
 * port pairs until both sockets are bound and builds the object; start then records the peer and
 * registers both sockets with the event loop, whose wakeups run readRtp and readRtcp. Both read
 * into the same buffer_, so a packet's bytes last only until the next read and the source has to
 * finish with them or copy them within its call. The destructor takes the sockets off the loop.
 */
#include "rtsp/udp_transport.h"

#include "platform/debug_output.h"
#include "rtsp/limits.h"
#include "rtsp/rtp_source.h"

namespace rtsp {
namespace {

// An invalid socket is the result for a failed open and a failed bind alike; port 0 lets the
// system choose.
platform::UniqueSocket BoundSocket(uint32_t address, uint16_t port) {
    platform::UniqueSocket s(platform::OpenDatagramSocket());
    if (!s.valid()) return s;
    if (platform::BindIpv4(s.get(), address, port) != 0) s.reset();
    return s;
}

}  // namespace

std::unique_ptr<UdpTransport> UdpTransport::open(Environment& env, const std::string& bindAddress) {
    uint32_t address = platform::ParseIpv4(bindAddress.c_str());
    if (address == platform::kInvalidAddress) return nullptr;
    // Ports that came out odd stay bound until the end, so the system does not offer them again.
    std::vector<platform::UniqueSocket> refused;
    for (int attempt = 0; attempt < kPortPairAttempts; ++attempt) {
        platform::UniqueSocket rtp = BoundSocket(address, 0);
        if (!rtp.valid()) return nullptr;
        int port = 0;
        if (!platform::LocalIpv4(rtp.get(), nullptr, &port)) return nullptr;
        // RTP needs the even port: 40001 is refused, while 40000 goes on to try 40001 for RTCP. An
        // accepted port is at most 65534, so port + 1 still fits 16 bits.
        if (port % 2 != 0 || port >= 65535) {
            refused.push_back(std::move(rtp));
            continue;
        }
        platform::UniqueSocket rtcp = BoundSocket(address, static_cast<uint16_t>(port + 1));
        if (!rtcp.valid()) {
            // The even port is kept too, or the next attempt could be given the same one beside
            // the same taken neighbour.
            refused.push_back(std::move(rtp));
            continue;
        }
        platform::SetNonBlocking(rtp.get(), true);
        platform::SetNonBlocking(rtcp.get(), true);
        platform::SetReceiveBufferSize(rtp.get(), kRtpSocketBufferBytes);
        return std::unique_ptr<UdpTransport>(
            new UdpTransport(env, std::move(rtp), std::move(rtcp), static_cast<uint16_t>(port)));
    }
    TRELVIK_LOG_ERROR("rtsp: no even/odd UDP port pair could be bound");
    return nullptr;
}

UdpTransport::UdpTransport(Environment& env, platform::UniqueSocket rtp,
                           platform::UniqueSocket rtcp, uint16_t port)
    : env_(env),
      rtp_(std::move(rtp)),
      rtcp_(std::move(rtcp)),
      rtpPort_(port),
      buffer_(kDatagramBytes) {}

UdpTransport::~UdpTransport() {
    // The watches capture this, and the sockets close only after this body, so they leave the loop
    // while still open.
    env_.loop().unwatch(rtp_.get());
    env_.loop().unwatch(rtcp_.get());
}

void UdpTransport::start(RtpSource& source, uint32_t serverAddress, uint16_t serverRtpPort,
                         uint16_t serverRtcpPort) {
    // The peer is stored before the watches go in, since the first callback already filters by it.
    source_ = &source;
    serverAddress_ = serverAddress;
    serverRtpPort_ = serverRtpPort;
    serverRtcpPort_ = serverRtcpPort;
    env_.loop().watchReadable(rtp_.get(), [this] { readRtp(); });
    env_.loop().watchReadable(rtcp_.get(), [this] { readRtcp(); });
}

bool UdpTransport::fromServer(uint32_t address, uint16_t port, uint16_t expectedPort) const {
    return address == serverAddress_ && (expectedPort == 0 || port == expectedPort);
}

void UdpTransport::readRtp() {
    for (int i = 0; i < kUdpReadsPerWakeup; ++i) {
        uint32_t from = 0;
        uint16_t port = 0;
        long n = platform::ReceiveFrom(rtp_.get(), buffer_.data(), buffer_.size(), &from, &port);
        if (n < 0) {
            int error = platform::LastSocketError();
            // An empty socket ends the reading quietly; another error is reported once in the
            // object's lifetime, as the flag is never cleared.
            if (!platform::IsInProgress(error) && !errorReported_) {
                errorReported_ = true;
                env_.reportError(error, "RTP socket receive failed");
            }
            return;
        }
        if (!fromServer(from, port, serverRtpPort_)) {
            ++foreignDropped_;
            continue;
        }
        if (source_ != nullptr)
            source_->handleRtpPacket(buffer_.data(), static_cast<size_t>(n), buffer_.data());
    }
}

void UdpTransport::readRtcp() {
    for (int i = 0; i < kUdpReadsPerWakeup; ++i) {
        uint32_t from = 0;
        uint16_t port = 0;
        long n = platform::ReceiveFrom(rtcp_.get(), buffer_.data(), buffer_.size(), &from, &port);
        if (n < 0) return;
        if (!fromServer(from, port, serverRtcpPort_)) {
            ++foreignDropped_;
            continue;
        }
        if (source_ != nullptr) source_->handleRtcpPacket(buffer_.data(), static_cast<size_t>(n));
    }
}

void UdpTransport::sendRtcp(const uint8_t* data, size_t size) {
    if (serverRtcpPort_ == 0) return;
    platform::SendTo(rtcp_.get(), data, size, serverAddress_, serverRtcpPort_);
}

}  // namespace rtsp
