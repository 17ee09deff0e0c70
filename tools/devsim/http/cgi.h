// The device's CGI pages: /ini.htm (device information, "<br>"-separated items) and
// /vb.htm?<items> (encoding queries, image parameters, alarm status). Plain functions from a
// request target to a page; the state they read and change is the device's.
#pragma once

#include <string>

#include "devsim/device_context.h"

namespace devsim::http {

struct CgiResult {
    int status = 200;  // 200, or 404 for an unknown page
    std::string body;
};

// `target` is the request target ("/ini.htm", "/vb.htm?getalarmstatus").
CgiResult servePage(const std::string& target, DeviceContext& device);

std::string deviceInfoPage(const DeviceContext& device);
std::string vbPage(const std::string& query, DeviceContext& device);

// The resolution list of the encoding queries, and the index of width x height in it.
std::string resolutionList(int width, int height, int* index);

}  // namespace devsim::http
