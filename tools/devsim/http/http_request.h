// The HTTP requests a client sends the simulated device: the request head up to its blank line
// and the Basic credentials it carries. Plain functions on text, fuzzed directly.
#pragma once

#include <cstddef>
#include <string>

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

}  // namespace devsim::http
