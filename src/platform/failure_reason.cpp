#include "platform/failure_reason.h"

#include <cerrno>

#include "trelvik/netsdk.h"

namespace platform {

int32_t ReasonOfSocketError(int errorNumber) {
    switch (errorNumber) {
        case 0:
            return NET_ERR_NONE;
        case ECONNREFUSED:
            return NET_ERR_REFUSED;
        case ETIMEDOUT:
            return NET_ERR_TIMEOUT;
        case EADDRNOTAVAIL:
        case EHOSTUNREACH:
        case ENETUNREACH:
        case EAFNOSUPPORT:
        case EINVAL:
            return NET_ERR_BAD_ADDRESS;
        case ENOMEM:
        case ENOBUFS:
        case EMFILE:
        case ENFILE:
            return NET_ERR_NO_RESOURCES;
        case EPROTO:
        case EBADMSG:
            return NET_ERR_PROTOCOL;
        case EKEYREJECTED:     // the TLS certificate was not accepted
        case EPROTONOSUPPORT:  // the TLS handshake failed
            return NET_ERR_TLS;
        default:
            return NET_ERR_CLOSED;
    }
}

int32_t ReasonOfStatus(int status) {
    if (status == 401 || status == 407) return NET_ERR_UNAUTHORIZED;
    if (status == 404) return NET_ERR_NOT_FOUND;
    // 454 gives NET_ERR_STATUS_BASE + 454; zero, negatives and 1000 upward fall through to the
    // protocol error.
    if (status > 0 && status < 1000) return NET_ERR_STATUS_BASE + status;
    return NET_ERR_PROTOCOL;
}

int32_t FailureReasonOfResult(int resultCode) {
    if (resultCode == 0) return NET_ERR_NONE;
    if (resultCode > 0) return ReasonOfStatus(resultCode);
    // -ECONNREFUSED is negated back to ECONNREFUSED and gives NET_ERR_REFUSED.
    return ReasonOfSocketError(-resultCode);
}

}  // namespace platform
