// RTCP from a sender: the input is parsed as a compound packet (sender reports and BYEs are
// reported with values taken from inside the packet), and its first bytes also build a receiver
// report that must parse back as valid with nothing reported.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "rtsp/rtcp.h"

namespace {

void Check(bool condition) {
    if (!condition) __builtin_trap();
}

uint32_t ReadU32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    size_t reports = 0;
    size_t byes = 0;
    rtsp::RtcpEvents events;
    events.onSenderReport = [&](uint32_t, uint64_t, uint32_t) { ++reports; };
    events.onBye = [&](uint32_t) { ++byes; };
    const bool valid = rtsp::ParseRtcp(data, size, events);
    // Every report needs 28 bytes and every BYE source 4 bytes of the input.
    Check(reports * 28 <= size && byes * 4 <= size);
    Check(valid || (reports == 0 && byes == 0));

    if (size >= 28) {
        rtsp::ReportBlock block;
        block.ssrc = ReadU32(data);
        block.fractionLost = data[4];
        block.cumulativeLost = static_cast<int32_t>(ReadU32(data + 5));
        block.extendedHighestSeq = ReadU32(data + 9);
        block.jitter = ReadU32(data + 13);
        block.lastSr = ReadU32(data + 17);
        block.delaySinceLastSr = ReadU32(data + 21);
        const bool bye = data[25] & 1;
        const std::string cname(reinterpret_cast<const char*>(data + 26), size - 26);
        const std::vector<uint8_t> rr = rtsp::BuildReceiverReport(
            ReadU32(data + 1), data[25] & 2 ? &block : nullptr, cname, bye);
        Check(rr.size() % 4 == 0);
        size_t ownReports = 0, ownByes = 0;
        rtsp::RtcpEvents own;
        own.onSenderReport = [&](uint32_t, uint64_t, uint32_t) { ++ownReports; };
        own.onBye = [&](uint32_t) { ++ownByes; };
        Check(rtsp::ParseRtcp(rr.data(), rr.size(), own));
        Check(ownReports == 0 && ownByes == (bye ? 1u : 0u));
    }
    return 0;
}
