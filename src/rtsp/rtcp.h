// RTCP (RFC 3550) for a receiver: the compound packet of a receiver report (RR + SDES CNAME,
// optionally + BYE) and the parser of what a sender sends (SR for the report's LSR/DLSR, BYE).
// Plain functions on byte ranges; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace rtsp {

struct ReportBlock {
    uint32_t ssrc = 0;           // the sender reported on
    uint8_t fractionLost = 0;    // since the last report, in 1/256
    int32_t cumulativeLost = 0;  // 24-bit signed on the wire
    uint32_t extendedHighestSeq = 0;
    uint32_t jitter = 0;
    uint32_t lastSr = 0;            // middle 32 bits of the last SR's NTP time
    uint32_t delaySinceLastSr = 0;  // in 1/65536 s
};

// RR (with the block when `block` is given) + SDES CNAME (+ BYE when `bye`).
std::vector<uint8_t> BuildReceiverReport(uint32_t ownSsrc, const ReportBlock* block,
                                         const std::string& cname, bool bye);

struct RtcpEvents {
    // The sender's SSRC, its 64-bit NTP time and the RTP timestamp of that same instant.
    std::function<void(uint32_t ssrc, uint64_t ntp, uint32_t rtpTimestamp)> onSenderReport;
    std::function<void(uint32_t ssrc)> onBye;
};
// Walks a compound packet; stops at the first packet whose length does not fit. False when
// nothing valid was found.
bool ParseRtcp(const uint8_t* data, size_t size, const RtcpEvents& events);

}  // namespace rtsp
