// RTSP status codes (RFC 2326, section 7.1.1) with their names and reason phrases: the one table
// that the client's own answers, the device simulator's replies and the tests' scripted servers
// take their status lines from. Header only and free of the rest of the stack, so that the
// simulator, which must not see the client's internals, sees this header alone (target
// trelvik_rtsp_status). Constants only: any thread.
#pragma once

#include <cstddef>

namespace rtsp {

// Status codes by name. Plain enumerators: a status travels as an int (a simulator fault may
// answer any code from 100 to 999).
enum RtspStatus : int {
    kRtspOk = 200,
    kRtspMovedPermanently = 301,
    kRtspMovedTemporarily = 302,
    kRtspBadRequest = 400,
    kRtspUnauthorized = 401,
    kRtspForbidden = 403,
    kRtspNotFound = 404,
    kRtspMethodNotAllowed = 405,
    kRtspParameterNotUnderstood = 451,
    kRtspNotEnoughBandwidth = 453,
    kRtspSessionNotFound = 454,
    kRtspMethodNotValidInThisState = 455,
    kRtspAggregateOperationNotAllowed = 459,
    kRtspUnsupportedTransport = 461,
    kRtspInternalServerError = 500,
    kRtspNotImplemented = 501,
    kRtspServiceUnavailable = 503,
};

struct RtspStatusEntry {
    RtspStatus code;
    const char* phrase;
};

constexpr RtspStatusEntry kRtspStatusTable[] = {
    {kRtspOk, "OK"},
    {kRtspMovedPermanently, "Moved Permanently"},
    {kRtspMovedTemporarily, "Moved Temporarily"},
    {kRtspBadRequest, "Bad Request"},
    {kRtspUnauthorized, "Unauthorized"},
    {kRtspForbidden, "Forbidden"},
    {kRtspNotFound, "Not Found"},
    {kRtspMethodNotAllowed, "Method Not Allowed"},
    {kRtspParameterNotUnderstood, "Parameter Not Understood"},
    {kRtspNotEnoughBandwidth, "Not Enough Bandwidth"},
    {kRtspSessionNotFound, "Session Not Found"},
    {kRtspMethodNotValidInThisState, "Method Not Valid in This State"},
    {kRtspAggregateOperationNotAllowed, "Aggregate Operation Not Allowed"},
    {kRtspUnsupportedTransport, "Unsupported Transport"},
    {kRtspInternalServerError, "Internal Server Error"},
    {kRtspNotImplemented, "Not Implemented"},
    {kRtspServiceUnavailable, "Service Unavailable"},
};

// The reason phrase of `status`; "Error" for a code the table does not name.
constexpr const char* RtspReasonPhrase(int status) {
    for (const RtspStatusEntry& entry : kRtspStatusTable)
        if (entry.code == status) return entry.phrase;
    return "Error";
}

}  // namespace rtsp
