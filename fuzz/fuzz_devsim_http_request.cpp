// The simulator's parser of an HTTP request head (up to its blank line) and of the Basic
// credentials it carries.
#include <cstddef>
#include <cstdint>
#include <string>

#include "devsim/http/http_request.h"

namespace {

void Check(bool condition) {
    if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::string head = bytes.substr(0, bytes.find("\r\n\r\n"));
    devsim::http::HttpRequest request;
    if (!devsim::http::parseHttpRequest(head, &request)) return 0;
    Check(!request.method.empty() && !request.target.empty());
    Check(request.method.size() + request.target.size() <= head.size());
    Check(request.authorization.size() <= head.size());
    (void)devsim::http::basicAuthorized(request.authorization, "admin", "admin123");
    return 0;
}
