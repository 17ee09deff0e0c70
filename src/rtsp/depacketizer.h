// Depacketizers: small state machines that turn the payloads of in-order RTP packets into frames.
//   H.264 (RFC 6184): single NAL unit, STAP-A, FU-A -> NAL units without start codes.
//   H.265 (RFC 7798): single NAL unit, AP, FU -> NAL units without start codes.
//   MPEG4-GENERIC AAC (RFC 3640): the AU headers removed, one frame per access unit.
//   Anything else (G.711, G.726, LATM, ...): one frame per packet, the payload as it is.
// Invariants: a fragmented NAL unit is only delivered when all of its fragments arrived in
// sequence (start, middles, end, one timestamp); anything else drops it whole. Aggregates are
// checked completely before any of their units is delivered. No output unit exceeds
// kMaxNalUnitBytes. Loop thread only (or any one thread); owned by its RTP source.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "rtsp/limits.h"
#include "rtsp/rtp_packet.h"

namespace rtsp {

class Depacketizer {
  public:
    // One output frame: bytes, length, RTP timestamp.
    using Output = std::function<void(const uint8_t* data, size_t size, uint32_t timestamp)>;

    virtual ~Depacketizer() = default;
    // `gapBefore`: packets were lost just before this one.
    virtual void push(const RtpPacketView& packet, bool gapBefore, const Output& out) = 0;

    // Units dropped: fragments lost or without start, malformed aggregates, too large units.
    uint64_t dropped() const { return dropped_; }
    // Packets of a kind this depacketizer does not take (STAP-B, MTAP, FU-B, PACI, ...).
    uint64_t unsupported() const { return unsupported_; }

  protected:
    uint64_t dropped_ = 0;
    uint64_t unsupported_ = 0;
};

// Puts a fragmented NAL unit together; shared by H.264 and H.265.
class FragmentAssembler {
  public:
    // Starts a unit with its reconstructed NAL header; drops (and returns true for) an unfinished
    // earlier one.
    bool start(const uint8_t* header, size_t headerSize, uint32_t timestamp);
    // Appends a piece; false when there is no unit or it would grow beyond the limit (then
    // dropped).
    bool append(const uint8_t* data, size_t size, uint32_t timestamp);
    bool active() const { return active_; }
    // Drops an unfinished unit; true when there was one.
    bool abandon();
    const std::vector<uint8_t>& unit() const { return unit_; }
    uint32_t timestamp() const { return timestamp_; }
    void finish() { active_ = false; }

    // The fragmentation rules shared by FU-A and the H.265 FU; each returns the number of units
    // dropped, to be counted by the depacketizer.
    // Packets were lost before this one: an unfinished unit is dropped and its remaining pieces
    // are skipped without being counted again.
    unsigned onGap();
    // A packet that is not a fragment ends an unfinished unit (it is incomplete).
    unsigned onOtherPacket();
    // One fragment: `header` (the reconstructed NAL header) is used when it starts the unit; the
    // whole unit goes to `out` with its last piece. A piece without its start drops the rest
    // of its unit, counted once.
    unsigned onFragment(const uint8_t* header, size_t headerSize, bool startsUnit, bool endsUnit,
                        const uint8_t* data, size_t size, uint32_t timestamp,
                        const Depacketizer::Output& out);

  private:
    std::vector<uint8_t> unit_;
    uint32_t timestamp_ = 0;
    bool active_ = false;
    bool skipping_ = false;  // the rest of a unit already counted as dropped
};

class H264Depacketizer : public Depacketizer {
  public:
    void push(const RtpPacketView& packet, bool gapBefore, const Output& out) override;

  private:
    void pushFragment(const RtpPacketView& packet, const Output& out);
    void pushStapA(const RtpPacketView& packet, const Output& out);
    FragmentAssembler fragment_;
};

class H265Depacketizer : public Depacketizer {
  public:
    // `donl`: the stream carries decoding order numbers (sprop-max-don-diff above 0): a DONL
    // field after the payload header of single units and first fragments, DONL/DOND before each
    // aggregated unit. They are skipped.
    explicit H265Depacketizer(bool donl = false) : donl_(donl) {}
    void push(const RtpPacketView& packet, bool gapBefore, const Output& out) override;

  private:
    void pushFragment(const RtpPacketView& packet, const Output& out);
    void pushAggregate(const RtpPacketView& packet, const Output& out);
    FragmentAssembler fragment_;
    bool donl_;
    std::vector<uint8_t> scratch_;  // a single unit put back together without its DONL
};

// MPEG4-GENERIC: AU-headers-length (bits), AU headers of sizeLength + indexLength bits (the
// first) or sizeLength + indexDeltaLength bits (the rest), then the access units. An access unit
// larger than a packet comes in fragments: one AU header of its whole size in each, the marker on
// the last; it is delivered once all of it arrived in sequence.
class AacDepacketizer : public Depacketizer {
  public:
    AacDepacketizer(unsigned sizeLength, unsigned indexLength, unsigned indexDeltaLength,
                    unsigned samplesPerFrame = 1024)
        : sizeLength_(sizeLength),
          indexLength_(indexLength),
          indexDeltaLength_(indexDeltaLength),
          samplesPerFrame_(samplesPerFrame) {}
    void push(const RtpPacketView& packet, bool gapBefore, const Output& out) override;

  private:
    void pushFragment(const uint8_t* data, size_t size, size_t unitSize, const RtpPacketView& p,
                      const Output& out);
    unsigned sizeLength_, indexLength_, indexDeltaLength_, samplesPerFrame_;
    std::vector<uint8_t> partial_;
    size_t partialSize_ = 0;  // whole size of the unit being put together; 0 when none
    uint32_t partialTimestamp_ = 0;
    bool skippingFragments_ = false;  // the rest of a unit already counted as dropped
};

class PassThroughDepacketizer : public Depacketizer {
  public:
    void push(const RtpPacketView& packet, bool gapBefore, const Output& out) override;
};

// The depacketizer for a codec name of an rtpmap (upper case) and its fmtp parameters.
std::unique_ptr<Depacketizer> MakeDepacketizer(const std::string& codecName,
                                               const std::string& fmtp);
// The value of one fmtp parameter ("" when absent); names compare without case.
std::string FmtpParameter(const std::string& fmtp, const std::string& name);

}  // namespace rtsp
