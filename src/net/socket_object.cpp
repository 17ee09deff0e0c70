#include "net/socket_object.h"

#include <algorithm>
#include <cerrno>
#include <climits>

#include "platform/clock.h"
#include "platform/settings.h"

namespace rtsp_access {
namespace {

// Waits take int32 milliseconds; a negative one is an error, as it would be for select.
int32_t WaitOn(platform::SocketHandle socket, platform::WaitFor what, int32_t ms) {
    if (socket == platform::kInvalidSocket || ms < 0) return -1;
    return platform::WaitSocket(socket, what, ms);
}

int32_t ClampMs(uint32_t ms) { return ms > INT32_MAX ? INT32_MAX : static_cast<int32_t>(ms); }

}  // namespace

bool EnsureWinsockStarted() { return platform::EnsureSocketsStarted(); }

CSocketObject::CSocketObject() { (void)EnsureWinsockStarted(); }

CSocketObject::~CSocketObject() { Close(); }

bool CSocketObject::Create(const char* protocol) {
    int number = 0;
    if (protocol != nullptr && protocol[0] != '\0') {
        number = platform::ProtocolByName(protocol);
        if (number < 0) return false;
    }
    platform::SocketHandle fresh = platform::OpenStreamSocket(number);
    std::lock_guard<std::mutex> lock(lifecycleMutex_);
    platform::SocketHandle old = socket_.exchange(fresh);
    if (old != platform::kInvalidSocket) platform::CloseSocket(old);
    return fresh != platform::kInvalidSocket;
}

bool CSocketObject::SetNonBlocking(bool on) {
    platform::SocketHandle s = socket_.load();
    return s != platform::kInvalidSocket && platform::SetNonBlocking(s, on);
}

int32_t CSocketObject::Connect(const std::string& host, int32_t port, uint32_t ms) {
    connectError_ = EINVAL;
    if (host.empty() || port <= 0 || port > 65535) return -1;
    // A name that is not dotted IPv4 text is not resolved: the connect fails.
    uint32_t address = platform::ParseIpv4(host.c_str());
    if (address == platform::kInvalidAddress || host.find('\0') != std::string::npos) return -1;
    return ConnectBounded(platform::SocketAddress::FromIpv4(address, static_cast<uint16_t>(port)),
                          host, ms);
}

int32_t CSocketObject::Connect(const platform::SocketAddress& address, uint32_t ms) {
    connectError_ = EINVAL;
    if (address.empty() || address.port() == 0) return -1;
    platform::SocketHandle fresh = platform::OpenStreamSocketFor(address);
    {
        std::lock_guard<std::mutex> lock(lifecycleMutex_);
        platform::SocketHandle old = socket_.exchange(fresh);
        if (old != platform::kInvalidSocket) platform::CloseSocket(old);
    }
    return ConnectBounded(address, address.hostText(), ms);
}

int32_t CSocketObject::ConnectBounded(const platform::SocketAddress& address,
                                      const std::string& host, uint32_t ms) {
    connectError_ = EINVAL;
    platform::SocketHandle s = socket_.load();
    if (s == platform::kInvalidSocket) return -1;
    if (ms != 0) SetNonBlocking(true);
    timeoutMs_ = ms;

    if (platform::ConnectTo(s, address) != 0) {
        connectError_ = platform::LastSocketError();
        if (!platform::IsInProgress(connectError_)) return -1;
        connectError_ = ETIMEDOUT;
        if (platform::WaitSocket(s, platform::WaitFor::kWrite, ClampMs(ms)) <= 0) return -1;
        const int pending = platform::PendingError(s);
        if (pending != 0) {
            connectError_ = pending > 0 ? pending : EIO;
            return -1;
        }
    }
    connectError_ = 0;

    closed_ = false;
    remoteHost_ = host;
    remotePort_ = address.port();
    GetLocalAddress(s, &localAddress_, &localPort_);
    if (ms != 0) SetNonBlocking(false);
    return 0;
}

int32_t CSocketObject::Close() {
    std::lock_guard<std::mutex> lock(lifecycleMutex_);
    platform::SocketHandle s = socket_.exchange(platform::kInvalidSocket);
    int32_t result = s == platform::kInvalidSocket ? -1 : platform::CloseSocket(s);
    closed_ = true;
    return result;
}

void CSocketObject::Shutdown() {
    std::lock_guard<std::mutex> lock(lifecycleMutex_);
    platform::ShutdownSocket(socket_.load());
}

int32_t CSocketObject::Send(const void* data, int32_t length) {
    lastSendError_ = 0;
    platform::SocketHandle s = socket_.load();
    if (closed_ || s == platform::kInvalidSocket) return -1;
    if (length < 0 || (data == nullptr && length > 0)) return -1;
    if (length == 0) return static_cast<int32_t>(platform::SendBytes(s, data, 0));
    const auto* bytes = static_cast<const uint8_t*>(data);
    const uint32_t start = platform::TickCount();
    const uint32_t budget = ExactReadBudgetMs(length);
    const uint32_t perWait = waitTimeoutMs();
    int32_t sent = 0;
    while (sent < length) {
        // Straight out while the system takes it; a wait only when it takes nothing now.
        const long r = platform::SendAvailable(s, bytes + sent, static_cast<size_t>(length - sent));
        if (r > 0) {
            sent += static_cast<int32_t>(r);
            continue;
        }
        const int error = r < 0 ? platform::LastSocketError() : 0;
        if (r < 0 && !platform::IsWouldBlock(error)) {
            lastSendError_ = error;
            break;
        }
        const uint32_t spent = platform::TicksSince(start);
        if (spent >= budget) {
            lastSendError_ = ETIMEDOUT;  // a peer that takes less than the floor rate
            break;
        }
        const uint32_t wait = std::min(perWait, budget - spent);
        const int32_t ready = WaitOn(s, platform::WaitFor::kWrite, ClampMs(wait));
        if (ready < 0) {
            lastSendError_ = platform::LastSocketError();
            break;
        }
        if (ready == 0 && wait == perWait) {
            lastSendError_ = ETIMEDOUT;  // a whole wait without room for one byte
            break;
        }
    }
    return sent > 0 ? sent : -1;
}

int32_t CSocketObject::Receive(void* buffer, int32_t capacity) {
    lastReceiveError_ = 0;
    platform::SocketHandle s = socket_.load();
    if (closed_ || s == platform::kInvalidSocket) return -1;
    if (capacity < 0 || (buffer == nullptr && capacity > 0)) return -1;
    long r = platform::ReceiveBytes(s, buffer, static_cast<size_t>(capacity));
    if (r < 0) lastReceiveError_ = platform::LastSocketError();
    return static_cast<int32_t>(r);
}

uint32_t CSocketObject::ExactReadBudgetMs(int32_t n) const {
    const uint64_t forBytes =
        n <= 0 ? 0 : uint64_t{static_cast<uint32_t>(n)} * 1000 / kExactReadFloorBytesPerSecond;
    const uint64_t total = uint64_t{waitTimeoutMs()} + forBytes;
    return total > INT32_MAX ? INT32_MAX : static_cast<uint32_t>(total);
}

int32_t CSocketObject::ReceiveExactly(void* buffer, int32_t n) {
    if (n < 0 || (buffer == nullptr && n > 0)) return -1;
    if (n == 0) return 0;
    auto* bytes = static_cast<uint8_t*>(buffer);
    const uint32_t start = platform::TickCount();
    const uint32_t budget = ExactReadBudgetMs(n);
    int32_t received = 0;
    while (received < n) {
        const uint32_t spent = platform::TicksSince(start);
        if (spent >= budget) return 0;  // a peer slower than the floor rate: a time-out
        const uint32_t wait = std::min(waitTimeoutMs(), budget - spent);
        long count = 0;
        platform::SocketHandle s = socket_.load();
        const int32_t ready = WaitOn(s, platform::WaitFor::kRead, ClampMs(wait));
        if (ready == 0 && wait < waitTimeoutMs()) continue;  // the budget ran out, not the wait
        if (ready == 1)
            count = platform::ReceiveBytes(s, bytes + received, static_cast<size_t>(n - received));
        if (count <= 0) return platform::IsTimedOut(platform::LastSocketError()) ? 0 : -1;
        received += static_cast<int32_t>(count);
    }
    return received;
}

int32_t CSocketObject::WaitReadable(int32_t ms) {
    return WaitOn(socket_.load(), platform::WaitFor::kRead, ms);
}

int32_t CSocketObject::WaitWritable() {
    const int32_t setting = platform::GlobalSettings().waitTime.load();
    return WaitOn(socket_.load(), platform::WaitFor::kWrite,
                  setting > 0 ? setting : platform::kDefaultWaitTime);
}

bool CSocketObject::GetLocalAddress(platform::SocketHandle socket, std::string* text,
                                    int32_t* port) {
    platform::SocketAddress local;
    if (socket == platform::kInvalidSocket || !platform::LocalAddressOf(socket, &local)) {
        if (text != nullptr) text->clear();
        return false;
    }
    if (text != nullptr) *text = local.hostText();
    if (port != nullptr) *port = local.port();
    return true;
}

}  // namespace rtsp_access
