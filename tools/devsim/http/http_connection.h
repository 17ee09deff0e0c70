// One HTTP connection of the simulated device (on its connection thread): reads a GET request,
// checks Basic credentials, answers the CGI page with HTTP/1.1 and closes, unless a fault says
// otherwise (never answer, trickle, lying Content-Length, keep the connection open).
#pragma once

#include <string>

#include "devsim/device_context.h"
#include "devsim/http/http_request.h"
#include "devsim/net/socket.h"

namespace devsim::http {

void serveHttpConnection(DeviceContext& device, net::UniqueFd fd);

}  // namespace devsim::http
