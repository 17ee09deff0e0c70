// One HTTP connection of the simulated device (on its connection thread): reads a GET request,
// checks Basic credentials, answers the CGI page with HTTP/1.1 and closes, unless a fault says
// otherwise (never answer, trickle, lying Content-Length, keep the connection open).
#pragma once

#include <string>

#include "devsim/device_context.h"
#include "devsim/net/socket.h"

namespace devsim::http {

constexpr std::size_t kMaxHttpRequestBytes = 8 * 1024;

struct HttpRequest {
    std::string method;
    std::string target;
    std::string authorization;  // value of the Authorization header
};

// Parses the request head (up to the blank line). False when it is not a request line.
bool parseHttpRequest(const std::string& head, HttpRequest* out);
// True when `authorization` is "Basic <base64 of user:password>".
bool basicAuthorized(const std::string& authorization, const std::string& user,
                     const std::string& password);

void serveHttpConnection(DeviceContext& device, net::UniqueFd fd);

}  // namespace devsim::http
