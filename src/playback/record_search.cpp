#include "playback/record_search.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "platform/clock.h"
#include "platform/debug_output.h"
#include "platform/settings.h"
#include "platform/timezone.h"
#include "wire/record_wire.h"

namespace rtsp_access {
namespace {

// Rows are matched by equality, not as bits: 1025 has a row of its own and is not taken as 1024
// plus 1. The first three rows give the same code with and without the flag.
struct TypeCodes {
    uint16_t selector;
    int32_t plain;
    int32_t flagged;
};
constexpr TypeCodes kTypeCodes[] = {
    {1, 2, 2},    {2, 5, 5},     {3, 45, 45},   {8, 51, 86},   {16, 47, 82},   {32, 48, 83},
    {64, 49, 84}, {128, 46, 81}, {256, 58, 93}, {512, 59, 94}, {1024, 57, 92}, {1025, 5, 96},
};
// Sent for a selector without a row, 0 among them, so such a selector still makes a request
// instead of an error.
constexpr int32_t kEveryType = 19;

// Not a full inverse of kTypeCodes: device type 5 belongs to selectors 2 and 1025 and comes back
// as 2, while 57 and flagged codes such as 86 have no row and come back as kOtherSelector.
struct BackCode {
    uint16_t deviceType;
    uint16_t selector;
};
constexpr BackCode kBackCodes[] = {{2, 1},   {5, 2},   {45, 3}, {46, 128}, {47, 16},
                                   {48, 32}, {49, 64}, {51, 8}, {58, 256}, {59, 512}};
constexpr uint16_t kOtherSelector = 7;

// The 20-byte search payload for [start, end] in device time.
void EncodeSearch(uint32_t start, uint32_t end, uint8_t channel, int32_t deviceType, uint8_t* out) {
    std::memset(out, 0, kSearchPayloadSize);
    putLe32(out + kSearchStartOffset, start);
    putLe32(out + kSearchEndOffset, end);
    putLe32(out + kSearchChannelOffset, static_cast<uint32_t>(channel) + 1);
    putLe32(out + kSearchTypeOffset, static_cast<uint32_t>(deviceType));
}

// Header and search payload in one 28-byte send.
bool SendSearch(CommandChannel& channel, uint32_t code, const uint8_t* payload) {
    uint8_t message[kCommandHeaderSize + kSearchPayloadSize];
    // The length field counts the payload alone, not the header's own bytes.
    encodeCommandHeader(CommandHeader{kSearchPayloadSize, code}, message);
    std::memcpy(message + kCommandHeaderSize, payload, kSearchPayloadSize);
    return channel.Send(message, sizeof message) == static_cast<int32_t>(sizeof message);
}

// A short read and an undecodable header both give false; the reply loops then stop and keep what
// they have gathered.
bool ReadHeader(CommandChannel& channel, CommandHeader& header) {
    uint8_t raw[kCommandHeaderSize];
    if (channel.ReceiveExactly(raw, sizeof raw) != static_cast<int32_t>(sizeof raw)) return false;
    return decodeCommandHeader(raw, sizeof raw, header);
}

// Drops the payload of a reply this exchange has no use for; false ends the exchange (too long
// to be a reply, or it did not arrive).
bool SkipPayload(CommandChannel& channel, const CommandHeader& header) {
    if (header.length > kMaxDevicePayload) {
        TRELVIK_LOG_ERROR("Reply 0x%x announces %u bytes, more than a reply can hold",
                          header.command, header.length);
        return false;
    }
    return channel.Skip(header.length);
}

void FillEntry(const SearchContext& context, uint8_t channel, const DeviceRecordEntry& e,
               RecordFileInfo& out) {
    std::memset(&out, 0, sizeof out);
    out.stream = context.streamLowByte;
    // The searched channel, for a download of this entry by its times (255 has no room).
    out.searchChannel = channel < UINT8_MAX ? static_cast<uint8_t>(channel + 1) : 0;
    out.recordType = SelectorOfDeviceType(e.recordType);
    out.namePartB = e.nameB;
    out.startTime = context.ToHost(e.start);
    out.endTime = context.ToHost(e.end);
    out.size = e.endOffset - e.beginOffset;
    std::snprintf(out.fileName, sizeof out.fileName, "%d_%d_%d_%d", e.nameA, e.nameB,
                  static_cast<int32_t>(e.nameC), static_cast<int32_t>(e.nameD));
}

SearchContext ContextOf(const DeviceLoginInfo& login) {
    SearchContext context;
    context.hostZone = true;
    context.streamLowByte = static_cast<uint8_t>(login.stream & 0xFF);
    return context;
}

// A connection to the login's command port with the wait-time setting as its time-out; the
// exchange on it ends within budgetMs.
bool ConnectTo(const DeviceLoginInfo& login, SocketChannel& channel, uint32_t budgetMs) {
    if (!channel.Open(LoginHost(login.host), login.port, platform::WaitTimeMs())) return false;
    channel.SetDeadline(budgetMs);
    return true;
}

// The overall bound of one export: the wait time plus the grace of a long exchange.
uint32_t ExportBudgetMs() { return CommandExchangeBudgetMs(platform::WaitTimeMs()); }

// Day i of a status request: its calendar date is that of the device's wall time, which counts
// local days as UTC counts its own.
void FillDay(const RecordSearchRequest& request, uint32_t deviceDayStart, RecordDayStatus& day) {
    day.channel = request.channel;
    const std::time_t wall = static_cast<std::time_t>(deviceDayStart);
    std::tm calendar{};
    if (gmtime_r(&wall, &calendar) != nullptr) {
        day.day = calendar.tm_mday;
        day.month = calendar.tm_mon;
        day.year = calendar.tm_year;
    }
    day.hasRecords = 0;
}

uint32_t DeviceDayStart(const SearchContext& context, const RecordSearchRequest& request,
                        int32_t i) {
    return context.ToDevice(request.startTime) +
           static_cast<uint32_t>(i) * static_cast<uint32_t>(kSecondsPerDay);
}

}  // namespace

int32_t DeviceRecordType(uint16_t selector, bool withFlag) {
    for (const TypeCodes& t : kTypeCodes)
        if (t.selector == selector) return withFlag ? t.flagged : t.plain;
    return kEveryType;
}

uint16_t SelectorOfDeviceType(uint16_t deviceType) {
    for (const BackCode& b : kBackCodes)
        if (b.deviceType == deviceType) return b.selector;
    return kOtherSelector;
}

uint32_t HostToDeviceTime(uint32_t host) {
    return static_cast<uint32_t>(platform::LocalWallTime(int64_t{host}));
}

uint32_t DeviceToHostTime(uint32_t device) {
    return static_cast<uint32_t>(platform::MomentOfLocalWallTime(int64_t{device}));
}

uint32_t SearchContext::ToDevice(uint32_t host) const {
    return hostZone ? HostToDeviceTime(host) : host - static_cast<uint32_t>(biasSeconds);
}

uint32_t SearchContext::ToHost(uint32_t device) const {
    return hostZone ? DeviceToHostTime(device) : device + static_cast<uint32_t>(biasSeconds);
}

int32_t StatusDays(const SearchContext& context, const RecordSearchRequest& request) {
    if (request.endTime < request.startTime) return 0;
    const int64_t span = int64_t{context.ToDevice(request.endTime)} -
                         int64_t{context.ToDevice(request.startTime)} + 1;
    return span < kSecondsPerDay ? 0 : static_cast<int32_t>(span / kSecondsPerDay);
}

int32_t ExchangeFileSearch(CommandChannel& channel, const SearchContext& context,
                           const RecordSearchRequest& request, int32_t flag,
                           RecordFileInfo* entries, int32_t maxEntries, int32_t* announced) {
    const int32_t type = DeviceRecordType(request.recordType, flag != 0);
    TRELVIK_LOG_INFO("Search nFileType:%d", type);
    uint8_t payload[kSearchPayloadSize];
    EncodeSearch(context.ToDevice(request.startTime), context.ToDevice(request.endTime),
                 request.channel, type, payload);
    if (!SendSearch(channel, cmd::kSearchRecords, payload)) return -1;

    const int32_t capacity = entries == nullptr ? 0 : std::max(maxEntries, 0);
    int32_t written = 0;
    int64_t total = 0;
    std::vector<uint8_t> block;
    CommandHeader header;
    while (ReadHeader(channel, header) && header.command != cmd::kSearchEnd) {
        if (header.command != cmd::kSearchResults) {
            if (!SkipPayload(channel, header)) break;
            continue;
        }
        if (header.length == 0) continue;
        if (header.length > kMaxDevicePayload) {
            TRELVIK_LOG_ERROR("Search results of %u bytes, more than a reply can hold",
                              header.length);
            break;
        }
        block.resize(header.length);
        if (channel.ReceiveExactly(block.data(), static_cast<int32_t>(header.length)) !=
            static_cast<int32_t>(header.length))
            break;  // a cut block: nothing of it is taken
        const size_t records = header.length / kDeviceRecordEntrySize;
        total += static_cast<int64_t>(records);
        for (size_t i = 0; i < records && written < capacity; ++i)
            FillEntry(context, request.channel,
                      decodeDeviceRecordEntry(block.data() + i * kDeviceRecordEntrySize),
                      entries[written++]);
    }
    if (announced != nullptr)
        *announced = static_cast<int32_t>(std::min<int64_t>(total, INT32_MAX));
    return written;
}

int32_t ExchangeDayStatus(CommandChannel& channel, const RecordSearchRequest& request,
                          uint32_t deviceDayStart) {
    const int32_t type = DeviceRecordType(request.recordType, true);
    TRELVIK_LOG_INFO("playback type:%d", type);
    uint8_t payload[kSearchPayloadSize];
    EncodeSearch(deviceDayStart, deviceDayStart + static_cast<uint32_t>(kSecondsPerDay - 1),
                 request.channel, type, payload);
    if (!SendSearch(channel, cmd::kDayStatus, payload)) return -1;
    int32_t hasRecords = 0;
    CommandHeader header;
    while (ReadHeader(channel, header) && header.command != cmd::kStatusEnd) {
        if (header.command == cmd::kStatusAnswer && header.length > 0) hasRecords = 1;
        if (!SkipPayload(channel, header)) break;
    }
    return hasRecords;
}

bool ExchangeRangeStatus(CommandChannel& channel, const SearchContext& context,
                         const RecordSearchRequest& request, uint32_t* mask) {
    const int32_t type = DeviceRecordType(request.recordType, false);
    TRELVIK_LOG_INFO("playback type:%d", type);
    uint8_t payload[kSearchPayloadSize];
    EncodeSearch(context.ToDevice(request.startTime), context.ToDevice(request.endTime),
                 request.channel, type, payload);
    *mask = 0;
    if (!SendSearch(channel, cmd::kRangeStatus, payload)) return false;
    CommandHeader header;
    while (ReadHeader(channel, header) && header.command != cmd::kStatusEnd) {
        if (header.command == cmd::kStatusAnswer) {
            *mask = header.length;  // the length field carries the mask; nothing follows
            continue;
        }
        if (!SkipPayload(channel, header)) break;
    }
    return true;
}

int32_t SearchRecordFile(const DeviceLoginInfo& login, const RecordSearchRequest& request,
                         RecordFileInfo* entries, int32_t maxEntries, int32_t* total,
                         int32_t flag) {
    SocketChannel channel;
    if (!ConnectTo(login, channel, ExportBudgetMs())) return -1;
    int32_t announced = 0;
    const int32_t written = ExchangeFileSearch(channel, ContextOf(login), request, flag, entries,
                                               maxEntries, &announced);
    if (written >= 0 && total != nullptr) *total = announced;
    return written;
}

int32_t SearchRecordStatus(const DeviceLoginInfo& login, const RecordSearchRequest& request,
                           RecordDayStatus* days, int32_t maxDays) {
    const SearchContext context = ContextOf(login);
    const int32_t count = days == nullptr ? 0 : std::min(StatusDays(context, request), maxDays);
    if (count <= 0) return 0;
    // One bound for all the days: a day asked once it passed keeps flag 0, as after a failed
    // connect.
    const uint32_t start = platform::TickCount();
    const uint32_t budget = ExportBudgetMs();
    bool reachable = true;
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t dayStart = DeviceDayStart(context, request, i);
        FillDay(request, dayStart, days[i]);
        const uint32_t spent = platform::TicksSince(start);
        if (!reachable || spent >= budget) continue;
        SocketChannel channel;
        if (!ConnectTo(login, channel, budget - spent)) {
            reachable = false;  // later days keep flag 0
            continue;
        }
        days[i].hasRecords = ExchangeDayStatus(channel, request, dayStart) == 1 ? 1 : 0;
    }
    return count;
}

int32_t SearchRecordStatus2(const DeviceLoginInfo& login, const RecordSearchRequest& request,
                            RecordDayStatus* days, int32_t maxDays) {
    const SearchContext context = ContextOf(login);
    const int32_t total = StatusDays(context, request);
    if (total == 0) return 0;
    const int32_t count = days == nullptr ? 0 : std::max(0, std::min(total, maxDays));
    for (int32_t i = 0; i < count; ++i)
        FillDay(request, DeviceDayStart(context, request, i), days[i]);
    SocketChannel channel;
    if (!ConnectTo(login, channel, ExportBudgetMs())) return 0;
    uint32_t mask = 0;
    if (!ExchangeRangeStatus(channel, context, request, &mask)) return 0;
    for (int32_t i = 0; i < count && i < kRangeMaskDays; ++i)
        days[i].hasRecords = static_cast<int32_t>((mask >> i) & 1u);
    return total;
}

}  // namespace rtsp_access
