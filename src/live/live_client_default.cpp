// Until the RTSP client of the live path is wired in, no live client can be made: a live start
// then fails with -1.
#include "live/live_client.h"

namespace rtsp_access {

std::unique_ptr<LiveClient> CreateOrvRtspClient(const std::string& /*url*/) { return nullptr; }

}  // namespace rtsp_access
