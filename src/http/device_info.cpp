#include "http/device_info.h"

#include <cstring>
#include <optional>
#include <string>

#include "http/cgi_client.h"
#include "http/cgi_text.h"

namespace http {
namespace {

// Copies at most width - 1 characters and a NUL into a field of the record.
void CopyField(const std::string& value, char* field, size_t width) {
    size_t n = value.size() < width - 1 ? value.size() : width - 1;
    std::memcpy(field, value.data(), n);
    field[n] = '\0';
}

}  // namespace

int32_t ParseDeviceInfo(std::string_view body, DeviceInfoRecord* record) {
    if (record == nullptr) return -1;
    const std::vector<std::string> pieces = SplitText(body, kDeviceInfoSeparator);
    if (pieces.size() < kDeviceInfoMinimumPieces) return -1;

    struct Key {
        const char* key;
        char* field;
        size_t width;
    };
    // In this order: a piece holding several keys counts for the first of them only.
    const Key keys[] = {
        {"netip=", record->networkAddress, sizeof record->networkAddress},
        {"mac=", record->macAddress, sizeof record->macAddress},
        {"getdevname=", record->deviceName, sizeof record->deviceName},
        {"getsyschannum=", record->channelCount, sizeof record->channelCount},
        {"getsoftwareversion=", record->softwareVersion, sizeof record->softwareVersion},
    };
    for (std::string piece : pieces) {
        piece.push_back('\n');  // a value runs to the end of its piece
        for (const Key& k : keys) {
            if (piece.find(k.key) == std::string::npos) continue;
            CopyField(GetValue(piece, k.key), k.field, k.width);
            break;
        }
    }
    return 1;
}

int32_t QueryDeviceInfo(const DeviceLoginInfo& login, DeviceInfoRecord* record, int32_t* reason) {
    int32_t unused = 0;
    int32_t& why = reason != nullptr ? *reason : unused;
    why = NET_ERR_BAD_ARGUMENT;
    if (record == nullptr) return 0;
    std::optional<std::string> body;
    if (CgiClient(login).HttpGet(kDeviceInfoRequest, &body, &why) != 0) return 0;
    why = NET_ERR_PROTOCOL;  // a 200 answer that is no device page
    if (!body) return 0;
    int32_t result = ParseDeviceInfo(*body, record);
    if (result == 1) why = NET_ERR_NONE;
    return result;
}

}  // namespace http
