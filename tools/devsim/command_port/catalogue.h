// The device's recordings: per channel, back-to-back recordings of that channel's clip over the
// configured time range, in device time. Built once at service construction; immutable after,
// so connection threads search it without a lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "clip_media.h"

namespace devsim {

struct Recording {
    uint32_t channel = 0;      // from 0
    uint16_t type = 0;         // device file type
    uint32_t start = 0;        // device time of the first frame
    uint32_t end = 0;          // start + duration in seconds
    uint32_t beginOffset = 0;  // position on the simulated disk
    uint32_t endOffset = 0;
    const ClipMedia* clip = nullptr;
    uint32_t durationMs() const { return (end - start) * 1000; }
};

struct CatalogueSettings {
    uint32_t start = 0;  // device time where the first recordings begin
    uint32_t end = 0;    // no recording reaches beyond this device time
    uint32_t channels = 1;
    uint32_t recordingSeconds = 0;  // 0: the length of the channel's clip, rounded up
    uint32_t gapSeconds = 0;        // pause between two recordings of a channel
    std::vector<uint16_t> types;    // device file types, given to the recordings in turn
    size_t maxRecordings = 100000;  // bound on the catalogue's size
};

class Catalogue {
  public:
    // Channel c records clips[c % clips.size()]; no clips gives an empty catalogue.
    Catalogue(const CatalogueSettings& settings, const std::vector<ClipMedia>& clips);

    // Recordings of a channel overlapping [start, end] whose type matches, in time order.
    std::vector<const Recording*> search(int32_t channel, int32_t type, uint32_t start,
                                         uint32_t end, size_t limit) const;
    // Bit i: day i (86400 s from start) holds a matching recording; at most 32 days.
    uint32_t dayMask(int32_t channel, int32_t type, uint32_t start, uint32_t end) const;
    // The recording whose file name ("A_B_C_D") is given, or null.
    const Recording* findByName(const std::string& name) const;
    size_t size() const { return recordings_.size(); }
    const std::vector<Recording>& recordings() const { return recordings_; }

    // Whether a recording of type recordType answers a request for the device file type
    // requested: 19 matches every type, 45 both 2 and 5, and the alternative codes of a type
    // (81 to 94: type + 35; 96: type 5) match the type.
    static bool typeMatches(uint16_t recordType, int32_t requested);

  private:
    std::vector<Recording> recordings_;  // by channel, then start time
};

}  // namespace devsim
