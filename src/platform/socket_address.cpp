#include "platform/socket_address.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace platform {
namespace {

static_assert(sizeof(sockaddr_storage) <= SocketAddress::kCapacity, "sockaddr_storage fits");

const sockaddr* Raw(const SocketAddress& a) { return static_cast<const sockaddr*>(a.data()); }

}  // namespace

SocketAddress SocketAddress::FromText(const std::string& text, uint16_t port) {
    SocketAddress out;
    in_addr v4{};
    in6_addr v6{};
    if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) {
        return FromIpv4(v4.s_addr, port);
    }
    if (::inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
        auto* a = static_cast<sockaddr_in6*>(out.data());
        a->sin6_family = AF_INET6;
        a->sin6_addr = v6;
        a->sin6_port = htons(port);
        out.length_ = sizeof(sockaddr_in6);
    }
    return out;
}

SocketAddress SocketAddress::FromIpv4(uint32_t addressNetworkOrder, uint16_t port) {
    SocketAddress out;
    auto* a = static_cast<sockaddr_in*>(out.data());
    a->sin_family = AF_INET;
    a->sin_addr.s_addr = addressNetworkOrder;
    a->sin_port = htons(port);
    out.length_ = sizeof(sockaddr_in);
    return out;
}

SocketAddress SocketAddress::Any(bool ipv6, uint16_t port) {
    return FromText(ipv6 ? "::" : "0.0.0.0", port);
}

SocketAddress SocketAddress::Loopback(bool ipv6, uint16_t port) {
    return FromText(ipv6 ? "::1" : "127.0.0.1", port);
}

bool SocketAddress::isIpv6() const { return length_ != 0 && Raw(*this)->sa_family == AF_INET6; }

uint16_t SocketAddress::port() const {
    if (length_ == 0) return 0;
    if (isIpv6()) return ntohs(static_cast<const sockaddr_in6*>(data())->sin6_port);
    return ntohs(static_cast<const sockaddr_in*>(data())->sin_port);
}

void SocketAddress::setPort(uint16_t port) {
    if (length_ == 0) return;
    if (isIpv6())
        static_cast<sockaddr_in6*>(data())->sin6_port = htons(port);
    else
        static_cast<sockaddr_in*>(data())->sin_port = htons(port);
}

std::string SocketAddress::hostText() const {
    char text[INET6_ADDRSTRLEN] = {};
    if (length_ == 0) return "";
    if (isIpv6())
        ::inet_ntop(AF_INET6, &static_cast<const sockaddr_in6*>(data())->sin6_addr, text,
                    sizeof text);
    else
        ::inet_ntop(AF_INET, &static_cast<const sockaddr_in*>(data())->sin_addr, text, sizeof text);
    return text;
}

std::string SocketAddress::text() const {
    if (length_ == 0) return "";
    const std::string host = isIpv6() ? "[" + hostText() + "]" : hostText();
    return host + ":" + std::to_string(port());
}

bool SocketAddress::sameHost(const SocketAddress& other) const {
    if (empty() || other.empty()) return false;
    // Compare as IPv6, an IPv4 address in its mapped form.
    auto mapped = [](const SocketAddress& a) {
        in6_addr out{};
        if (a.isIpv6()) return static_cast<const sockaddr_in6*>(a.data())->sin6_addr;
        out.s6_addr[10] = 0xFF;
        out.s6_addr[11] = 0xFF;
        std::memcpy(&out.s6_addr[12], &static_cast<const sockaddr_in*>(a.data())->sin_addr, 4);
        return out;
    };
    const in6_addr a = mapped(*this);
    const in6_addr b = mapped(other);
    return std::memcmp(&a, &b, sizeof a) == 0;
}

int LookUpHost(const std::string& host, uint16_t port, std::vector<SocketAddress>* out) {
    out->clear();
    SocketAddress numeric = SocketAddress::FromText(host, port);
    if (!numeric.empty()) {
        out->push_back(numeric);
        return 0;
    }
    if (host.empty()) return EADDRNOTAVAIL;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* found = nullptr;
    const int r = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (r != 0 || found == nullptr) {
        if (found != nullptr) ::freeaddrinfo(found);
        return r == EAI_AGAIN || r == EAI_FAIL || r == EAI_MEMORY || r == EAI_SYSTEM
                   ? EAGAIN
                   : EADDRNOTAVAIL;
    }
    for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
        if ((a->ai_family != AF_INET && a->ai_family != AF_INET6) ||
            a->ai_addrlen > SocketAddress::kCapacity)
            continue;
        SocketAddress address;
        std::memcpy(address.data(), a->ai_addr, a->ai_addrlen);
        address.setLength(static_cast<uint32_t>(a->ai_addrlen));
        address.setPort(port);
        bool seen = false;
        for (const SocketAddress& known : *out)
            seen = seen || (known.sameHost(address) && known.isIpv6() == address.isIpv6());
        if (!seen) out->push_back(address);
    }
    ::freeaddrinfo(found);
    return out->empty() ? EADDRNOTAVAIL : 0;
}

SocketHandle OpenStreamSocketFor(const SocketAddress& address) {
    int s = ::socket(address.isIpv6() ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    return s < 0 ? kInvalidSocket : s;
}

SocketHandle OpenDatagramSocketFor(bool ipv6) {
    int s = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    return s < 0 ? kInvalidSocket : s;
}

int ConnectTo(SocketHandle socket, const SocketAddress& address) {
    int r;
    do {
        r = ::connect(socket, Raw(address), address.length());
    } while (r != 0 && errno == EINTR);
    return r == 0 ? 0 : -1;
}

int BindTo(SocketHandle socket, const SocketAddress& address) {
    return ::bind(socket, Raw(address), address.length()) == 0 ? 0 : -1;
}

long SendToAddress(SocketHandle socket, const void* data, size_t length,
                   const SocketAddress& address) {
    ssize_t r;
    do {
        r = ::sendto(socket, data, length, MSG_NOSIGNAL, Raw(address), address.length());
    } while (r < 0 && errno == EINTR);
    return static_cast<long>(r);
}

long ReceiveFromAddress(SocketHandle socket, void* buffer, size_t capacity, SocketAddress* from) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    ssize_t r;
    do {
        r = ::recvfrom(socket, buffer, capacity, 0, reinterpret_cast<sockaddr*>(&peer), &length);
    } while (r < 0 && errno == EINTR);
    if (r >= 0 && from != nullptr) {
        std::memcpy(from->data(), &peer, length);
        from->setLength(length);
    }
    return static_cast<long>(r);
}

bool PeerAddressOf(SocketHandle socket, SocketAddress* out) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return false;
    std::memcpy(out->data(), &peer, length);
    out->setLength(length);
    return peer.ss_family == AF_INET || peer.ss_family == AF_INET6;
}

bool LocalAddressOf(SocketHandle socket, SocketAddress* out) {
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&local), &length) != 0) return false;
    std::memcpy(out->data(), &local, length);
    out->setLength(length);
    return local.ss_family == AF_INET || local.ss_family == AF_INET6;
}

}  // namespace platform
