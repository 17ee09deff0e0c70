/*
 * Sets up loopback ports that refuse or ignore connects. Both classes bind through BindLoopback
 * and keep their sockets as members, since the behaviour lasts only while those stay open.
 */
#include "support/loopback_ports.h"

namespace trelvik_test {
namespace {

// Binds to port 0 so that the system picks a free one, then reads the choice back; 0 means
// failure.
uint16_t BindLoopback(const platform::UniqueSocket& socket) {
    if (!socket.valid() ||
        platform::BindIpv4(socket.get(), platform::ParseIpv4("127.0.0.1"), 0) != 0)
        return 0;
    int port = 0;
    return platform::LocalIpv4(socket.get(), nullptr, &port) ? static_cast<uint16_t>(port) : 0;
}

}  // namespace

RefusingPort::RefusingPort() : bound_(platform::OpenStreamSocket(0)) {
    port_ = BindLoopback(bound_);
}

SilentPort::SilentPort() : listener_(platform::OpenStreamSocket(0)) {
    port_ = BindLoopback(listener_);
    if (port_ == 0 || platform::ListenOn(listener_.get(), 0) != 0) {
        port_ = 0;
        return;
    }
    const uint32_t loopback = platform::ParseIpv4("127.0.0.1");
    // Stops at the first connect still pending after kFillerAnswerMs; if all kMaxFillers are
    // answered, ok_ stays false.
    for (int i = 0; i < kMaxFillers && !ok_; ++i) {
        platform::UniqueSocket filler(platform::OpenStreamSocket(0));
        if (!filler.valid() || !platform::SetNonBlocking(filler.get(), true)) return;
        if (platform::ConnectIpv4(filler.get(), loopback, port_) != 0 &&
            platform::IsInProgress(platform::LastSocketError())) {
            // Unanswered within the allowance: the queue is full from here on.
            if (platform::WaitSocket(filler.get(), platform::WaitFor::kWrite, kFillerAnswerMs) == 0)
                ok_ = true;
        }
        // Answered fillers are kept too, because they are what occupies the queue.
        fillers_.push_back(std::move(filler));
    }
}

}  // namespace trelvik_test
