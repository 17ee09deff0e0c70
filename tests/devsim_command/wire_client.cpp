#include "wire_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>

namespace devsim_test {

using Clock = std::chrono::steady_clock;

WireClient::~WireClient() { close(); }

// Closes the socket of an earlier connection first, so a client can be reused. After a failed
// connect the descriptor stays in fd_ until the next close or the destructor.
bool WireClient::connect(int port) {
    close();
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    if (fd_ < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
}

void WireClient::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool WireClient::sendRaw(const void* data, size_t n) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    while (n > 0) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return; otherwise SIGPIPE
        // would end the test process.
        const ssize_t r = ::send(fd_, p, n, MSG_NOSIGNAL);
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

bool WireClient::send(uint32_t code, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> m(rtsp_access::kCommandHeaderSize + payload.size());
    rtsp_access::encodeCommandHeader({static_cast<uint32_t>(payload.size()), code}, m.data());
    std::copy(payload.begin(), payload.end(), m.begin() + rtsp_access::kCommandHeaderSize);
    return sendRaw(m.data(), m.size());
}

// One deadline covers the whole read, so a peer that sends byte by byte cannot stretch it. On
// failure, out already has size n but may be only partly filled.
bool WireClient::readBytes(std::vector<uint8_t>& out, size_t n, int timeoutMs) {
    out.resize(n);
    size_t got = 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (got < n) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{fd_, POLLIN, 0};
        // A time-out or an interrupted poll goes back to the deadline check, which decides whether
        // to give up.
        if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        const ssize_t r = recv(fd_, out.data() + got, n - got, 0);
        if (r <= 0) {
            lastEnd_ = r == 0 ? 0 : errno;
            return false;
        }
        got += static_cast<size_t>(r);
    }
    return true;
}

bool WireClient::readHeader(rtsp_access::CommandHeader& h, int timeoutMs) {
    std::vector<uint8_t> b;
    if (!readBytes(b, rtsp_access::kCommandHeaderSize, timeoutMs)) return false;
    return rtsp_access::decodeCommandHeader(b.data(), b.size(), h);
}

bool WireClient::readMessage(Message& m, int timeoutMs, size_t maxPayload) {
    rtsp_access::CommandHeader h;
    if (!readHeader(h, timeoutMs)) return false;
    m.code = h.command;
    m.length = h.length;
    // Code and length are already stored, so the caller can inspect them, but the payload is still
    // unread on the socket.
    if (h.length > maxPayload) return false;
    // The payload gets a time-out of its own, so a whole message may take up to twice timeoutMs.
    return readBytes(m.payload, h.length, timeoutMs);
}

bool WireClient::quietFor(int ms) {
    pollfd p{fd_, POLLIN, 0};
    // poll also wakes for a FIN or a socket error, so 0 means neither data nor an end has come.
    return poll(&p, 1, ms) == 0;
}

int WireClient::waitEnd(int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    uint8_t sink[65536];
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return -1;
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        const ssize_t r = recv(fd_, sink, sizeof(sink), 0);
        if (r == 0) return 0;
        if (r < 0) return errno;
    }
}

RunningService startService(const devsim::CommandServiceConfig& config) {
    RunningService s;
    s.service = std::make_unique<devsim::CommandService>(config);
    s.port = s.service->start("127.0.0.1", 0);
    return s;
}

std::vector<uint8_t> readClip(const std::string& name) {
    std::ifstream in(std::string(TRELVIK_CLIP_DIR) + "/" + name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::vector<uint8_t> le32s(std::initializer_list<uint32_t> values) {
    std::vector<uint8_t> out(values.size() * 4);
    size_t i = 0;
    for (uint32_t v : values) rtsp_access::putLe32(out.data() + 4 * i++, v);
    return out;
}

// An offset past the end gives a marker value, so a short payload fails the comparison instead of
// being read out of bounds. In an 8-byte buffer, offset 4 is the last valid one.
uint32_t le32(const std::vector<uint8_t>& b, size_t offset) {
    return offset + 4 <= b.size() ? rtsp_access::getLe32(b.data() + offset) : 0xDEADBEEF;
}

uint16_t le16(const std::vector<uint8_t>& b, size_t offset) {
    return offset + 2 <= b.size() ? rtsp_access::getLe16(b.data() + offset) : 0xDEAD;
}

}  // namespace devsim_test
