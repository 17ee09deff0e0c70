// Depacketizers: small state machines that turn the payloads of in-order RTP packets into frames.
//   H.264 (RFC 6184): single NAL unit, STAP-A, FU-A -> NAL units without start codes.
//   H.265 (RFC 7798): single NAL unit, AP, FU -> NAL units without start codes.
//   MPEG4-GENERIC AAC (RFC 3640): the AU headers removed, one frame per access unit.
//   Anything else (G.711, G.726, LATM, ...): one frame per packet, the payload as it is.
// A unit goes out in pieces that point into the packet's own bytes (a fragment's reconstructed
// header, the fragment's bytes, an aggregated unit), so that whoever receives it copies each byte
// once, where it is kept. Invariants: every unit begun is either ended or abandoned before the
// next one begins; a fragmented NAL unit is only ended when all of its fragments arrived in
// sequence (start, middles, end, one timestamp), anything else abandons it; aggregates are
// checked completely before any of their units begins; no unit exceeds kMaxNalUnitBytes (it is
// abandoned when it would). Loop thread only (or any one thread); owned by its RTP source.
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

// Receives the units of a depacketizer piece by piece. The bytes of a piece are valid only inside
// the call that passes them.
class UnitOutput {
  public:
    virtual void beginUnit(uint32_t timestamp) = 0;
    virtual void appendUnit(const uint8_t* data, size_t size) = 0;
    // The unit is whole; `lastOfPacket`: no other unit of this packet follows it.
    virtual void endUnit(bool lastOfPacket) = 0;
    // The unit begun is dropped (a piece of it was lost or it grew too large).
    virtual void abandonUnit() = 0;

  protected:
    ~UnitOutput() = default;
};

class Depacketizer {
  public:
    // One output frame: bytes, length, RTP timestamp.
    using Output = std::function<void(const uint8_t* data, size_t size, uint32_t timestamp)>;

    Depacketizer();
    virtual ~Depacketizer();
    // `gapBefore`: packets were lost just before this one.
    virtual void depacketize(const RtpPacketView& packet, bool gapBefore, UnitOutput& out) = 0;
    // The same for a receiver of whole units: a unit in one piece is passed as it lies in the
    // packet, one in several pieces is put together in a buffer of the depacketizer's first.
    void push(const RtpPacketView& packet, bool gapBefore, const Output& out);

    // Units dropped: fragments lost or without start, malformed aggregates, too large units.
    uint64_t dropped() const { return dropped_; }
    // Packets of a kind this depacketizer does not take (STAP-B, MTAP, FU-B, PACI, ...).
    uint64_t unsupported() const { return unsupported_; }

  protected:
    uint64_t dropped_ = 0;
    uint64_t unsupported_ = 0;

  private:
    class WholeUnits;
    std::unique_ptr<WholeUnits> whole_;  // made by the first push
};

// Follows a fragmented NAL unit through its fragments, passing each piece on as it comes; shared
// by H.264 and H.265. The rules (each call returns the number of units dropped, to be counted by
// the depacketizer):
class FragmentAssembler {
  public:
    bool active() const { return active_; }
    // Abandons an unfinished unit; true when there was one.
    bool abandon(UnitOutput& out);
    // Packets were lost before this one: an unfinished unit is abandoned and its remaining pieces
    // are skipped without being counted again.
    unsigned onGap(UnitOutput& out);
    // A packet that is not a fragment ends an unfinished unit (it is incomplete).
    unsigned onOtherPacket(UnitOutput& out);
    // One fragment: `header` (the reconstructed NAL header) begins the unit when the fragment
    // starts it; the unit ends with its last piece. A piece without its start drops the rest of
    // its unit, counted once; a piece of another timestamp, or one that would take the unit past
    // kMaxNalUnitBytes, abandons it.
    unsigned onFragment(const uint8_t* header, size_t headerSize, bool startsUnit, bool endsUnit,
                        const uint8_t* data, size_t size, uint32_t timestamp, UnitOutput& out);

  private:
    bool append(const uint8_t* data, size_t size, uint32_t timestamp, UnitOutput& out);
    size_t size_ = 0;  // bytes of the unit so far
    uint32_t timestamp_ = 0;
    bool active_ = false;
    bool skipping_ = false;  // the rest of a unit already counted as dropped
};

class H264Depacketizer : public Depacketizer {
  public:
    void depacketize(const RtpPacketView& packet, bool gapBefore, UnitOutput& out) override;

  private:
    void pushFragment(const RtpPacketView& packet, UnitOutput& out);
    void pushStapA(const RtpPacketView& packet, UnitOutput& out);
    FragmentAssembler fragment_;
};

class H265Depacketizer : public Depacketizer {
  public:
    // `donl`: the stream carries decoding order numbers (sprop-max-don-diff above 0): a DONL
    // field after the payload header of single units and first fragments, DONL/DOND before each
    // aggregated unit. They are skipped.
    explicit H265Depacketizer(bool donl = false) : donl_(donl) {}
    void depacketize(const RtpPacketView& packet, bool gapBefore, UnitOutput& out) override;

  private:
    void pushFragment(const RtpPacketView& packet, UnitOutput& out);
    void pushAggregate(const RtpPacketView& packet, UnitOutput& out);
    FragmentAssembler fragment_;
    bool donl_;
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
    void depacketize(const RtpPacketView& packet, bool gapBefore, UnitOutput& out) override;

  private:
    void pushFragment(const uint8_t* data, size_t size, size_t unitSize, const RtpPacketView& p,
                      UnitOutput& out);
    // Abandons the unit being put together.
    void dropPartial(UnitOutput& out);
    unsigned sizeLength_, indexLength_, indexDeltaLength_, samplesPerFrame_;
    std::vector<uint32_t> sizes_;  // the AU sizes of the packet being read
    size_t partialReceived_ = 0;   // bytes of the unit being put together so far
    size_t partialSize_ = 0;       // whole size of the unit being put together; 0 when none
    uint32_t partialTimestamp_ = 0;
    bool skippingFragments_ = false;  // the rest of a unit already counted as dropped
};

class PassThroughDepacketizer : public Depacketizer {
  public:
    void depacketize(const RtpPacketView& packet, bool gapBefore, UnitOutput& out) override;
};

// The depacketizer for a codec name of an rtpmap (upper case) and its fmtp parameters.
std::unique_ptr<Depacketizer> MakeDepacketizer(const std::string& codecName,
                                               const std::string& fmtp);
// The value of one fmtp parameter ("" when absent); names compare without case.
std::string FmtpParameter(const std::string& fmtp, const std::string& name);

}  // namespace rtsp
