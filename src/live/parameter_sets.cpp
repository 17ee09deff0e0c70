#include "live/parameter_sets.h"

#include <algorithm>

#include "rtsp/nal_units.h"

namespace rtsp_access {
namespace {

constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};

// Where the unit starting at `from` ends: at the next start code (its leading zeros excluded)
// or at the end of the data. *next is where the following unit begins (size when none).
std::size_t UnitEnd(const uint8_t* data, std::size_t size, std::size_t from, std::size_t* next) {
    for (std::size_t i = from; i + 2 < size; ++i) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) continue;
        *next = i + 3;
        std::size_t end = i;
        while (end > from && data[end - 1] == 0) --end;
        return end;
    }
    *next = size;
    return size;
}

// Index in the kept sets (0 VPS, 1 SPS, 2 PPS), -1 for a slice, -2 for any other unit.
int Kind(uint8_t firstByte, bool h265) {
    if (h265) {
        const int type = nal::H265Type(firstByte);
        if (nal::H265IsSlice(type)) return -1;
        if (type == nal::kH265Vps) return 0;
        if (type == nal::kH265Sps) return 1;
        if (type == nal::kH265Pps) return 2;
        return -2;
    }
    const int type = nal::H264Type(firstByte);
    if (nal::H264IsSlice(type)) return -1;
    if (type == nal::kH264Sps) return 1;
    if (type == nal::kH264Pps) return 2;
    return -2;
}

}  // namespace

bool ParameterSets::Note(const uint8_t* data, std::size_t size, bool h265) {
    if (h265 != h265_) {
        Clear();
        h265_ = h265;
    }
    bool seen[3] = {!h265, false, false};
    bool changed = false;
    std::size_t at = 0;
    // A start code in front of the first unit (two or more zeros and a one; an H.265 unit may
    // itself begin 00 01).
    std::size_t zeros = 0;
    while (zeros < size && data[zeros] == 0) ++zeros;
    if (zeros >= 2 && zeros < size && data[zeros] == 1) at = zeros + 1;
    while (at < size) {
        const int kind = Kind(data[at], h265);
        if (kind == -1) break;  // the sets come before the first slice: no need to walk it
        std::size_t next = size;
        const std::size_t end = UnitEnd(data, size, at, &next);
        if (end > at) {
            if (kind >= 0 && end - at <= kMaxParameterSetBytes) {
                seen[kind] = true;
                std::vector<uint8_t>& kept = sets_[kind];
                if (kept.size() != end - at || !std::equal(kept.begin(), kept.end(), data + at)) {
                    kept.assign(data + at, data + end);
                    changed = true;
                }
            }
        }
        at = next;
    }
    if (changed) Rebuild();
    return seen[0] && seen[1] && seen[2];
}

void ParameterSets::Clear() {
    for (std::vector<uint8_t>& set : sets_) set.clear();
    prefix_.clear();
}

void ParameterSets::Rebuild() {
    prefix_.clear();
    for (int kind = h265_ ? 0 : 1; kind < 3; ++kind) {
        if (sets_[kind].empty()) {
            prefix_.clear();
            return;
        }
        prefix_.insert(prefix_.end(), kStartCode, kStartCode + sizeof kStartCode);
        prefix_.insert(prefix_.end(), sets_[kind].begin(), sets_[kind].end());
    }
}

}  // namespace rtsp_access
