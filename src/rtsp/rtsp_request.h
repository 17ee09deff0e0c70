// One request of the RTSP client while it waits for its answer (internal to the client).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "rtsp/rtsp_client.h"

namespace rtsp {

struct RtspClient::Request {
    std::string method;
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    ResponseHandler handler;
    int cseq = 0;
    bool authRetried = false;
    int redirects = 0;  // DESCRIBE: redirects followed so far
    bool keepAlive = false;
    MediaSubsession* subsession = nullptr;  // SETUP only
    TimerToken timeout = 0;
};

}  // namespace rtsp
