// Socket addresses of either family (IPv4 or IPv6) and the calls that take them: the part of the
// socket layer that the RTSP stack uses to reach any host a URL names. Name look-up here blocks
// (HostLookup runs it on a thread of its own). Any thread; a SocketAddress is a plain value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/socket.h"

namespace platform {

class SocketAddress {
  public:
    SocketAddress() = default;
    // Numeric IPv4 or IPv6 text (without brackets) and a port; empty() when the text is neither.
    static SocketAddress FromText(const std::string& text, uint16_t port);
    // An IPv4 address in network order.
    static SocketAddress FromIpv4(uint32_t addressNetworkOrder, uint16_t port);
    // The wildcard ("0.0.0.0" / "::") or loopback address of a family, for binding.
    static SocketAddress Any(bool ipv6, uint16_t port = 0);
    static SocketAddress Loopback(bool ipv6, uint16_t port = 0);

    bool empty() const { return length_ == 0; }
    bool isIpv6() const;
    uint16_t port() const;
    void setPort(uint16_t port);
    // The address without port: "192.0.2.1" or "2001:db8::1".
    std::string hostText() const;
    // "192.0.2.1:554" or "[2001:db8::1]:554".
    std::string text() const;
    // The same host (the port is not compared); an IPv4-mapped IPv6 address equals its IPv4 one.
    bool sameHost(const SocketAddress& other) const;

    // For the socket calls: the system's sockaddr and its length.
    const void* data() const { return storage_; }
    void* data() { return storage_; }
    uint32_t length() const { return length_; }
    void setLength(uint32_t length) { length_ = length; }
    static constexpr size_t kCapacity = 128;  // the size of a sockaddr_storage

  private:
    alignas(8) unsigned char storage_[kCapacity] = {};
    uint32_t length_ = 0;
};

// The addresses of a host name or numeric text, in the order the resolver gives them (both
// families). 0, or an errno-style reason: EADDRNOTAVAIL for a name that does not resolve,
// EAI-level failures of the name server as EAGAIN. Blocks for the look-up.
int LookUpHost(const std::string& host, uint16_t port, std::vector<SocketAddress>* out);

SocketHandle OpenStreamSocketFor(const SocketAddress& address);
SocketHandle OpenDatagramSocketFor(bool ipv6);
// 0 or -1 (see LastSocketError), as ConnectIpv4 and BindIpv4.
int ConnectTo(SocketHandle socket, const SocketAddress& address);
int BindTo(SocketHandle socket, const SocketAddress& address);
long SendToAddress(SocketHandle socket, const void* data, size_t length,
                   const SocketAddress& address);
long ReceiveFromAddress(SocketHandle socket, void* buffer, size_t capacity, SocketAddress* from);
// The peer and the local address of a socket; false when the system gives none.
bool PeerAddressOf(SocketHandle socket, SocketAddress* out);
bool LocalAddressOf(SocketHandle socket, SocketAddress* out);

}  // namespace platform
