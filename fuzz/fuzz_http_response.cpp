// Fuzzes everything the library makes of a device's HTTP answer: the answer handling of the CGI
// client (status line, body, the end of a Content-Length answer), GetValue/SplitText, the device
// information page, the encoder values and list selection, and the alarm status. Checks the
// invariants each promises on the way.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "http/cgi_client.h"
#include "http/cgi_text.h"
#include "http/control_requests.h"
#include "http/device_info.h"
#include "http/http_answer.h"

namespace {

void Check(bool condition) {
    if (!condition) __builtin_trap();
}

// A field is either as the caller left it or NUL-terminated within its width.
void CheckField(const char* field, size_t width, char fill) {
    bool untouched = true;
    for (size_t i = 0; i < width; ++i) untouched = untouched && field[i] == fill;
    Check(untouched || std::memchr(field, '\0', width) != nullptr);
}

void FuzzBody(std::string_view body, int32_t index) {
    for (const char* key : {"netip=", "mac=", "getalarmstatus=", ""}) {
        const std::string value = http::GetValue(body, key);
        Check(value.size() <= body.size() && value.find('\n') == std::string::npos);
    }
    size_t total = 0;
    for (const std::string& piece : http::SplitText(body, "<br>")) {
        Check(!piece.empty() && piece.find("<br>") == std::string::npos);
        total += piece.size();
    }
    Check(total <= body.size());

    DeviceInfoRecord record;
    std::memset(&record, 0x5A, sizeof record);
    const int32_t result = http::ParseDeviceInfo(body, &record);
    Check(result == 1 || result == -1);
    CheckField(record.networkAddress, sizeof record.networkAddress, 0x5A);
    CheckField(record.macAddress, sizeof record.macAddress, 0x5A);
    CheckField(record.softwareVersion, sizeof record.softwareVersion, 0x5A);
    CheckField(record.deviceName, sizeof record.deviceName, 0x5A);
    CheckField(record.channelCount, sizeof record.channelCount, 0x5A);

    for (int32_t sub : {0, 1}) (void)http::ReadEncoding(body, http::MakeEncodingQuery(index, sub));
    const std::string item = http::SelectListItem(body, index);
    Check(item.size() <= body.size() && item.find(';') == std::string::npos);
    (void)http::DecimalValue(body);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    const http::HttpResponse response = http::ParseResponse(text, size);
    const std::string_view answer = http::AsText(text, size);
    Check(response.result == 0 || response.result == -1);
    // Success is the status line's code 200 alone.
    Check((response.result == 0) == http::StatusIsOk(answer));
    Check(response.result != 0 || answer.rfind("HTTP/", 0) == 0);
    // A known length ends the answer once the head and that many body bytes are held.
    const std::string_view raw(text, size);
    const std::optional<uint64_t> length = http::ContentLength(raw);
    const size_t headEnd = raw.find("\r\n\r\n");
    Check(!length || headEnd != std::string_view::npos);
    Check(http::AnswerComplete(raw) == (length && size - (headEnd + 4) >= *length));
    int32_t index = 0;
    if (size >= 4) std::memcpy(&index, data + size - 4, sizeof index);
    if (response.body) {
        Check(!response.body->empty() && response.body->size() + 4 <= answer.size());
        FuzzBody(*response.body, index);
    }
    // The whole input as a body too, so the parsers see bytes no answer framing selected.
    FuzzBody(answer, index);
    (void)http::AlarmStatusFromReply(std::string_view(text, size), 0);
    return 0;
}
