#include "support/scripted_peer.h"

#include <sys/socket.h>

#include <chrono>

#include "platform/socket_address.h"

namespace trelvik_test {

Script& Script::Expect(size_t bytes) {
    steps_.push_back({Kind::kExpect, bytes, {}});
    return *this;
}
Script& Script::ExpectUntil(std::string delimiter) {
    steps_.push_back({Kind::kExpectUntil, 0, std::move(delimiter)});
    return *this;
}
Script& Script::Send(std::string bytes) {
    steps_.push_back({Kind::kSend, 0, std::move(bytes)});
    return *this;
}
Script& Script::Delay(int ms) {
    steps_.push_back({Kind::kDelay, ms < 0 ? 0u : static_cast<size_t>(ms), {}});
    return *this;
}
Script& Script::Stall() {
    steps_.push_back({Kind::kStall, 0, {}});
    return *this;
}
Script& Script::ReadUntilClosed() {
    steps_.push_back({Kind::kReadUntilClosed, 0, {}});
    return *this;
}
Script& Script::Close() {
    steps_.push_back({Kind::kClose, 0, {}});
    return *this;
}
Script& Script::Reset() {
    steps_.push_back({Kind::kReset, 0, {}});
    return *this;
}

// Held by unique_ptr, so its address stays the same while connections_ grows; the playing thread
// works through a raw pointer to it.
struct ScriptedPeer::Connection {
    platform::UniqueSocket socket;
    ConnectionRecord record;  // guarded by ScriptedPeer::mutex_
    std::thread thread;
};

namespace {
constexpr int kReadChunk = 4096;
constexpr int kWaitForever = -1;  // reads and sends wait for data, the other side or stop
}  // namespace

ScriptedPeer::ScriptedPeer(Script script) : ScriptedPeer(std::vector<Script>{std::move(script)}) {}

ScriptedPeer::ScriptedPeer(std::vector<Script> scripts) : ScriptedPeer(std::move(scripts), false) {}

ScriptedPeer::ScriptedPeer(std::vector<Script> scripts, bool ipv6)
    : scripts_(std::move(scripts)), ipv6_(ipv6) {
    if (scripts_.empty()) scripts_.emplace_back();
    const platform::SocketAddress loopback = platform::SocketAddress::Loopback(ipv6);
    listener_.reset(platform::OpenStreamSocketFor(loopback));
    if (!listener_.valid() || !stop_.valid()) return;
    platform::SetReuseAddress(listener_.get());
    if (platform::BindTo(listener_.get(), loopback) != 0 ||
        platform::ListenOn(listener_.get(), 16) != 0)
        return;
    platform::SocketAddress bound;
    if (!platform::LocalAddressOf(listener_.get(), &bound)) return;
    platform::SetNonBlocking(listener_.get(), true);
    port_ = bound.port();
    acceptThread_ = std::thread([this] { AcceptLoop(); });
}

ScriptedPeer::~ScriptedPeer() {
    // The flag ends threads that are between steps, the event those that are waiting in a poll.
    stopping_ = true;
    stop_.Signal();
    if (acceptThread_.joinable()) acceptThread_.join();
    // No new connection can appear now; join each connection thread outside the lock.
    std::vector<std::thread> threads;
    {
        // Finish and ReadSome take mutex_, so joining while holding it would deadlock. Only the
        // thread handles are moved out here.
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& c : connections_) threads.push_back(std::move(c->thread));
    }
    for (auto& t : threads)
        if (t.joinable()) t.join();
}

const Script& ScriptedPeer::ScriptFor(size_t index) const {
    // With two scripts, connections 0, 1, 2 and 3 get scripts 0, 1, 1 and 1.
    return scripts_[index < scripts_.size() ? index : scripts_.size() - 1];
}

void ScriptedPeer::AcceptLoop() {
    for (;;) {
        platform::PollEntry entries[2] = {{listener_.get(), false, false, false},
                                          {stop_.handle(), false, false, false}};
        // The stop event is looked at before the listener, so a connection pending at destruction
        // is not accepted any more.
        if (platform::PollSockets(entries, 2, -1) < 0 || entries[1].readable) return;
        if (!entries[0].readable) continue;
        platform::UniqueSocket accepted(platform::AcceptFrom(listener_.get(), nullptr, nullptr));
        if (!accepted.valid()) continue;
        std::lock_guard<std::mutex> lock(mutex_);
        if (connections_.size() >= kMaxConnections) continue;  // closed by `accepted`
        platform::SetNonBlocking(accepted.get(), true);
        auto connection = std::make_unique<Connection>();
        connection->socket = std::move(accepted);
        Connection* raw = connection.get();
        // The size is read before push_back, so the first connection has index 0. The reference
        // stays valid because scripts_ does not change after construction and the threads are
        // joined before it goes away.
        const Script& script = ScriptFor(connections_.size());
        connections_.push_back(std::move(connection));
        raw->thread = std::thread([this, raw, &script] { Play(raw, script); });
        changed_.notify_all();
    }
}

// A true result does not promise new data, only that the connection is still usable; callers loop
// and test their own condition again.
bool ScriptedPeer::ReadSome(Connection* connection, int timeoutMs) {
    platform::PollEntry entries[2] = {{connection->socket.get(), false, false, false},
                                      {stop_.handle(), false, false, false}};
    int r = platform::PollSockets(entries, 2, timeoutMs);
    if (r < 0 || entries[1].readable) return false;
    if (r == 0 || !entries[0].readable) return true;  // time-out: nothing yet
    char chunk[kReadChunk];
    long n = platform::ReceiveBytes(connection->socket.get(), chunk, sizeof chunk);
    // The socket is non-blocking, so a receive that finds nothing counts as nothing yet, not as an
    // end.
    if (n < 0 && platform::IsInProgress(platform::LastSocketError())) return true;
    if (n <= 0) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    std::string& received = connection->record.received;
    // Bytes beyond the cap are still taken off the socket but dropped: with 10 bytes of room and
    // 4096 read, 10 are kept. The append never passes the cap, so this subtraction cannot wrap.
    size_t room = kMaxRecorded - received.size();
    received.append(chunk, static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room);
    changed_.notify_all();
    return true;
}

// Sends first and polls for room only when nothing was accepted. If 4 of 10 bytes go out, the next
// call offers the remaining 6 from offset 4.
bool ScriptedPeer::SendAll(Connection* connection, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        long n =
            platform::SendBytes(connection->socket.get(), bytes.data() + sent, bytes.size() - sent);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && !platform::IsInProgress(platform::LastSocketError())) return false;
        platform::PollEntry entries[2] = {{connection->socket.get(), true, false, false},
                                          {stop_.handle(), false, false, false}};
        if (platform::PollSockets(entries, 2, kWaitForever) < 0 || entries[1].readable)
            return false;
    }
    return true;
}

// Plays the steps until one sets stop or the list ends, and reaches Finish either way. The record
// is never shortened; consumed marks how far the steps have used it.
void ScriptedPeer::Play(Connection* connection, const Script& script) {
    size_t consumed = 0;  // bytes of the record that earlier Expect steps used up
    bool met = true;
    bool reset = false;
    auto recordSize = [&] {
        std::lock_guard<std::mutex> lock(mutex_);
        return connection->record.received.size();
    };
    auto findDelimiter = [&](const std::string& delimiter) {
        std::lock_guard<std::mutex> lock(mutex_);
        return connection->record.received.find(delimiter, consumed);
    };
    for (const Script::Step& step : script.steps()) {
        if (stopping_) break;
        bool stop = false;
        switch (step.kind) {
            case Script::Kind::kExpect:
                // Counts bytes already recorded: with 7 received and 3 consumed, a step for 2
                // needs 5 in total and reads nothing.
                while (recordSize() < consumed + step.count) {
                    if (!ReadSome(connection, kWaitForever)) {
                        met = false;
                        stop = true;
                        break;
                    }
                }
                consumed += step.count;
                break;
            case Script::Kind::kExpectUntil: {
                size_t at;
                // Each round searches the whole record from consumed again, so a delimiter split
                // across two reads is still found.
                while ((at = findDelimiter(step.bytes)) == std::string::npos) {
                    if (!ReadSome(connection, kWaitForever)) {
                        met = false;
                        stop = true;
                        break;
                    }
                }
                // Moves past the delimiter: found at 6 with length 1, the next step starts at 7.
                if (!stop) consumed = at + step.bytes.size();
                break;
            }
            case Script::Kind::kSend:
                stop = !SendAll(connection, step.bytes);
                break;
            case Script::Kind::kDelay: {
                platform::PollEntry wake{stop_.handle(), false, false, false};
                int ms = static_cast<int>(step.count);
                // Zero means the full delay passed; a wake by stop_ or a poll error ends the
                // script.
                stop = platform::PollSockets(&wake, 1, ms) != 0;
                break;
            }
            case Script::Kind::kStall: {
                platform::PollEntry wake{stop_.handle(), false, false, false};
                platform::PollSockets(&wake, 1, kWaitForever);
                stop = true;
                break;
            }
            case Script::Kind::kReadUntilClosed:
                // The other side closing is the expected outcome here, so met stays true and stop
                // is not set.
                while (ReadSome(connection, kWaitForever)) {
                }
                break;
            case Script::Kind::kClose:
                // Only leaves the loop; the socket is closed in Finish, and later steps are not
                // played.
                stop = true;
                break;
            case Script::Kind::kReset:
                reset = true;
                stop = true;
                break;
        }
        if (stop) break;
    }
    {
        // Stored before Finish marks the connection finished, so a test woken by WaitForFinished
        // reads the final value.
        std::lock_guard<std::mutex> lock(mutex_);
        connection->record.expectationsMet = met;
    }
    Finish(connection, reset);
}

void ScriptedPeer::Finish(Connection* connection, bool reset) {
    if (reset) {
        // Linger on with a zero time: close sends a reset instead of a FIN.
        linger abortive{1, 0};
        ::setsockopt(connection->socket.get(), SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    }
    // Closing comes before the finished mark: once a waiter sees the count, the FIN or reset has
    // been issued.
    connection->socket.reset();
    std::lock_guard<std::mutex> lock(mutex_);
    connection->record.finished = true;
    ++finishedCount_;
    changed_.notify_all();
}

bool ScriptedPeer::WaitForConnections(size_t n, int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Returns the condition's last value, so a count already reached succeeds without waiting.
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return connections_.size() >= n; });
}

bool ScriptedPeer::WaitForFinished(size_t n, int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return finishedCount_ >= n; });
}

size_t ScriptedPeer::ConnectionCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return connections_.size();
}

ConnectionRecord ScriptedPeer::Record(size_t i) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Copied under the lock, because the connection's thread may still be appending to the record.
    return i < connections_.size() ? connections_[i]->record : ConnectionRecord{};
}

}  // namespace trelvik_test
