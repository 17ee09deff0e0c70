/*
 * Supplies the command tests with a device end, a log recorder and byte-level helpers. A test
 * starts a simulated service or a scripted one-connection server on loopback, builds its login
 * from the port, and frames scripted replies through Message and Header. LogLines gathers what the
 * library logs meanwhile, under a mutex because lines may arrive from other threads.
 */
#include "command_fixture.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace command_test {

LogLines::LogLines() { NET_SetLogCallback(&LogLines::Sink, NET_LOG_DEBUG, this); }

// Unhooks the sink, which holds a pointer to this object, before the members go.
LogLines::~LogLines() { NET_SetLogCallback(nullptr, NET_LOG_ERROR, nullptr); }

void NET_CALL LogLines::Sink(int32_t, const char* line, void* user) {
    auto* self = static_cast<LogLines*>(user);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->lines_.emplace_back(line);
}

int LogLines::Count(const std::string& text) const {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    // Adds 0 or 1 per line, so a line holding the text twice counts once.
    for (const std::string& line : lines_) n += line.find(text) != std::string::npos;
    return n;
}

std::vector<std::string> LogLines::All() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

DeviceLoginInfo LoginFor(int port) {
    DeviceLoginInfo login;
    std::memset(&login, 0, sizeof login);
    std::strcpy(login.host, "127.0.0.1");
    login.port = port;
    return login;
}

SimulatedDevice::SimulatedDevice(const devsim::CommandServiceConfig& config)
    : service_(std::make_unique<devsim::CommandService>(config)) {
    // Port 0 lets the system choose a free one, and start returns the choice.
    port_ = service_->start("127.0.0.1", 0);
    login_ = LoginFor(port_);
}

VanishingDevice::VanishingDevice(size_t requestBytes, std::string reply)
    : listener_(platform::OpenStreamSocket(0)) {
    std::string text;
    if (platform::BindIpv4(listener_.get(), platform::ParseIpv4("127.0.0.1"), 0) != 0 ||
        platform::ListenOn(listener_.get(), 4) != 0 ||
        !platform::LocalIpv4(listener_.get(), &text, &port_))
        return;
    // Listening begins before the thread does, so a client can connect once the constructor
    // returns. The reply is captured by value because the argument is gone by the time Serve sends
    // it.
    thread_ = std::thread([this, requestBytes, reply] { Serve(requestBytes, reply); });
}

VanishingDevice::~VanishingDevice() {
    if (thread_.joinable()) thread_.join();
}

void VanishingDevice::Serve(size_t requestBytes, const std::string& reply) {
    // Bounded, so a test that never connects still ends.
    if (platform::WaitSocket(listener_.get(), platform::WaitFor::kRead, 5000) != 1) return;
    platform::UniqueSocket c(platform::AcceptFrom(listener_.get(), nullptr, nullptr));
    std::vector<uint8_t> request(requestBytes);
    for (int i = 0; i < 2; ++i) {
        size_t got = 0;
        // TCP may deliver a request in pieces, so reading goes on until requestBytes have arrived.
        // Both requests must have that size.
        while (got < requestBytes) {
            const long n =
                platform::ReceiveBytes(c.get(), request.data() + got, requestBytes - got);
            if (n <= 0) return;
            got += static_cast<size_t>(n);
        }
        if (i == 0) platform::SendBytes(c.get(), reply.data(), reply.size());
    }
    // The accepted socket closes only when the function returns, so the port already refuses by
    // the time the client sees the connection drop.
    listener_.reset();
}

std::string Message(uint32_t code, const Bytes& payload) {
    return Header(code, static_cast<uint32_t>(payload.size())) + AsText(payload);
}

// The length is taken as given, so a header can announce a payload that never follows.
std::string Header(uint32_t code, uint32_t length) {
    uint8_t h[rtsp_access::kCommandHeaderSize];
    rtsp_access::encodeCommandHeader({length, code}, h);
    return std::string(reinterpret_cast<const char*>(h), sizeof h);
}

std::string AsText(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }
Bytes AsBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes Pattern(size_t n, uint8_t first) {
    Bytes b(n);
    // Wraps past 255: Pattern(3, 254) gives 254, 255, 0.
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(first + i);
    return b;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

void PutLe32(Bytes& b, size_t offset, uint32_t value) { rtsp_access::putLe32(&b[offset], value); }
uint32_t GetLe32(const Bytes& b, size_t offset) { return rtsp_access::getLe32(&b[offset]); }

uint32_t Fnv1a(const uint8_t* data, size_t n) {
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < n; ++i) h = (h ^ data[i]) * 16777619u;
    return h;
}

ScratchDir::ScratchDir() {
    char pattern[] = "/tmp/trelvik_command_XXXXXX";
    const char* made = mkdtemp(pattern);
    // Falls back to the shared /tmp if no folder could be made, which is why the destructor skips
    // that path.
    path_ = made != nullptr ? made : "/tmp";
}

ScratchDir::~ScratchDir() {
    std::error_code ignored;
    if (path_ != "/tmp") std::filesystem::remove_all(path_, ignored);
}

bool FileExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace command_test
