/*
 * Accepts connections on one thread and hands each to a handler on its own thread. Another thread
 * changes the refuse mode by storing the wanted value, waking the accept loop and waiting until
 * the loop has made it active. The loop also joins handler threads that have finished. Shutdown
 * relies on the shared stop event, which ends the loop; the remaining handlers are joined after
 * it.
 */
#include "devsim/tcp_service.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace devsim {

TcpService::TcpService(const net::StopEvent& stop, Handler handler)
    : stop_(stop), handler_(std::move(handler)) {}

TcpService::~TcpService() { stop(); }

bool TcpService::start(const std::string& host, uint16_t port, RefuseMode refuse,
                       std::string* error) {
    host_ = host;
    listener_ = net::bindTcp(host, port, error);
    if (!listener_.valid()) return false;
    // Read back because port 0 lets the system choose; applyRefuse() later rebinds this same
    // number.
    port_ = net::localPort(listener_.get());
    if (refuse != RefuseMode::CloseListener) {
        if (!net::startListening(listener_.get(), error)) return false;
        listening_ = true;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        wanted_ = refuse;
        active_ = refuse;
        running_ = true;
    }
    acceptThread_ = std::thread([this] { acceptLoop(); });
    return true;
}

void TcpService::setRefuse(RefuseMode mode) {
    std::unique_lock<std::mutex> lock(mutex_);
    wanted_ = mode;
    if (!running_) return;
    wake_.set();
    // The wait releases the mutex, which the accept thread needs to apply the mode. Testing
    // running_ as well lets the caller go if the loop ends first.
    applied_.wait(lock, [this] { return active_ == wanted_ || !running_; });
}

// A closed listener leaves a bound socket that does not listen: connects are refused as with
// no listener, and no other program can take the port meanwhile (tests run side by side, and
// one that took the port would answer this device's clients).
void TcpService::applyRefuse() {
    std::string error;
    if (wanted_ == RefuseMode::CloseListener && listening_) {
        listener_.reset();
        listening_ = false;
        listener_ = net::bindTcp(host_, port_, &error);
        if (!listener_.valid())
            std::fprintf(stderr, "devsim: holding the port failed: %s\n", error.c_str());
    } else if (wanted_ != RefuseMode::CloseListener && !listening_) {
        if (!listener_.valid()) listener_ = net::bindTcp(host_, port_, &error);
        if (listener_.valid() && net::startListening(listener_.get(), &error)) {
            listening_ = true;
        } else {
            listener_.reset();
            std::fprintf(stderr, "devsim: relisten failed: %s\n", error.c_str());
        }
    }
    // Set even after a failed bind or listen, so setRefuse() does not wait forever.
    active_ = wanted_;
    applied_.notify_all();
}

void TcpService::acceptLoop() {
    for (;;) {
        int listenFd;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (active_ != wanted_) applyRefuse();
            listenFd = listening_ ? listener_.get() : -1;
        }
        pollfd p[3] = {{stop_.fd(), POLLIN, 0}, {wake_.fd(), POLLIN, 0}, {listenFd, POLLIN, 0}};
        // While not listening, the third entry is left out. The one-second timeout lets finished
        // threads be joined even when no event arrives.
        const int n = ::poll(p, listenFd >= 0 ? 3 : 2, 1000);
        if (n < 0 && errno != EINTR) break;
        if (p[0].revents) break;
        if (p[1].revents) {
            uint64_t v;
            while (::read(wake_.fd(), &v, sizeof v) > 0) {
            }
        }
        if (listenFd >= 0 && (p[2].revents & POLLIN)) acceptOne();
        reapFinished();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = false;
    applied_.notify_all();
}

void TcpService::acceptOne() {
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    std::unique_lock<std::mutex> lock(mutex_);
    net::UniqueFd fd(
        ::accept4(listener_.get(), reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC));
    if (!fd.valid()) return;
    if (active_ == RefuseMode::CloseOnAccept) return;  // closed at once by the destructor
    // Finished connections count towards the 64 until reapFinished() removes them. Returning here
    // closes the new socket through its owner.
    if (connections_.size() >= kMaxConnectionsPerService) return;
    net::sendAtOnce(fd.get());
    // Shared by the thread and its list entry, so the flag stays valid whichever goes first.
    auto done = std::make_shared<std::atomic<bool>>(false);
    Connection c;
    c.done = done;
    c.thread = std::thread([this, done, peer, conn = std::move(fd)]() mutable {
        handler_(std::move(conn), peer);
        done->store(true);
    });
    connections_.push_back(std::move(c));
}

void TcpService::reapFinished() {
    std::list<Connection> finished;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = connections_.begin(); it != connections_.end();) {
            if (it->done->load()) {
                // The iterator advances before its node moves to the other list. Joining happens
                // later, outside the mutex.
                finished.splice(finished.end(), connections_, it++);
            } else {
                ++it;
            }
        }
    }
    for (auto& c : finished) c.thread.join();
}

void TcpService::stop() {
    // The accept thread goes first, so no connection can be added after the list is taken. A
    // second call finds nothing left to join.
    if (acceptThread_.joinable()) acceptThread_.join();
    std::list<Connection> all;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        all.swap(connections_);
        running_ = false;
        listening_ = false;
        listener_.reset();
    }
    for (auto& c : all) c.thread.join();
}

}  // namespace devsim
