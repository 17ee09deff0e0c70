// Record search and record status: which recordings a device holds in a time range, and which
// days hold any. Each call runs on the caller's thread over a connection of its own to the
// device's command port, closed before it returns. Times cross the boundary in host time and go
// to the device in its local wall time: sent = host - bias, received = device + bias, with bias
// the host zone's bias (UTC = local + bias) at the time converted, so a zone with daylight
// saving time converts a July time with the summer bias also in January. Day status steps by
// local calendar day: every day of the range appears once, also across a change of the clock.
//
// The exchanges are plain functions on a CommandChannel, so they run on a socket or on bytes in
// memory alike. Every payload length from the device is bounded (kMaxDevicePayload) before it
// sizes anything; a reply of another code has its payload skipped so the replies stay in step.
#pragma once

#include <cstdint>

#include "command/command_channel.h"
#include "trelvik/netsdk.h"

namespace rtsp_access {

// Seconds of a status day.
constexpr int64_t kSecondsPerDay = 86400;
// Days a range status answer can flag: its mask has 32 bits.
constexpr int32_t kRangeMaskDays = 32;

// Record type selector of the caller to device file type (withFlag: the alternative codes).
int32_t DeviceRecordType(uint16_t selector, bool withFlag);
// Device file type back to the caller's selector (7 for types without one).
uint16_t SelectorOfDeviceType(uint16_t deviceType);
// Host time to the device's local wall time and back, with the host zone's bias at that time.
uint32_t HostToDeviceTime(uint32_t host);
uint32_t DeviceToHostTime(uint32_t device);

// What one exchange needs besides the channel.
struct SearchContext {
    // The host zone converts every time (the exports); off, the fixed bias below does (tests).
    bool hostZone = false;
    int32_t biasSeconds = 0;
    uint8_t streamLowByte = 0;  // written into every RecordFileInfo found

    uint32_t ToDevice(uint32_t host) const;
    uint32_t ToHost(uint32_t device) const;
};

// Days of a status request, counted in the device's wall time: (end - start + 1) / 86400 of
// the converted times, 0 when the range is shorter than a day or ends before it starts.
int32_t StatusDays(const SearchContext& context, const RecordSearchRequest& request);

// Sends the file search and reads its results. The number of entries written (at most max), and
// in *announced the number of records the device announced; -1 when the request could not be
// sent.
int32_t ExchangeFileSearch(CommandChannel& channel, const SearchContext& context,
                           const RecordSearchRequest& request, int32_t flag,
                           RecordFileInfo* entries, int32_t maxEntries, int32_t* announced);
// Asks whether one day (deviceDayStart to deviceDayStart + 86399, device wall time) holds
// recordings: 1 yes, 0 no, -1 when the request could not be sent.
int32_t ExchangeDayStatus(CommandChannel& channel, const RecordSearchRequest& request,
                          uint32_t deviceDayStart);
// Asks for the day mask of the whole range; false when the request could not be sent. *mask is
// the last mask answered (0 when none came).
bool ExchangeRangeStatus(CommandChannel& channel, const SearchContext& context,
                         const RecordSearchRequest& request, uint32_t* mask);

// The three exports' work, each on a fresh connection of its own (one per day for the day
// status). Each export ends within the wait time plus kCommandExchangeGraceMs however the
// device keeps sending; what is not read by then counts as not answered.
int32_t SearchRecordFile(const DeviceLoginInfo& login, const RecordSearchRequest& request,
                         RecordFileInfo* entries, int32_t maxEntries, int32_t* total, int32_t flag);
int32_t SearchRecordStatus(const DeviceLoginInfo& login, const RecordSearchRequest& request,
                           RecordDayStatus* days, int32_t maxDays);
int32_t SearchRecordStatus2(const DeviceLoginInfo& login, const RecordSearchRequest& request,
                            RecordDayStatus* days, int32_t maxDays);

}  // namespace rtsp_access
