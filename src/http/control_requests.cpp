#include "http/control_requests.h"

#include "http/cgi_client.h"
#include "http/cgi_text.h"
#include "http/http_answer.h"

namespace http {
namespace {

// The cast wraps modulo 256 and does not clamp: 300 is sent as 44 and -1 as 255.
std::string Byte(int32_t value) { return std::to_string(static_cast<uint8_t>(value)); }

}  // namespace

std::string BuildImageRequest(int32_t brightness, int32_t contrast, int32_t saturation,
                              int32_t sharpness, int32_t restoreDefaults, const LoginText& login) {
    std::string line = "GET /vb.htm?";
    if (restoreDefaults != 0) {
        line.append("imageparadefault=1");
    } else {
        line.append("brightness=" + Byte(brightness) + "&contrast=" + Byte(contrast) +
                    "&saturation=" + Byte(saturation) + "&sharpness=" + Byte(sharpness));
    }
    // The same header lines as every GET of the CGI client.
    return BuildGetRequest(line, login);
}

std::string BuildAlarmRequest(const LoginText& login) {
    GetHeaders headers;
    headers.acceptEncoding = false;
    headers.keepAlive = true;
    return BuildGetRequest("GET /vb.htm?getalarmstatus", login, headers);
}

EncodingQuery MakeEncodingQuery(int32_t channel, int32_t subStream) {
    const std::string kind = subStream == 0 ? "main" : "sub";
    const std::string prefix = "getahdencode" + kind;
    EncodingQuery query;
    query.requestLine = "GET /vb.htm?getahdencodechannelno=" + std::to_string(channel) + "&" +
                        prefix + "framerate&" + prefix + "resolution&" + prefix + "resolutionjoin";
    query.frameRateKey = prefix + "framerate=";
    // The closing "=" keeps this key from matching the longer "resolutionjoin=" name, which starts
    // with the same letters.
    query.resolutionKey = prefix + "resolution=";
    query.joinKey = prefix + "resolutionjoin=";
    return query;
}

std::string SelectListItem(std::string_view list, int32_t index) {
    std::string_view item;
    // For "1920x1080;1280x720;" index 1 takes two steps and yields "1280x720"; index 5 finds no
    // third ";" and yields the same. The 64-bit step counter cannot overflow even for the largest
    // index.
    std::string_view rest = list;
    // index + 1 steps; once no ";" is left the remaining steps change nothing, so the loop
    // stops there (an index sent by the device never makes it run long).
    for (int64_t step = 0; step <= int64_t{index}; ++step) {
        size_t at = rest.find(';');
        if (at == std::string_view::npos) break;
        item = rest.substr(0, at);
        rest = rest.substr(at + 1);
    }
    return std::string(item);
}

EncodingValues ReadEncoding(std::string_view body, const EncodingQuery& query) {
    EncodingValues values;
    values.frameRate = DecimalValue(GetValue(body, query.frameRateKey));
    // A missing key reads as 0 and so selects the first size of the list.
    const int32_t index = DecimalValue(GetValue(body, query.resolutionKey));
    const std::string item = SelectListItem(GetValue(body, query.joinKey), index);
    size_t x = item.find('x');
    // "1280x720" splits at position 4 into 1280 and 720. Without an "x" hasSize stays false, which
    // tells QueryEncoding to keep its previous size.
    if (x != std::string::npos) {
        values.hasSize = true;
        values.width = DecimalValue(std::string_view(item).substr(0, x));
        values.height = DecimalValue(std::string_view(item).substr(x + 1));
    }
    return values;
}

int32_t AlarmStatusFromReply(std::string_view reply, int32_t lastWait) {
    // A last wait of 1 must become -1 here, since returned as it is it would look like a status
    // from the device.
    if (reply.empty()) return lastWait == 1 ? -1 : lastWait;
    if (reply.size() == 1) return 0;
    if (reply.substr(0, 5) == "HTTP/" && !StatusIsOk(reply)) return 0;
    // The digit is the last character before the line end, whether the device ends the answer
    // with LF, CR LF, blanks or nothing.
    const size_t last = reply.find_last_not_of("\r\n ");
    if (last == std::string_view::npos) return 0;
    // The cast keeps bytes above 127 from turning negative. The result is not confined to 0 to 9:
    // text ending in ">" gives 62 - 48 = 14.
    return static_cast<unsigned char>(reply[last]) - '0';
}

}  // namespace http
