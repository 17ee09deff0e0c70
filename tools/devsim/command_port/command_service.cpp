/*
 * Runs a TCP listener with one accept thread and one thread per connection, all sharing a
 * ServiceState. CommandService is the outer face: it forwards start and stop to the Acceptor and
 * the remaining calls to the shared state. start() returns the bound port or -1, and refuses once
 * the stopping flag is set. That flag ends the accept loop, which joins its connection threads
 * before it returns.
 */
#include "command_service.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <list>
#include <thread>

#include "connection.h"
#include "service_state.h"
#include "socket_io.h"

namespace devsim {

namespace {
constexpr int kAcceptSliceMs = 50;  // how often the accept thread looks at the stop flag
constexpr int kListenBacklog = 64;
}  // namespace

// The listening socket, the accept thread and the connection threads. The accept thread owns
// the list of connection threads; stop() joins it, and it joins every connection before ending.
class Acceptor {
  public:
    explicit Acceptor(ServiceState& state) : state_(state) {}
    ~Acceptor() { stop(); }
    Acceptor(const Acceptor&) = delete;
    Acceptor& operator=(const Acceptor&) = delete;

    int start(const std::string& host, uint16_t port);
    void stop();

  private:
    struct Worker {
        std::thread thread;
        // Set by the worker as its last step, so a join after seeing it hardly waits.
        std::atomic<bool> done{false};
    };
    void loop();
    void reap(bool all);

    ServiceState& state_;
    int listenFd_ = -1;
    std::thread thread_;
    std::list<std::unique_ptr<Worker>> workers_;  // touched by the accept thread only
};

int Acceptor::start(const std::string& host, uint16_t port) {
    if (listenFd_ >= 0 || state_.stopping.load()) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) return -1;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    socklen_t len = sizeof(addr);
    // The listener is non-blocking because a client may vanish between poll() and accept4(); a
    // blocking accept would then hold up stop(). getsockname() fetches the real port, which
    // matters when port 0 lets the system choose.
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        listen(fd, kListenBacklog) != 0 || !setNonBlocking(fd) ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        close(fd);
        return -1;
    }
    // Has to be set before the thread starts, as loop() reads it without a lock.
    listenFd_ = fd;
    thread_ = std::thread([this] { loop(); });
    return ntohs(addr.sin_port);
}

void Acceptor::stop() {
    // The order matters: flag, join, then close, so that the accept thread never polls a closed or
    // reused descriptor. A repeated call finds nothing to join or close, which lets both
    // destructors call it.
    state_.stopping.store(true);
    if (thread_.joinable()) thread_.join();
    if (listenFd_ >= 0) {
        close(listenFd_);
        listenFd_ = -1;
    }
}

void Acceptor::reap(bool all) {
    for (auto it = workers_.begin(); it != workers_.end();) {
        if (all || (*it)->done.load()) {
            (*it)->thread.join();
            it = workers_.erase(it);
        } else {
            ++it;
        }
    }
}

void Acceptor::loop() {
    while (!state_.stopping.load()) {
        pollfd p{listenFd_, POLLIN, 0};
        const int r = poll(&p, 1, kAcceptSliceMs);
        // Runs on timeouts too, so finished workers are freed on an idle listener and no longer
        // count towards the limit checked below.
        reap(false);
        if (r <= 0) continue;
        const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // Out of descriptors or similar: the listener stays readable, so do not spin.
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                std::this_thread::sleep_for(std::chrono::milliseconds(kAcceptSliceMs));
            continue;
        }
        SocketIo refused(fd, state_.stopping);
        if (state_.faults().mode == CommandFault::Refuse ||
            workers_.size() >= state_.config.maxConnections) {
            refused.closeReset();
            continue;
        }
        // The connection takes the descriptor over; `refused` no longer owns it.
        auto worker = std::make_unique<Worker>();
        // The raw pointer stays good after the unique_ptr moves into the list, since the Worker
        // itself does not move.
        Worker* w = worker.get();
        // Counted before the thread exists, so the worker's decrement cannot come first.
        state_.activeConnections.fetch_add(1);
        const int owned = fd;
        refused.release();
        w->thread = std::thread([this, w, owned] {
            {
                // The inner scope destroys the Connection before the count drops and done is set.
                Connection c(owned, state_);
                c.run();
            }
            state_.activeConnections.fetch_sub(1);
            w->done.store(true);
        });
        workers_.push_back(std::move(worker));
    }
    // Waits for the remaining connections, whose threads still use state_ and this object.
    reap(true);
}

// state_ must be declared before acceptor_ in the class: members are initialized in declaration
// order, and the acceptor takes a reference to the state.
CommandService::CommandService(const CommandServiceConfig& config)
    : state_(std::make_unique<ServiceState>(config)),
      acceptor_(std::make_unique<Acceptor>(*state_)) {}

CommandService::~CommandService() { stop(); }

int CommandService::start(const std::string& bindHost, uint16_t port) {
    return acceptor_->start(bindHost, port);
}

void CommandService::stop() { acceptor_->stop(); }

std::string CommandService::loadError() const { return state_->loadError; }

void CommandService::setFaults(const CommandFaults& faults) { state_->setFaults(faults); }

CommandFaults CommandService::faults() const { return state_->faults(); }

void CommandService::setTalkBusy(bool busy) { state_->talkBusy.store(busy); }

void CommandService::endTalks() { state_->talkGeneration.fetch_add(1); }

uint32_t CommandService::activeConnections() const { return state_->activeConnections.load(); }

uint32_t CommandService::activeTalks() const { return state_->activeTalks.load(); }

}  // namespace devsim
