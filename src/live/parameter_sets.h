// ParameterSets: the last sequence and picture parameter sets (and H.265 video parameter sets) a
// live stream carried in its frames, so that a decoder or a recording that joins the stream at a
// later key picture can be given them. Encoders often send them only with the first key picture
// (an H.265 open GOP goes on with CRA pictures that carry none). The sets come before the first
// slice of an access unit; only that part of a frame is looked at. One set of each kind is kept
// (the last seen), of at most kMaxParameterSetBytes. Owned by one live stream's display; used on
// its strand only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace rtsp_access {

// A longer unit is no parameter set of a real stream and is not kept.
constexpr std::size_t kMaxParameterSetBytes = 16384;

class ParameterSets {
  public:
    // Remembers the parameter sets at the front of the access unit `data` (NAL units behind
    // start codes; the first may lack its start code), up to its first slice. True when the
    // unit holds every kind of set the codec needs (SPS and PPS, for H.265 also the VPS).
    bool Note(const uint8_t* data, std::size_t size, bool h265);
    // The sets seen so far, each behind a 4-byte start code (VPS, SPS, PPS order); empty until
    // every kind has come.
    const std::vector<uint8_t>& Prefix() const { return prefix_; }
    void Clear();

  private:
    void Rebuild();

    bool h265_ = false;
    std::vector<uint8_t> sets_[3];  // VPS (H.265 only), SPS, PPS: the NAL units without start code
    std::vector<uint8_t> prefix_;
};

}  // namespace rtsp_access
