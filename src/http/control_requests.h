// The request texts and answer readers of the live handle's device control: image parameters,
// encoding parameters and alarm status. Plain functions on text, safe from any thread, tested
// and fuzzed without a network; DeviceControl does the talking.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "http/login_text.h"

namespace http {

// The image-set request: "imageparadefault=1" when restoreDefaults is non-zero (the values are
// then ignored), else the four values as the low 8 bits of each argument in unsigned decimal.
std::string BuildImageRequest(int32_t brightness, int32_t contrast, int32_t saturation,
                              int32_t sharpness, int32_t restoreDefaults, const LoginText& login);

// The alarm-status request (no Accept-Encoding line; a Connection line without a blank).
std::string BuildAlarmRequest(const LoginText& login);

// The encoder query of one channel: main stream when subStream is 0, else the sub stream.
struct EncodingQuery {
    std::string requestLine;    // "GET /vb.htm?..." without the protocol version
    std::string frameRateKey;   // e.g. "getahdencodemainframerate="
    std::string resolutionKey;  // the index of the selected size
    std::string joinKey;        // the ";"-terminated list of sizes
};
EncodingQuery MakeEncodingQuery(int32_t channel, int32_t subStream);

// Item number index (from 0) of a ";"-terminated list such as "1920x1080;1280x720;": each of
// index + 1 steps takes the text before the next ";" when there is one, so an index past the end
// keeps the last item found and a list without a final ";" never yields its last item. A
// negative index selects nothing (empty).
std::string SelectListItem(std::string_view list, int32_t index);

// Encoder values read from an answer body; width and height only when the item holds an "x".
struct EncodingValues {
    int32_t frameRate = 0;
    bool hasSize = false;
    int32_t width = 0;
    int32_t height = 0;
};
EncodingValues ReadEncoding(std::string_view body, const EncodingQuery& query);

// The alarm status of a received answer: its last character minus '0' once trailing CR, LF and
// blanks are removed (answers ending in "=2\n", "=2\r\n" or "=2" give 2). An answer of one
// character, or of line ends only, is status 0, and so is an answer whose HTTP status line has
// another code than 200 (a 401 or 404 page is no alarm, whatever it ends with; an answer
// without a status line is read as it is). With nothing received the result is the last
// wait's: 0 after a time-out, -1 after a failure or when the connection ended without an answer
// (lastWait 1).
int32_t AlarmStatusFromReply(std::string_view reply, int32_t lastWait);

}  // namespace http
