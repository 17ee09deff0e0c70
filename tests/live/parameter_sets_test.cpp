// The parameter sets a live stream carried last: taken from the front of an access unit up to
// its first slice (with or without a leading start code, an H.265 unit that itself begins 00 01
// included), the last of each kind kept, nothing given before every kind has come, a unit too
// large for a parameter set never kept, and a change of codec forgetting the other codec's.
#include "live/parameter_sets.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using rtsp_access::ParameterSets;

// Units joined by 00 00 00 01, without one in front (as the frame assembly hands them over).
Bytes Join(const std::vector<Bytes>& units, bool leadingStartCode = false) {
    Bytes out;
    for (const Bytes& unit : units) {
        if (!out.empty() || leadingStartCode) out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), unit.begin(), unit.end());
    }
    return out;
}

// Each unit behind a start code, as Prefix gives them.
Bytes Prefixed(const std::vector<Bytes>& units) { return Join(units, true); }

// H.265 headers: type << 1, then layer 0 / temporal id 1.
const Bytes kVps = {0x40, 0x01, 0x0C, 0x01, 0xFF};
const Bytes kSps = {0x42, 0x01, 0x01, 0x60, 0x80};  // units end in a stop bit, never 00
const Bytes kPps = {0x44, 0x01, 0xC1, 0x72};
const Bytes kSei = {0x4E, 0x01, 0x05, 0x10};
const Bytes kIdr = {0x28, 0x01, 0xAF, 0x00, 0x00, 0x03, 0x01, 0x42};
const Bytes kCra = {0x2A, 0x01, 0xAF, 0x1C, 0x42};
const Bytes kTrailN = {0x00, 0x01, 0xE0, 0x10};  // type 0: begins 00 01
const Bytes kVps2 = {0x40, 0x01, 0x0C, 0x02, 0xEE};
// H.264.
const Bytes kSps264 = {0x67, 0x4D, 0x40, 0x1E};
const Bytes kPps264 = {0x68, 0xEE, 0x3C, 0x80};
const Bytes kAud264 = {0x09, 0xF0};
const Bytes kIdr264 = {0x65, 0x88, 0x84, 0x80};
const Bytes kSlice264 = {0x41, 0x9A, 0x02};

TEST(ParameterSets, KeepsTheLastSetsOfEachKindFromTheFrontOfAnAccessUnit) {
    struct Step {
        const char* name;
        bool h265;
        Bytes frame;
        bool carries;  // what Note says
        Bytes prefix;  // what it gives after the step
    };
    const std::vector<Step> steps = {
        {"no sets yet", true, Join({kCra}), false, {}},
        {"only some kinds", true, Join({kSps, kPps, kCra}), false, {}},
        {"the missing kind completes them", true, Join({kVps, kSei, kIdr}), false,
         Prefixed({kVps, kSps, kPps})},
        {"a key picture with all of them", true, Join({kVps, kSps, kPps, kSei, kIdr}, true), true,
         Prefixed({kVps, kSps, kPps})},
        {"a picture without sets keeps them", true, Join({kTrailN}), false,
         Prefixed({kVps, kSps, kPps})},
        {"sets behind the first slice are not looked at", true, Join({kCra, kVps2}), false,
         Prefixed({kVps, kSps, kPps})},
        {"a new set replaces its kind", true, Join({kVps2, kSps, kPps, kCra}), true,
         Prefixed({kVps2, kSps, kPps})},
        {"a change of codec forgets them", false, Join({kAud264, kSlice264}), false, {}},
        {"H.264 needs SPS and PPS", false, Join({kAud264, kSps264, kPps264, kIdr264}), true,
         Prefixed({kSps264, kPps264})},
    };
    ParameterSets sets;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        EXPECT_EQ(sets.Note(step.frame.data(), step.frame.size(), step.h265), step.carries);
        EXPECT_EQ(sets.Prefix(), step.prefix);
    }
}

TEST(ParameterSets, NeverKeepsAUnitTooLargeForAParameterSet) {
    Bytes bigSps = kSps;
    bigSps.resize(rtsp_access::kMaxParameterSetBytes + 1, 0x5A);
    ParameterSets sets;
    const Bytes frame = Join({kVps, bigSps, kPps, kIdr});
    sets.Note(frame.data(), frame.size(), true);
    EXPECT_TRUE(sets.Prefix().empty());
    const Bytes good = Join({kSps});
    sets.Note(good.data(), good.size(), true);
    EXPECT_EQ(sets.Prefix(), Prefixed({kVps, kSps, kPps}));
}

}  // namespace
