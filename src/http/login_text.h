// The text fields of a caller's DeviceLoginInfo as bounded strings. Every field is read with its
// width as the bound: a host, user or password that fills its field without a NUL is taken as
// the full width and never read past. Plain data, copied by each request object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/socket_address.h"
#include "trelvik/netsdk.h"

namespace http {

// The characters of a fixed-width text field: up to its first NUL, at most `width` of them.
std::string FieldText(const char* field, size_t width);
template <size_t N>
std::string FieldText(const char (&field)[N]) {
    return FieldText(field, N);
}

struct LoginText {
    // The Host header value. A device login: its dotted IPv4 text, which is also connected to.
    // A URL start: the URL's host as written (an IPv6 address in brackets).
    std::string host;
    std::string user;      // Basic authentication user name
    std::string password;  // Basic authentication password; never logged
    // The device's HTTP port. The record holds it in a signed 16-bit field; it is read as
    // unsigned, so ports above 32767 (where the system's ephemeral ports lie) stay reachable.
    int32_t httpPort = 0;
    // A URL start's resolved addresses (either family, in the resolver's order), tried in turn
    // at httpPort; empty for a device login, which connects to host.
    std::vector<platform::SocketAddress> addresses;

    static LoginText From(const DeviceLoginInfo& login);
    // Aims the requests at a URL's host: hostHeader for the Host line, the addresses to connect.
    void AimAt(std::string hostHeader, std::vector<platform::SocketAddress> resolved);
};

}  // namespace http
