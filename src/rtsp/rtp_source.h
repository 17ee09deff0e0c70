// The RTP source of one subsession: takes each whole RTP packet that a transport read (UDP socket
// or interleaved TCP channel), lets the auxiliary read handler see and change it in place, checks
// its header, puts packets back in sequence order, depacketizes them into frames (H.264/H.265 NAL
// units without start codes, one audio frame per packet) and hands those to its sink with their
// FrameMarks (RTP timestamp, marker bit on the packet's last unit, loss since the unit before):
// to a written sink piece by piece straight from the packets' bytes (or the reordering slot of a
// packet that waited), to a pulling sink whole.
// Keeps the receive statistics for RTCP receiver reports and learns a sender's BYE. Loop thread
// only; owned by its MediaSubsession, created by MediaSubsession::initiate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "rtsp/depacketizer.h"
#include "rtsp/framed_source.h"

namespace rtsp {

class ReorderBuffer;
struct RtpPacketView;

// What the source knows of the stream it receives, for RTCP receiver reports.
struct ReceptionStats {
    uint32_t senderSsrc = 0;          // SSRC of the stream (0 before the first packet)
    uint64_t packetsReceived = 0;     // packets accepted (after header checks)
    uint64_t packetsLost = 0;         // sequence numbers never received
    uint64_t packetsDiscarded = 0;    // too short, bad version, wrong payload type, late
    uint32_t extendedHighestSeq = 0;  // cycles << 16 | highest sequence number
    uint32_t jitter = 0;              // interarrival jitter in timestamp units (RFC 3550)
    uint32_t lastSrNtpMiddle = 0;     // middle 32 bits of the last sender report's NTP time
    uint64_t lastSrArrivalMs = 0;     // when that report arrived (monotonic ms)
};

class RtpSource : public FramedSource, private UnitOutput {
  public:
    // Called with each whole packet (at least the 12-byte header) as read, before anything else
    // looks at it: `packet` points at its first byte, `size` is its length, `bufferStart` is the
    // first byte of the receive buffer that holds it (bytes between bufferStart and packet belong
    // to earlier reads and may be read, never written). The handler may change the packet's bytes
    // in place but not its length.
    using AuxiliaryReadHandler =
        std::function<void(uint8_t* packet, size_t size, const uint8_t* bufferStart)>;
    // Called with an RTCP compound packet to send to the sender (set by the client at SETUP).
    using RtcpSender = std::function<void(const uint8_t* data, size_t size)>;

    // codecName as in the SDP rtpmap ("H264", "H265", "MPEG4-GENERIC", "PCMA", ...); `fmtp` the
    // format parameters of the subsession (AAC's sizelength/indexlength/indexdeltalength).
    RtpSource(Environment& env, unsigned payloadFormat, unsigned clockRate,
              const std::string& codecName, const std::string& fmtp);
    ~RtpSource() override;

    void setAuxiliaryReadHandler(AuxiliaryReadHandler handler) { auxHandler_ = std::move(handler); }
    // Whether packets that come early wait for missing ones (UDP); over TCP nothing can come
    // out of order, so a gap is a loss at once and adds no delay. On by default.
    void setReordering(bool on);
    unsigned rtpPayloadFormat() const { return payloadFormat_; }
    unsigned clockRate() const { return clockRate_; }
    const ReceptionStats& stats() const { return stats_; }
    // NAL units / audio frames dropped because a piece of them was lost or malformed.
    uint64_t framesDropped() const;

    // Transport side: one whole RTP packet in a receive buffer (see AuxiliaryReadHandler).
    void handleRtpPacket(uint8_t* packet, size_t size, const uint8_t* bufferStart);
    // Transport side: one RTCP compound packet; a BYE from the sender runs the BYE handler.
    void handleRtcpPacket(const uint8_t* data, size_t size);

    // RTCP: reports go out every `intervalMs` through `sender` once started; stopRtcp sends a BYE.
    void startRtcp(RtcpSender sender, uint32_t intervalMs);
    void stopRtcp(bool sendBye);
    void setByeHandler(std::function<void()> handler) { byeHandler_ = std::move(handler); }
    bool rtcpStarted() const { return static_cast<bool>(rtcpSender_); }
    uint32_t ownSsrc() const { return ownSsrc_; }
    // True once a sender report tied RTP time to the sender's wall clock: presentation times
    // then come from it (before, from the arrival of the first packet), so they step once,
    // at the next picture ahead of every earlier one. Later reports move the tie only past
    // kSenderReportToleranceUs.
    bool synchronizedByRtcp() const { return synchronized_; }

    // Marks the end of the stream: the sink's close handler runs.
    void endOfStream() { closeSource(); }

  private:
    void processInOrder(const RtpPacketView& packet, bool gapBefore);
    void updateJitter(uint32_t rtpTimestamp);
    void sendReport(bool bye);
    void scheduleReport();
    // The depacketizer's units, passed on as frames.
    void beginUnit(uint32_t timestamp) override;
    void appendUnit(const uint8_t* data, size_t size) override;
    void endUnit(bool lastOfPacket) override;
    void abandonUnit() override;
    // Units the depacketizer dropped since the last look make the next unit say so.
    void noteDrops();
    PresentationTime toPresentationTime(uint32_t rtpTimestamp);
    void synchronizeTo(uint64_t ntp, uint32_t rtpTimestamp);
    void applyPendingTie(uint32_t rtpTimestamp);

    unsigned payloadFormat_;
    unsigned clockRate_;
    uint32_t ownSsrc_;
    std::unique_ptr<Depacketizer> depacketizer_;
    std::unique_ptr<ReorderBuffer> reorder_;
    AuxiliaryReadHandler auxHandler_;
    RtcpSender rtcpSender_;
    std::function<void()> byeHandler_;
    uint32_t rtcpIntervalMs_ = 5000;
    TimerToken reportTimer_ = 0;
    TimerToken holdTimer_ = 0;
    ReceptionStats stats_;
    bool reordering_ = true;
    bool lossPending_ = false;   // packets or units lost since the last unit handed on
    uint64_t dropsSeen_ = 0;     // the depacketizer's drop count at the last look
    bool packetMarker_ = false;  // the marker bit of the packet being depacketized
    bool haveSequence_ = false;
    uint16_t baseSeq_ = 0;
    uint64_t expectedPrior_ = 0;
    uint64_t receivedPrior_ = 0;
    // Jitter state (RFC 3550 A.8).
    bool haveTransit_ = false;
    int64_t lastTransit_ = 0;
    // Presentation time: wall-clock microseconds at the anchor and its RTP timestamp (the first
    // packet, then the first sender report and any that disagreed past the tolerance).
    bool haveTimeBase_ = false;
    bool synchronized_ = false;
    int64_t timeBaseUs_ = 0;
    uint32_t timeBaseRtp_ = 0;
    int64_t lastOffsetTicks_ = 0;
    uint32_t lastRtp_ = 0;
    int64_t aheadOffsetTicks_ = 0;  // the latest timestamp so far (offset from the anchor)
    // A sender report's tie waiting for the next picture ahead of every earlier one.
    bool tiePending_ = false;
    int64_t pendingUs_ = 0;
    uint32_t pendingRtp_ = 0;
};

}  // namespace rtsp
