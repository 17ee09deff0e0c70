#include "api/last_error.h"

#include "trelvik/netsdk.h"

namespace trelvik {

namespace {
// A thread that has not yet set a code reads NET_ERR_NONE.
thread_local int32_t lastError = NET_ERR_NONE;
}  // namespace

void SetLastError(int32_t code) { lastError = code; }

int32_t LastError() { return lastError; }

const char* ErrorText(int32_t code) {
    switch (code) {
        case NET_ERR_NONE:
            return "no error";
        case NET_ERR_BAD_ARGUMENT:
            return "bad argument";
        case NET_ERR_BAD_ADDRESS:
            return "bad address";
        case NET_ERR_REFUSED:
            return "connection refused";
        case NET_ERR_TIMEOUT:
            return "timed out";
        case NET_ERR_UNAUTHORIZED:
            return "unauthorized: wrong user name or password";
        case NET_ERR_NOT_FOUND:
            return "not found";
        case NET_ERR_NO_MEDIA:
            return "no usable media in the stream";
        case NET_ERR_NO_RESOURCES:
            return "out of resources";
        case NET_ERR_CLOSED:
            return "connection closed by the device";
        case NET_ERR_PROTOCOL:
            return "answer not understood";
        case NET_ERR_TLS:
            return "TLS failed: certificate not trusted, not for this host or not the pinned one, "
                   "or no TLS handshake";
        case NET_ERR_FILE:
            return "the file cannot be created or written";
        case NET_ERR_NO_HANDLE:
            return "no such handle (stopped, or never handed out)";
        default:
            break;
    }
    if (NET_ERR_STATUS_OF(code) != 0) return "the device answered with an error status";
    return "unknown error";
}

}  // namespace trelvik
