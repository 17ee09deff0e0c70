/*
 * Plays the server side of an RTSP session from one background thread. Run waits for a client and
 * hands it to Serve, which gathers input and lets HandleInput cut complete frames and requests off
 * its front; each request goes to the responder and the answer out through SendAll. Test threads
 * never write to the socket: Send and CloseConnection leave bytes or a flag under mutex_ and
 * signal work_, so answers and queued bytes cannot mix. Recorded changes call Changed, which makes
 * WaitFor test its condition again.
 */
#include "support/scripted_rtsp_server.h"

#include <cctype>
#include <chrono>
#include <cstdlib>

#include "rtsp/rtsp_status.h"

namespace trelvik_test {
namespace {

constexpr size_t kReadChunk = 65536;

// The cast to unsigned char matters because std::tolower is undefined for negative values, which a
// plain char above 127 can have.
std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The request whose head is `head` (request line and header lines, without the blank line).
RtspRequest ParseHead(const std::string& head) {
    RtspRequest request;
    const size_t lineEnd = head.find("\r\n");
    const std::string first = head.substr(0, lineEnd);
    const size_t s1 = first.find(' ');
    const size_t s2 = first.rfind(' ');
    request.method = first.substr(0, s1);
    if (s1 != std::string::npos && s2 > s1) request.url = first.substr(s1 + 1, s2 - s1 - 1);
    // A head that is only a request line puts `at` at the end, so the header loop does not run.
    size_t at = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
    while (at < head.size()) {
        size_t end = head.find("\r\n", at);
        if (end == std::string::npos) end = head.size();
        const std::string line = head.substr(at, end - at);
        const size_t colon = line.find(':');
        if (colon != std::string::npos) {
            size_t value = colon + 1;
            while (value < line.size() && line[value] == ' ') ++value;
            // Names are stored in lower case because Header looks them up that way. A repeated
            // header keeps its last value, and a line without a colon is skipped.
            request.headers[Lower(line.substr(0, colon))] = line.substr(value);
        }
        at = end + 2;
    }
    const std::string cseq = request.Header("cseq");
    if (!cseq.empty()) request.cseq = std::atoi(cseq.c_str());
    return request;
}

}  // namespace

std::string RtspRequest::Header(const std::string& name) const {
    auto it = headers.find(Lower(name));
    return it == headers.end() ? "" : it->second;
}

std::string RtspReply(const RtspRequest& request, int status, const std::string& headers,
                      const std::string& body) {
    // `headers` goes in as it is, so each line in it must bring its own "\r\n". Content-Length is
    // added only for a body that is not empty.
    std::string reply = "RTSP/1.0 " + std::to_string(status) + " " + rtsp::RtspReasonPhrase(status) +
                        "\r\nCSeq: " + std::to_string(request.cseq) + "\r\n" + headers;
    if (!body.empty()) reply += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return reply + "\r\n" + body;
}

std::string InterleavedFrame(uint8_t channel, const std::vector<uint8_t>& packet) {
    // The length goes out high byte first: 300 bytes become 1 and 44 (1 * 256 + 44). Two bytes
    // hold at most 65535, so a packet must not be longer.
    std::string frame = {'$', static_cast<char>(channel), static_cast<char>(packet.size() >> 8),
                         static_cast<char>(packet.size() & 0xFF)};
    return frame.append(packet.begin(), packet.end());
}

ScriptedRtspServer::ScriptedRtspServer(Responder responder) : responder_(std::move(responder)) {
    listener_.reset(platform::OpenStreamSocket(0));
    // Every early return leaves port_ at 0 and starts no thread, which is how ok() reports the
    // failure.
    if (!listener_.valid() || !stop_.valid() || !work_.valid()) return;
    platform::SetReuseAddress(listener_.get());
    if (platform::BindIpv4(listener_.get(), platform::ParseIpv4("127.0.0.1"), 0) != 0 ||
        platform::ListenOn(listener_.get(), 4) != 0)
        return;
    int port = 0;
    if (!platform::LocalIpv4(listener_.get(), nullptr, &port)) return;
    platform::SetNonBlocking(listener_.get(), true);
    // The port is stored before the thread starts, and the thread starts last, so it finds the
    // other members ready.
    port_ = static_cast<uint16_t>(port);
    thread_ = std::thread([this] { Run(); });
}

ScriptedRtspServer::~ScriptedRtspServer() {
    // The flag is set before the signal, so a thread woken by stop_ already sees it. The thread is
    // not joinable when the constructor gave up early.
    stopping_ = true;
    stop_.Signal();
    if (thread_.joinable()) thread_.join();
}

std::string ScriptedRtspServer::Url(const std::string& path) const {
    return "rtsp://127.0.0.1:" + std::to_string(port_) + "/" + path;
}

void ScriptedRtspServer::Run() {
    while (!stopping_) {
        platform::PollEntry entries[2] = {{listener_.get(), false, false, false},
                                          {stop_.handle(), false, false, false}};
        if (platform::PollSockets(entries, 2, -1) < 0 || entries[1].readable) return;
        if (!entries[0].readable) continue;
        platform::UniqueSocket connection(platform::AcceptFrom(listener_.get(), nullptr, nullptr));
        // Serve returns only when this connection is over; until then another client waits in the
        // listen queue.
        if (connection.valid()) Serve(std::move(connection));
    }
}

void ScriptedRtspServer::Serve(platform::UniqueSocket connection) {
    platform::SetNonBlocking(connection.get(), true);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        connected_ = true;
    }
    std::string input;
    bool open = true;
    while (open && !stopping_) {
        platform::PollEntry entries[3] = {{connection.get(), false, false, false},
                                          {stop_.handle(), false, false, false},
                                          {work_.handle(), false, false, false}};
        if (platform::PollSockets(entries, 3, -1) < 0 || entries[1].readable) break;
        if (entries[2].readable) {
            // Drained before the queue is taken: a Signal arriving in between causes one more
            // wake-up with nothing to do, while draining afterwards could swallow the signal for
            // newly queued bytes.
            work_.Drain();
            std::string outgoing;
            bool close = false;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                // Taken out under the lock but sent without it, since SendAll locks mutex_ itself
                // to count bytes.
                outgoing.swap(outgoing_);
                close = closeQueued_;
                closeQueued_ = false;
            }
            if (!SendAll(connection.get(), outgoing)) break;
            // Checked after the send, so bytes queued before the close still reach the client.
            if (close) {
                platform::ShutdownSocket(connection.get());
                break;
            }
        }
        if (entries[0].readable) {
            char chunk[kReadChunk];
            const long n = platform::ReceiveBytes(connection.get(), chunk, sizeof chunk);
            // Nothing to read after all on the non-blocking socket; this is not the end of the
            // connection.
            if (n < 0 && platform::IsInProgress(platform::LastSocketError())) continue;
            if (n <= 0) break;  // the client closed, or an error
            input.append(chunk, static_cast<size_t>(n));
            // HandleInput has removed everything complete, so the size limit applies only to an
            // unfinished frame or request.
            open = HandleInput(connection.get(), &input) && input.size() <= kMaxPendingInput;
        }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    connected_ = false;
    // Leftovers are dropped so that the next client does not receive bytes or a close meant for
    // this one.
    outgoing_.clear();
    closeQueued_ = false;
    ++closedConnections_;
    Changed();
}

bool ScriptedRtspServer::HandleInput(platform::SocketHandle socket, std::string* input) {
    for (;;) {
        if (!input->empty() && (*input)[0] == '$') {
            // Four bytes are the frame's header: "$", channel and two length bytes. Returning true
            // keeps the partial frame until more input arrives.
            if (input->size() < 4) return true;
            const size_t length = size_t(uint8_t((*input)[2])) << 8 | uint8_t((*input)[3]);
            if (input->size() < 4 + length) return true;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                ++interleaved_[uint8_t((*input)[1])];
                Changed();
            }
            input->erase(0, 4 + length);
            continue;
        }
        const size_t end = input->find("\r\n\r\n");
        if (end == std::string::npos) return true;
        RtspRequest request = ParseHead(input->substr(0, end));
        // A missing Content-Length reads as an empty string, which strtoul turns into 0, so the
        // request ends at its blank line.
        const size_t bodyLength =
            std::strtoul(request.Header("content-length").c_str(), nullptr, 10);
        // Tested before the sum below, so a huge announced length cannot overflow it.
        if (bodyLength > kMaxPendingInput) return false;
        if (input->size() < end + 4 + bodyLength) return true;
        request.body = input->substr(end + 4, bodyLength);
        input->erase(0, end + 4 + bodyLength);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            requests_.push_back(request);
            Changed();
        }
        // The responder runs without mutex_ held, so it may call locking accessors such as
        // Requests(). An empty answer sends nothing and counts as success.
        if (!SendAll(socket, responder_(request))) return false;
    }
}

bool ScriptedRtspServer::SendAll(platform::SocketHandle socket, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        // May take only part of the bytes; `sent` marks where the next round goes on.
        const long n = platform::SendBytes(socket, bytes.data() + sent, bytes.size() - sent);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            std::lock_guard<std::mutex> lock(mutex_);
            bytesSent_ += static_cast<uint64_t>(n);
            Changed();
            continue;
        }
        if (n < 0 && !platform::IsInProgress(platform::LastSocketError())) return false;
        // The client's window is full: wait until it reads, or until destruction.
        platform::PollEntry entries[2] = {{socket, true, false, false},
                                          {stop_.handle(), false, false, false}};
        if (platform::PollSockets(entries, 2, -1) < 0 || entries[1].readable) return false;
    }
    return true;
}

bool ScriptedRtspServer::Send(const std::string& bytes) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!connected_) return false;
        outgoing_ += bytes;
    }
    // Signalled once the bytes are in the queue, so the woken thread finds them. True means
    // queued, not yet written.
    work_.Signal();
    return true;
}

void ScriptedRtspServer::CloseConnection() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!connected_) return;
        closeQueued_ = true;
    }
    work_.Signal();
}

std::vector<RtspRequest> ScriptedRtspServer::Requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

uint64_t ScriptedRtspServer::BytesSent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return bytesSent_;
}

int ScriptedRtspServer::CountMethod(const std::string& method) const {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    // The comparison is case-sensitive and adds 1 for each match.
    for (const RtspRequest& request : requests_) n += request.method == method;
    return n;
}

std::map<int, int> ScriptedRtspServer::InterleavedCounts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return interleaved_;
}

void ScriptedRtspServer::Changed() {
    // Waiters compare this number with the one they saw, so a change is noticed even if nobody was
    // waiting when the notification went out.
    ++generation_;
    changed_.notify_all();
}

bool ScriptedRtspServer::WaitFor(const std::function<bool()>& done, int timeoutMs) {
    // Fixed once, so a steady flow of changes does not extend the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // `done` reads the records through the locking accessors: it runs unlocked, and a change
        // while it runs moves the generation on, so it is not missed.
        const uint64_t seen = generation_;
        lock.unlock();
        const bool result = done();
        lock.lock();
        if (result) return true;
        // If the generation moved while `done` ran, this returns at once and `done` is tried
        // again; false means the deadline passed without a change.
        if (!changed_.wait_until(lock, deadline, [&] { return generation_ != seen; })) return false;
    }
}

bool ScriptedRtspServer::WaitForRequests(const std::string& method, int count, int timeoutMs) {
    return WaitFor(
        [&] {
            // Counts all requests since the server started, not only those arriving during the
            // wait.
            int n = 0;
            for (const RtspRequest& request : Requests())
                n += method.empty() || request.method == method;
            return n >= count;
        },
        timeoutMs);
}

bool ScriptedRtspServer::WaitForClientClose(int timeoutMs) {
    return WaitFor(
        [&] {
            std::lock_guard<std::mutex> lock(mutex_);
            // The count never goes back, so once one connection has ended, later calls succeed
            // immediately.
            return closedConnections_ > 0;
        },
        timeoutMs);
}

}  // namespace trelvik_test
