// The device information query: reads the device's page /ini.htm and copies five of its values
// into the caller's DeviceInfoRecord. Runs on the caller's thread; the parsing of the page is a
// plain function so it can be tested and fuzzed on its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "trelvik/netsdk.h"

namespace http {

constexpr char kDeviceInfoRequest[] = "GET /ini.htm";
constexpr char kDeviceInfoSeparator[] = "<br>";
constexpr size_t kDeviceInfoMinimumPieces = 27;  // a shorter page is not a device page

// Fills record from a page body. -1 (nothing written) when the body splits into fewer than
// kDeviceInfoMinimumPieces "<br>" pieces; else 1. Keys are tested per piece in the order netip=,
// mac=, getdevname=, getsyschannum=, getsoftwareversion= and the first one found is taken; the
// last piece with a key wins; each value is cut to its field's width - 1 and NUL-terminated;
// fields whose key is absent keep what the caller put there.
int32_t ParseDeviceInfo(std::string_view body, DeviceInfoRecord* record);

// 1 on success; 0 when the request failed or the answer had no body (or record is null); -1
// when the page was too short. Fields are written only on success. When reason is not null it
// receives why the query failed (NET_ERR_*), NET_ERR_NONE on success.
int32_t QueryDeviceInfo(const DeviceLoginInfo& login, DeviceInfoRecord* record,
                        int32_t* reason = nullptr);

}  // namespace http
