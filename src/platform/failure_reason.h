// Failure reasons (NET_ERR_* of the public header) of the results the library sees: a socket
// error (errno), an RTSP or HTTP status, or the RTSP client's result code (an RTSP status when
// positive, minus an errno when negative).
#pragma once

#include <cstdint>

namespace platform {

int32_t ReasonOfSocketError(int errorNumber);
// 401 and 407 unauthorized, 404 not found, any other status NET_ERR_STATUS_BASE + status.
int32_t ReasonOfStatus(int status);
int32_t FailureReasonOfResult(int resultCode);

}  // namespace platform
