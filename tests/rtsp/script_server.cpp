/*
 * Plays the server side of an RTSP exchange from one background thread that accepts a connection,
 * splits its byte stream into requests and interleaved frames, and writes back whatever the
 * responder returns. The receive buffer belongs to that thread, while the current socket, the
 * recorded requests and the frame counts are shared with test threads under one mutex. Arrivals
 * and the end of a connection signal a condition variable, which lets a test block until its
 * condition holds. Shutdown sets the stop flag, shuts the socket down, then joins.
 */
#include "script_server.h"

#include <cctype>

namespace rtsp_test {

ScriptServer::ScriptServer(Responder responder) : responder_(std::move(responder)) {
    listener_.reset(platform::OpenStreamSocket(platform::ProtocolByName("tcp")));
    platform::SetReuseAddress(listener_.get());
    // Port 0 lets the system pick a free port, so the real number has to be read back from the
    // bound socket below.
    platform::BindIpv4(listener_.get(), platform::ParseIpv4("127.0.0.1"), 0);
    platform::ListenOn(listener_.get(), 4);
    int port = 0;
    platform::LocalIpv4(listener_.get(), nullptr, &port);
    port_ = static_cast<uint16_t>(port);
    // Started last, because run() uses the listener at once.
    thread_ = std::thread([this] { run(); });
}

ScriptServer::~ScriptServer() {
    stop_ = true;
    closeConnection();
    thread_.join();
}

void ScriptServer::run() {
    while (!stop_) {
        if (platform::WaitSocket(listener_.get(), platform::WaitFor::kRead, 50) != 1) continue;
        platform::UniqueSocket connection(platform::AcceptFrom(listener_.get(), nullptr, nullptr));
        if (connection.valid()) serve(std::move(connection));
    }
}

void ScriptServer::serve(platform::UniqueSocket connection) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        current_ = connection.get();
    }
    std::string buffer;
    char chunk[65536];
    while (!stop_) {
        int ready = platform::WaitSocket(connection.get(), platform::WaitFor::kRead, 50);
        // A timeout only leads back to the stop_ check, so an idle connection notices a stop
        // within about 50 ms.
        if (ready == 0) continue;
        long n = ready < 0 ? -1 : platform::ReceiveBytes(connection.get(), chunk, sizeof chunk);
        if (n <= 0) break;
        buffer.append(chunk, static_cast<size_t>(n));
        for (;;) {
            if (!buffer.empty() && buffer[0] == '$') {
                if (buffer.size() < 4) break;
                // The length is big-endian: bytes 0x01 0x02 give 258, so 262 bytes with the header
                // must be buffered before the frame is counted and removed.
                size_t length = size_t(uint8_t(buffer[2])) << 8 | uint8_t(buffer[3]);
                if (buffer.size() < 4 + length) break;
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    ++interleaved_[uint8_t(buffer[1])];
                }
                changed_.notify_all();
                buffer.erase(0, 4 + length);
                continue;
            }
            size_t end = buffer.find("\r\n\r\n");
            if (end == std::string::npos) break;
            std::string head = buffer.substr(0, end);
            ServerRequest request;
            size_t lineEnd = head.find("\r\n");
            std::string first = head.substr(0, lineEnd);
            // The URL lies between the first and last space; with a single space both positions
            // are equal and the URL stays empty.
            size_t s1 = first.find(' '), s2 = first.rfind(' ');
            request.method = first.substr(0, s1);
            if (s1 != std::string::npos && s2 > s1) request.url = first.substr(s1 + 1, s2 - s1 - 1);
            size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
            while (pos < head.size()) {
                size_t e = head.find("\r\n", pos);
                if (e == std::string::npos) e = head.size();
                std::string line = head.substr(pos, e - pos);
                size_t colon = line.find(':');
                if (colon != std::string::npos) {
                    std::string name = line.substr(0, colon);
                    for (char& c : name) c = static_cast<char>(std::tolower(uint8_t(c)));
                    size_t v = colon + 1;
                    while (v < line.size() && line[v] == ' ') ++v;
                    request.headers[name] = line.substr(v);
                }
                pos = e + 2;
            }
            size_t body = 0;
            if (!request.header("content-length").empty())
                body = std::stoul(request.header("content-length"));
            // Nothing has been erased yet, so a request whose body is still incomplete is parsed
            // again from its start after the next receive.
            if (buffer.size() < end + 4 + body) break;
            buffer.erase(0, end + 4 + body);
            if (!request.header("cseq").empty()) request.cseq = std::stoi(request.header("cseq"));
            {
                std::lock_guard<std::mutex> lock(mutex_);
                requests_.push_back(request);
            }
            // Called without the mutex, so the responder may itself call send() or requests(). The
            // request is already recorded by the time its answer goes out.
            std::string answer = responder_(request);
            if (!answer.empty()) send(answer);
            changed_.notify_all();
        }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // Cleared while `connection` still owns the socket, so other threads cannot pick up a handle
    // that has been released.
    current_ = platform::kInvalidSocket;
    changed_.notify_all();
}

// Holds the mutex until all bytes are written, so an answer and a frame sent from different
// threads cannot mix.
bool ScriptServer::send(const std::string& bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (current_ == platform::kInvalidSocket) return false;
    size_t sent = 0;
    while (sent < bytes.size()) {
        long n = platform::SendBytes(current_, bytes.data() + sent, bytes.size() - sent);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

void ScriptServer::closeConnection() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only shuts the socket down; serve() then sees the end of the stream and releases it on its
    // own thread.
    if (current_ != platform::kInvalidSocket) platform::ShutdownSocket(current_);
}

std::vector<ServerRequest> ScriptServer::requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

std::map<int, int> ScriptServer::interleavedCounts() {
    std::lock_guard<std::mutex> lock(mutex_);
    return interleaved_;
}

bool ScriptServer::waitFor(const std::function<bool()>& done, int ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(ms), [&] {
        // Unlocked around `done` because it may call requests() or interleavedCounts(), which take
        // this same non-recursive mutex.
        lock.unlock();
        bool result = done();
        lock.lock();
        return result;
    });
}

std::string Answer(const ServerRequest& request, const std::string& status,
                   const std::string& headers, const std::string& body) {
    // `headers` is inserted as is, so each line in it must bring its own CRLF.
    std::string text =
        "RTSP/1.0 " + status + "\r\nCSeq: " + std::to_string(request.cseq) + "\r\n" + headers;
    if (!body.empty()) text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return text + "\r\n" + body;
}

std::string InterleavedFrame(uint8_t channel, const std::vector<uint8_t>& payload) {
    // The size goes out as two bytes, high first: 300 becomes 0x01 0x2C. Payloads must therefore
    // stay within 65535 bytes.
    std::string f = {'$', static_cast<char>(channel), static_cast<char>(payload.size() >> 8),
                     static_cast<char>(payload.size() & 0xFF)};
    return f + std::string(payload.begin(), payload.end());
}

}  // namespace rtsp_test
