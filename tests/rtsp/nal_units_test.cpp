// The recovery points of H.264 SEI units: payload types and sizes with 0xFF bytes, emulation
// prevention bytes in and between the messages, and units cut short, which never read past their
// end.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "rtsp/nal_units.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A recovery point payload (type 6) of recovery_frame_cnt 0 and of 24, exact_match_flag set.
const Bytes kRecovery0 = {0x06, 0x01, 0xC4};
const Bytes kRecovery24 = {0x06, 0x02, 0x0C, 0xC4};

TEST(H264RecoveryPoint, FoundWhereverItIsAndOnlyWithinTheUnit) {
    Bytes longUserData = {0x05, 0xFF, 0x01};  // user data, 255 + 1 bytes of it
    longUserData.resize(3 + 256, 0xAB);
    struct Case {
        const char* name;
        Bytes unit;  // header byte, messages, trailing bits
        long frames;
    };
    const std::vector<Case> cases = {
        {"an open GOP's I picture", Cat({{0x06}, kRecovery0, {0x80}}), 0},
        {"an intra refresh, whole 24 pictures later", Cat({{0x06}, kRecovery24, {0x80}}), 24},
        {"nal_ref_idc bits set in the header", Cat({{0x66}, kRecovery24, {0x80}}), 24},
        {"after a user data message", Cat({{0x06, 0x05, 0x03, 0x11, 0x22, 0x33}, kRecovery0,
                                           {0x80}}), 0},
        {"after a payload of 256 bytes (size 0xFF 0x01)", Cat({{0x06}, longUserData, kRecovery24,
                                                               {0x80}}), 24},
        {"after a payload type of 0xFF 0x07 (262)", Cat({{0x06, 0xFF, 0x07, 0x01, 0x42},
                                                         kRecovery0, {0x80}}), 0},
        // User data 00 00, then a picture timing type (01) escaped as 03 01: read without the
        // escape, the messages after it would be misread.
        {"an emulation prevention byte between messages",
         Cat({{0x06, 0x05, 0x02, 0x00, 0x00, 0x03, 0x01, 0x01, 0xFF}, kRecovery24, {0x80}}), 24},
        // A payload of three bytes 00 00 01, sent as 00 00 03 01: its size counts two zeros and
        // the 01, not the escape.
        {"an emulation prevention byte inside a payload",
         Cat({{0x06, 0x05, 0x03, 0x00, 0x00, 0x03, 0x01}, kRecovery0, {0x80}}), 0},
        {"trailing zero bytes after the trailing bits", Cat({{0x06}, kRecovery0,
                                                             {0x80, 0x00, 0x00}}), 0},
        {"user data alone", {0x06, 0x05, 0x02, 0xAA, 0xBB, 0x80}, -1},
        {"a buffering period alone", {0x06, 0x00, 0x01, 0x80, 0x80}, -1},
        {"not an SEI: an IDR slice", Cat({{0x65}, kRecovery0, {0x80}}), -1},
        {"the header alone", {0x06}, -1},
        {"a type and no size", {0x06, 0x06}, -1},
        {"a payload type of 0xFF bytes to the end", {0x06, 0xFF, 0xFF}, -1},
        {"a size and no payload", {0x06, 0x06, 0x01}, -1},
        {"a recovery point cut in its code", {0x06, 0x06, 0x02, 0x0C}, -1},
        {"a recovery point of one byte of zeros", {0x06, 0x06, 0x01, 0x00, 0x80}, -1},
        {"a size past the unit's end", {0x06, 0x06, 0x05, 0xC4, 0x80}, -1},
        {"a size of 0xFF bytes past the unit's end", {0x06, 0x06, 0xFF, 0xFF, 0x10, 0xC4, 0x80},
         -1},
        {"a message before it claims more than the unit",
         Cat({{0x06, 0x05, 0xFF, 0x00, 0x11}, kRecovery0, {0x80}}), -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy of the exact size, so that a read past the end shows under the sanitizers.
        const std::vector<uint8_t> unit(c.unit);
        EXPECT_EQ(nal::H264RecoveryFrameCount(unit.data(), unit.size()), c.frames);
        // Every shorter cut of a unit that holds one either finds the same or nothing.
        for (std::size_t cut = 0; cut < unit.size(); ++cut) {
            const std::vector<uint8_t> part(unit.begin(), unit.begin() + cut);
            const long frames = nal::H264RecoveryFrameCount(part.data(), part.size());
            EXPECT_TRUE(frames == -1 || frames == c.frames) << "cut at " << cut;
        }
    }
    EXPECT_EQ(nal::H264RecoveryFrameCount(nullptr, 8), -1);
}

}  // namespace
