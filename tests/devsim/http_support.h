// A one-shot HTTP GET over a raw socket, the way the device's CGI client asks.
#pragma once

#include <string>

#include "support.h"

namespace devsim_test {

struct HttpAnswer {
    std::string raw;  // everything received until the device closed (or the wait ended)
    std::string body;
    bool closed = false;  // the device closed the connection
    int status = 0;
};

inline std::string httpRequestText(const std::string& target, const std::string& credentials) {
    std::string r = "GET " + target + " HTTP/1.1\r\nAccept: */*\r\nUser-Agent: http client\r\n";
    if (!credentials.empty()) r += "Authorization: " + credentials + "\r\n";
    return r + "Host: 127.0.0.1\r\n\r\n";
}

inline HttpAnswer httpGet(uint16_t port, const std::string& target,
                          const std::string& credentials = basicAuthorization("admin", "admin123"),
                          int waitMs = 2000) {
    HttpAnswer a;
    Conn c(port);
    if (!c.ok() || !c.send(httpRequestText(target, credentials))) return a;
    while (c.readSome(waitMs)) {
    }
    a.closed = c.eof();
    a.raw = c.buffer();
    if (a.raw.rfind("HTTP/1.1 ", 0) == 0) a.status = std::atoi(a.raw.c_str() + 9);
    const std::size_t end = a.raw.find("\r\n\r\n");
    if (end != std::string::npos) a.body = a.raw.substr(end + 4);
    return a;
}

}  // namespace devsim_test
