/*
 * Turns the RTP packets of one sender into timed frames and reports reception back over RTCP.
 * handleRtpPacket checks a packet and passes it through the reorder buffer to processInOrder; the
 * depacketizer then calls beginUnit, appendUnit, endUnit or abandonUnit on the source, which fill
 * the frame of FramedSource. Sender reports reach synchronizeTo, which ties RTP timestamps to the
 * sender's clock for toPresentationTime. The counters in stats_ collected on the way feed
 * sendReport, which a repeating timer runs once startRtcp has been called.
 */
#include "rtsp/rtp_source.h"

#include <chrono>

#include "platform/clock.h"
#include "platform/debug_output.h"
#include "rtsp/depacketizer.h"
#include "rtsp/limits.h"
#include "rtsp/reorder_buffer.h"
#include "rtsp/rtcp.h"

namespace rtsp {
namespace {

int64_t WallClockUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The address tells apart two sources made in the same microsecond. The shifts bring high bits
// down into the 32 that are kept, and 0 is replaced because senderSsrc uses 0 for "none yet".
uint32_t MakeOwnSsrc(const void* self) {
    uint64_t seed = static_cast<uint64_t>(WallClockUs()) ^ reinterpret_cast<uintptr_t>(self);
    seed ^= seed >> 33;
    seed *= 0xff51afd7ed558ccdull;
    seed ^= seed >> 33;
    uint32_t ssrc = static_cast<uint32_t>(seed);
    return ssrc == 0 ? 1 : ssrc;
}

}  // namespace

// A clock rate of 0 becomes 90000, since the time calculations divide by it.
RtpSource::RtpSource(Environment& env, unsigned payloadFormat, unsigned clockRate,
                     const std::string& codecName, const std::string& fmtp)
    : FramedSource(env),
      payloadFormat_(payloadFormat),
      clockRate_(clockRate == 0 ? 90000 : clockRate),
      ownSsrc_(MakeOwnSsrc(this)),
      depacketizer_(MakeDepacketizer(codecName, fmtp)),
      reorder_(std::make_unique<ReorderBuffer>()) {}

// Both timers' callbacks capture this, so neither may outlive the source.
RtpSource::~RtpSource() {
    env().loop().cancel(reportTimer_);
    env().loop().cancel(holdTimer_);
}

// A change replaces the buffer: packets still held are discarded without being processed or
// counted, and the next packet starts the sequence afresh.
void RtpSource::setReordering(bool on) {
    if (on == reordering_) return;
    reordering_ = on;
    env().loop().cancel(holdTimer_);
    reorder_ = std::make_unique<ReorderBuffer>(on ? kMaxHeldPackets : 0);
}

uint64_t RtpSource::framesDropped() const { return depacketizer_->dropped(); }

void RtpSource::handleRtpPacket(uint8_t* packet, size_t size, const uint8_t* bufferStart) {
    if (packet == nullptr || size < kRtpHeaderBytes) {
        ++stats_.packetsDiscarded;
        return;
    }
    // The handler sees packets in arrival order and before the checks below, so also ones that are
    // then discarded.
    if (auxHandler_) auxHandler_(packet, size, bufferStart);
    RtpPacketView view;
    if (!ParseRtpPacket(packet, size, &view) || view.payloadType != payloadFormat_) {
        ++stats_.packetsDiscarded;
        return;
    }
    // The numbering of a new sender has nothing to do with the old one, so the buffer starts again
    // and the wait for the old gap ends. An SSRC of 0 stands for no sender yet.
    if (stats_.senderSsrc != view.ssrc) {
        if (stats_.senderSsrc != 0) {
            TRELVIK_LOG_INFO("rtsp: RTP source changed its SSRC to %u", view.ssrc);
            reorder_ = std::make_unique<ReorderBuffer>(reordering_ ? kMaxHeldPackets : 0);
            env().loop().cancel(holdTimer_);
        }
        stats_.senderSsrc = view.ssrc;
    }
    // The buffer hands back bare bytes, possibly its own copy of an earlier packet, so the header
    // is parsed again here.
    auto process = [this](uint8_t* data, size_t n, uint32_t lostBefore) {
        RtpPacketView p;
        if (!ParseRtpPacket(data, n, &p)) return;
        stats_.packetsLost += lostBefore;
        processInOrder(p, lostBefore > 0);
    };
    if (!reorder_->push(view.seq, packet, size, process)) {
        ++stats_.packetsDiscarded;
        return;
    }
    // Jitter measures arrival, so a packet counts when it comes in, even if it is still held; late
    // and duplicate ones have already returned above.
    updateJitter(view.timestamp);
    if (reorder_->held() == 0) {
        env().loop().cancel(holdTimer_);
    } else if (holdTimer_ == 0) {
        // A running timer is not restarted by further held packets, so a steady stream behind a
        // gap cannot put off the release. The token is cleared first so that a later gap can arm
        // the timer again.
        holdTimer_ = env().loop().schedule(kReorderWaitUs, [this, process] {
            holdTimer_ = 0;
            reorder_->release(process);
        });
    }
}

void RtpSource::processInOrder(const RtpPacketView& packet, bool gapBefore) {
    ++stats_.packetsReceived;
    if (!haveSequence_) {
        haveSequence_ = true;
        baseSeq_ = packet.seq;
        stats_.extendedHighestSeq = packet.seq;
    } else {
        uint16_t highest = static_cast<uint16_t>(stats_.extendedHighestSeq);
        uint32_t cycles = stats_.extendedHighestSeq & 0xFFFF0000u;
        // A much lower number means the 16-bit counter wrapped: after 65535, packet 2 is 65533
        // below, so the extended number becomes 0x10002.
        if (packet.seq < highest && highest - packet.seq > 0x8000) cycles += 0x10000;
        stats_.extendedHighestSeq = cycles | packet.seq;
    }
    // Stays set until beginUnit hands it on, as this packet may not begin a unit.
    if (gapBefore) lossPending_ = true;
    // The marker bit belongs to the last unit the packet yields.
    packetMarker_ = packet.marker;
    depacketizer_->depacketize(packet, gapBefore, *this);
    noteDrops();
}

// Called both after a packet and before a unit begins, so that a drop inside a packet marks the
// next unit, even one from the same packet.
void RtpSource::noteDrops() {
    if (depacketizer_->dropped() == dropsSeen_) return;
    dropsSeen_ = depacketizer_->dropped();
    lossPending_ = true;
}

void RtpSource::beginUnit(uint32_t timestamp) {
    noteDrops();
    FrameMarks marks;
    marks.rtpTimestamp = timestamp;
    // A loss is reported on one unit, the first to begin after it.
    marks.lossBefore = lossPending_;
    lossPending_ = false;
    beginFrame(toPresentationTime(timestamp), marks);
}

void RtpSource::appendUnit(const uint8_t* data, size_t size) { appendFrame(data, size); }

void RtpSource::endUnit(bool lastOfPacket) { endFrame(lastOfPacket && packetMarker_); }

void RtpSource::abandonUnit() {
    // What comes next says that a unit was lost before it.
    lossPending_ = true;
    abandonFrame();
}

void RtpSource::synchronizeTo(uint64_t ntp, uint32_t rtpTimestamp) {
    // NTP counts from 1900; a sender without a clock sends 0 (or a time before 1970).
    constexpr uint64_t kNtpToUnixSeconds = 2208988800u;
    uint64_t seconds = ntp >> 32;
    if (seconds <= kNtpToUnixSeconds) return;
    // The low 32 bits are a fraction of a second: 0x80000000 gives 500000 us. The product stays
    // below 2^64.
    int64_t us = static_cast<int64_t>(seconds - kNtpToUnixSeconds) * 1000000 +
                 static_cast<int64_t>(((ntp & 0xFFFFFFFFu) * 1000000) >> 32);
    // Times follow the RTP clock; the first report ties it to the sender's wall clock, so that
    // the streams of one sender share one clock. A later report moves that tie only when it
    // disagrees by more than the tolerance: senders sample the two clocks a little apart, and
    // following each report would step every later picture by that difference.
    if (synchronized_ && !tiePending_) {
        // The report's timestamp is measured from the last packet's without moving
        // lastOffsetTicks_. At 90000 Hz an offset of 180000 ticks stands for 2 s past the base; a
        // report saying 2.5 s gives a drift of 500000 us.
        int64_t offset = lastOffsetTicks_ + static_cast<int32_t>(rtpTimestamp - lastRtp_);
        int64_t drift = us - (timeBaseUs_ + offset * 1000000 / static_cast<int64_t>(clockRate_));
        if (drift >= -kSenderReportToleranceUs && drift <= kSenderReportToleranceUs) return;
        TRELVIK_LOG_INFO("rtsp: sender report moves the presentation clock by %lld ms",
                         static_cast<long long>(drift / 1000));
    }
    synchronized_ = true;
    // The tie waits for toPresentationTime to reach a suitable picture, and a newer report
    // replaces a waiting one. Before the first picture there is no order to keep, so it applies at
    // once.
    tiePending_ = true;
    pendingUs_ = us;
    pendingRtp_ = rtpTimestamp;
    if (!haveTimeBase_) applyPendingTie(rtpTimestamp);
}

void RtpSource::applyPendingTie(uint32_t rtpTimestamp) {
    haveTimeBase_ = true;
    tiePending_ = false;
    timeBaseUs_ = pendingUs_;
    timeBaseRtp_ = pendingRtp_;
    // Both offsets must be counted from the new tie's timestamp, together with the new base. The
    // result is negative for a picture sampled before the report.
    lastOffsetTicks_ = static_cast<int32_t>(rtpTimestamp - pendingRtp_);
    lastRtp_ = rtpTimestamp;
    aheadOffsetTicks_ = lastOffsetTicks_;
}

PresentationTime RtpSource::toPresentationTime(uint32_t rtpTimestamp) {
    // Without a sender report the first picture gets the local wall-clock time.
    if (!haveTimeBase_) {
        haveTimeBase_ = true;
        timeBaseUs_ = WallClockUs();
        timeBaseRtp_ = rtpTimestamp;
        lastRtp_ = rtpTimestamp;
        lastOffsetTicks_ = 0;
        aheadOffsetTicks_ = 0;
    }
    // Unwrap the 32-bit timestamp by signed steps from the previous one.
    lastOffsetTicks_ += static_cast<int32_t>(rtpTimestamp - lastRtp_);
    lastRtp_ = rtpTimestamp;
    // A new tie starts at a picture ahead of every earlier one (not a B-frame shown before an
    // earlier picture), so that a forward step keeps the pictures in their display order. A
    // timestamp more than a second behind is a sender that started over, not a B-frame.
    if (lastOffsetTicks_ > aheadOffsetTicks_ ||
        lastOffsetTicks_ < aheadOffsetTicks_ - static_cast<int64_t>(clockRate_)) {
        // This rewrites the base and lastOffsetTicks_, so the time computed below already follows
        // the new tie.
        if (tiePending_) applyPendingTie(rtpTimestamp);
        // After a restart the mark moves back, or the new pictures would not count as ahead.
        aheadOffsetTicks_ = lastOffsetTicks_;
    }
    int64_t us = timeBaseUs_ + lastOffsetTicks_ * 1000000 / static_cast<int64_t>(clockRate_);
    PresentationTime t;
    t.seconds = us / 1000000;
    t.microseconds = us % 1000000;
    // Division truncates toward zero, so -1 us first gives 0 s and -1 us, then becomes -1 s and
    // 999999 us.
    if (t.microseconds < 0) {
        t.microseconds += 1000000;
        t.seconds -= 1;
    }
    return t;
}

void RtpSource::updateJitter(uint32_t rtpTimestamp) {
    // RFC 3550 A.8, arrival time in timestamp units.
    int64_t arrival =
        static_cast<int64_t>(platform::MonotonicMs()) * static_cast<int64_t>(clockRate_) / 1000;
    int64_t transit = arrival - static_cast<int64_t>(rtpTimestamp);
    if (haveTransit_) {
        int64_t d = transit - lastTransit_;
        if (d < 0) d = -d;
        // When the RTP timestamp wraps, transit jumps by about 2^32; the limit keeps that step out
        // of the average.
        if (d < (int64_t(1) << 31)) {
            int64_t j = static_cast<int64_t>(stats_.jitter);
            // Moves a sixteenth of the way to the new difference: from 160, a difference of 320
            // gives 170.
            j += (d - j) / 16;
            stats_.jitter = static_cast<uint32_t>(j < 0 ? 0 : j);
        }
    }
    haveTransit_ = true;
    lastTransit_ = transit;
}

void RtpSource::handleRtcpPacket(const uint8_t* data, size_t size) {
    RtcpEvents events;
    events.onSenderReport = [this](uint32_t ssrc, uint64_t ntp, uint32_t rtpTimestamp) {
        // Before the first RTP packet the sender is unknown, so a report from any SSRC is
        // accepted.
        if (stats_.senderSsrc != 0 && ssrc != stats_.senderSsrc) return;
        stats_.lastSrNtpMiddle = static_cast<uint32_t>(ntp >> 16);
        stats_.lastSrArrivalMs = platform::MonotonicMs();
        synchronizeTo(ntp, rtpTimestamp);
    };
    bool bye = false;
    events.onBye = [this, &bye](uint32_t ssrc) {
        if (stats_.senderSsrc == 0 || ssrc == stats_.senderSsrc) bye = true;
    };
    ParseRtcp(data, size, events);
    if (bye) {
        TRELVIK_LOG_INFO("rtsp: RTCP BYE from the sender");
        // BYE is acted on after the walk through the packet, and through a copy, so the handler
        // may replace byeHandler_ or destroy the source; no member is touched after it.
        std::function<void()> handler = byeHandler_;
        if (handler) handler();
    }
}

// The first report goes out after one full interval, not at once.
void RtpSource::startRtcp(RtcpSender sender, uint32_t intervalMs) {
    rtcpSender_ = std::move(sender);
    rtcpIntervalMs_ = intervalMs == 0 ? 5000 : intervalMs;
    scheduleReport();
}

void RtpSource::stopRtcp(bool sendBye) {
    env().loop().cancel(reportTimer_);
    // The BYE must go out before the sender is cleared, since sendReport does nothing without one.
    if (sendBye && rtcpSender_) sendReport(true);
    rtcpSender_ = nullptr;
}

void RtpSource::scheduleReport() {
    // Keeps a single report timer when startRtcp is called again.
    env().loop().cancel(reportTimer_);
    reportTimer_ = env().loop().schedule(int64_t(rtcpIntervalMs_) * 1000, [this] {
        reportTimer_ = 0;
        sendReport(false);
        scheduleReport();
    });
}

void RtpSource::sendReport(bool bye) {
    if (!rtcpSender_) return;
    ReportBlock block;
    // Until a packet has been processed there is nothing to report on, and the report goes out
    // without a block.
    bool haveBlock = stats_.packetsReceived > 0;
    if (haveBlock) {
        // Both ends count: base 100 and highest 109 make 10 expected.
        uint64_t expected = uint64_t(stats_.extendedHighestSeq - baseSeq_) + 1;
        uint64_t expectedInterval = expected - expectedPrior_;
        uint64_t receivedInterval = stats_.packetsReceived - receivedPrior_;
        // Saved so that the next fraction covers just the packets since this report.
        expectedPrior_ = expected;
        receivedPrior_ = stats_.packetsReceived;
        uint64_t lostInterval =
            expectedInterval > receivedInterval ? expectedInterval - receivedInterval : 0;
        block.ssrc = stats_.senderSsrc;
        // With 10 expected and 8 received since the last report, 2 * 256 / 10 gives 51.
        block.fractionLost = expectedInterval == 0
                                 ? 0
                                 : static_cast<uint8_t>((lostInterval << 8) / expectedInterval);
        int64_t cumulative =
            static_cast<int64_t>(expected) - static_cast<int64_t>(stats_.packetsReceived);
        block.cumulativeLost = static_cast<int32_t>(cumulative);
        block.extendedHighestSeq = stats_.extendedHighestSeq;
        block.jitter = stats_.jitter;
        block.lastSr = stats_.lastSrNtpMiddle;
        // Without a sender report the delay stays 0; 1500 ms after one it is 98304.
        if (stats_.lastSrArrivalMs != 0)
            block.delaySinceLastSr = static_cast<uint32_t>(
                (platform::MonotonicMs() - stats_.lastSrArrivalMs) * 65536 / 1000);
    }
    std::vector<uint8_t> packet =
        BuildReceiverReport(ownSsrc_, haveBlock ? &block : nullptr, "trelvik", bye);
    // The copy keeps the callable alive if the call replaces or clears rtcpSender_.
    RtcpSender sender = rtcpSender_;
    sender(packet.data(), packet.size());
}

}  // namespace rtsp
