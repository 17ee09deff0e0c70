/*
 * Turns a login record's fixed-width fields into bounded strings, and can then point the result at
 * already resolved addresses.
 */
#include "http/login_text.h"

#include <cstring>

namespace http {

std::string FieldText(const char* field, size_t width) {
    if (field == nullptr) return {};
    const void* nul = std::memchr(field, '\0', width);
    size_t length =
        nul == nullptr ? width : static_cast<size_t>(static_cast<const char*>(nul) - field);
    return std::string(field, length);
}

LoginText LoginText::From(const DeviceLoginInfo& login) {
    LoginText text;
    text.host = FieldText(login.host);
    text.user = FieldText(login.user);
    text.password = FieldText(login.password);
    // The cast undoes the sign: a stored -15536 becomes port 50000.
    text.httpPort = static_cast<uint16_t>(login.httpPort);
    return text;
}

// httpPort must be set before this call, since its current value is written into each address.
void LoginText::AimAt(std::string hostHeader, std::vector<platform::SocketAddress> resolved) {
    host = std::move(hostHeader);
    addresses = std::move(resolved);
    for (platform::SocketAddress& address : addresses)
        address.setPort(static_cast<uint16_t>(httpPort));
}

}  // namespace http
