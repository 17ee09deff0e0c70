/*
 * Runs a small RTSP endpoint on one background thread and records what a client sends. The
 * constructor binds the loopback listener and starts Serve, which accepts a client and stays in
 * ServeConnection until that connection ends. There, each turn writes queued bytes, reads input,
 * cuts it into requests, stores them and sends the responder's answer. Test threads never touch
 * the client socket: they leave bytes or a close flag under m_mutex and wait on m_changed for new
 * requests or closed connections.
 */
#include "scripted_rtsp_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstring>

namespace live_test {
namespace {

constexpr int kPollMs = 20;
constexpr std::size_t kMaxRequestBytes = 64 * 1024;

std::string Lower(std::string text) {
    // tolower is undefined for negative values, so a char above 127 has to pass through unsigned
    // char first.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool WriteAll(int fd, const std::string& bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a
        // closed peer into an error return; otherwise SIGPIPE could end the whole test process.
        const ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n <= 0) return false;
        at += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

// Compares without regard to case and returns the first match, or "" when the header is absent.
// For "CSeq: 3", the wanted prefix "cseq:" is 5 long, the blank is skipped and "3" comes back.
std::string RtspRequest::Header(const std::string& name) const {
    const std::string wanted = Lower(name) + ":";
    std::size_t at = 0;
    while (at < head.size()) {
        std::size_t end = head.find("\r\n", at);
        if (end == std::string::npos) end = head.size();
        const std::string line = head.substr(at, end - at);
        if (Lower(line).rfind(wanted, 0) == 0) {
            std::size_t v = wanted.size();
            while (v < line.size() && line[v] == ' ') ++v;
            return line.substr(v);
        }
        // On the last line end equals head.size(), so this steps past the end and stops the loop.
        at = end + 2;
    }
    return "";
}

std::string RtspReply(const RtspRequest& request, int status, const std::string& headers,
                      const std::string& body) {
    // Each entry in headers must bring its own "\r\n", because the blank line that ends the head
    // is added directly after them.
    std::string reply = "RTSP/1.0 " + std::to_string(status) + (status == 200 ? " OK" : " Error") +
                        "\r\nCSeq: " + std::to_string(request.cseq) + "\r\n" + headers;
    if (!body.empty()) reply += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return reply + "\r\n" + body;
}

std::string Interleaved(uint8_t channel, const std::vector<uint8_t>& packet) {
    // The length goes out high byte first: a 300-byte packet gives 0x01, 0x2C.
    std::string out = {'$', static_cast<char>(channel), static_cast<char>(packet.size() >> 8),
                       static_cast<char>(packet.size() & 0xFF)};
    out.append(packet.begin(), packet.end());
    return out;
}

ScriptedRtspServer::ScriptedRtspServer(Responder responder) : m_responder(std::move(responder)) {
    m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // The zeroed sin_port lets the kernel choose a free port, and getsockname reads it back. If
    // any step fails, m_port stays 0.
    if (m_listener >= 0 && ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
        ::listen(m_listener, 4) == 0 &&
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
        m_port = ntohs(address.sin_port);
    }
    // Started last, since Serve uses the listener and the other members at once.
    m_thread = std::thread([this] { Serve(); });
}

ScriptedRtspServer::~ScriptedRtspServer() {
    // Both loops test m_stop between polls of kPollMs. The join comes before the close so that the
    // thread is no longer polling the listener when its descriptor goes away.
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    if (m_listener >= 0) ::close(m_listener);
}

std::string ScriptedRtspServer::Url(const std::string& path) const {
    return "rtsp://127.0.0.1:" + std::to_string(m_port) + "/" + path;
}

void ScriptedRtspServer::Serve() {
    while (!m_stop) {
        pollfd entry{m_listener, POLLIN, 0};
        if (::poll(&entry, 1, kPollMs) <= 0) continue;
        const int fd = ::accept(m_listener, nullptr, nullptr);
        if (fd < 0) continue;
        ServeConnection(fd);
        ::close(fd);
        std::lock_guard<std::mutex> guard(m_mutex);
        ++m_closedConnections;
        m_changed.notify_all();
    }
}

void ScriptedRtspServer::ServeConnection(int fd) {
    std::string input;
    char buffer[4096];
    while (!m_stop) {
        std::string outgoing;
        bool close = false;
        {
            // Bytes and close flag are taken under one lock, so a Push followed by CloseClient is
            // written before the connection ends. Either one, if made while no client is
            // connected, waits for the next connection.
            std::lock_guard<std::mutex> guard(m_mutex);
            outgoing.swap(m_outgoing);
            close = m_closeRequested;
            m_closeRequested = false;
        }
        if (!outgoing.empty() && !WriteAll(fd, outgoing)) return;
        if (close) return;
        pollfd entry{fd, POLLIN, 0};
        // A quiet socket returns to the top after 20 ms, which is how pushed bytes get out while
        // the client is silent.
        if (::poll(&entry, 1, kPollMs) <= 0) continue;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return;  // the client closed
        input.append(buffer, static_cast<std::size_t>(n));
        if (input.size() > kMaxRequestBytes) return;
        // One recv may hold several messages or part of one. Complete ones are consumed here and
        // the rest stays in input for the next recv.
        while (true) {
            // Interleaved data from the client (RTCP): skip it.
            if (!input.empty() && input[0] == '$') {
                if (input.size() < 4) break;
                // Bytes 0x01, 0x2C mean 300, so 304 bytes are dropped including the 4-byte prefix.
                const std::size_t length =
                    (static_cast<uint8_t>(input[2]) << 8) | static_cast<uint8_t>(input[3]);
                if (input.size() < 4 + length) break;
                input.erase(0, 4 + length);
                continue;
            }
            const std::size_t end = input.find("\r\n\r\n");
            if (end == std::string::npos) break;
            RtspRequest request;
            request.head = input.substr(0, end);
            input.erase(0, end + 4);
            const std::size_t space = request.head.find(' ');
            const std::size_t space2 = request.head.find(' ', space + 1);
            request.method = request.head.substr(0, space);
            if (space != std::string::npos && space2 != std::string::npos) {
                request.url = request.head.substr(space + 1, space2 - space - 1);
            }
            request.cseq = std::atoi(request.Header("CSeq").c_str());
            const std::size_t bodyLength =
                static_cast<std::size_t>(std::atoi(request.Header("Content-Length").c_str()));
            if (bodyLength > 0 && bodyLength <= input.size()) input.erase(0, bodyLength);
            {
                // Stored before the responder runs, so a CountMethod call inside the responder
                // already includes this request.
                std::lock_guard<std::mutex> guard(m_mutex);
                m_requests.push_back(request);
                m_changed.notify_all();
            }
            // Called without m_mutex, which is not recursive, so the responder may itself call
            // Push or CountMethod. Bytes it pushes are written after this reply, at the next turn
            // of the outer loop.
            const std::string reply = m_responder(request);
            if (!reply.empty() && !WriteAll(fd, reply)) return;
        }
    }
}

std::vector<RtspRequest> ScriptedRtspServer::Requests() {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_requests;
}

int ScriptedRtspServer::CountMethod(const std::string& method) {
    std::lock_guard<std::mutex> guard(m_mutex);
    int n = 0;
    for (const RtspRequest& request : m_requests) n += request.method == method;
    return n;
}

bool ScriptedRtspServer::WaitForRequests(const std::string& method, int count, int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate is tested before any waiting, so requests that arrived earlier count too.
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        int n = 0;
        for (const RtspRequest& request : m_requests)
            n += method.empty() || request.method == method;
        return n >= count;
    });
}

bool ScriptedRtspServer::WaitForClientClose(int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The count only grows, so once one connection has ended every later call returns true at
    // once.
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_closedConnections > 0; });
}

void ScriptedRtspServer::CloseClient() {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_closeRequested = true;
}

void ScriptedRtspServer::Push(const std::string& bytes) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_outgoing += bytes;
}

}  // namespace live_test
