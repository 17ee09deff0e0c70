/*
 * Converts single samples between 16-bit linear and G.711 codes by shifts and segment arithmetic,
 * with no state kept.
 */
#include "player/codec/g711.h"

namespace mirelo {

uint8_t linearToAlaw(int16_t sample) {
    int pcm = sample >> 3;  // 13-bit magnitude
    int mask;
    if (pcm >= 0) {
        mask = 0xd5;
    } else {
        mask = 0x55;
        // Maps -1 to 0 and -4096 to 4095, so the magnitude stays within the last segment.
        pcm = -pcm - 1;
    }
    static const int kSegmentEnd[8] = {0x1f, 0x3f, 0x7f, 0xff, 0x1ff, 0x3ff, 0x7ff, 0xfff};
    int segment = 0;
    while (segment < 8 && pcm > kSegmentEnd[segment]) ++segment;
    if (segment >= 8) return static_cast<uint8_t>(0x7f ^ mask);
    int code = segment << 4;
    // 1000 >> 3 is 125, in segment 2: code 0x2f, returned as 0xfa, which alawToLinear() turns into
    // 1008.
    code |= segment < 2 ? (pcm >> 1) & 0x0f : (pcm >> segment) & 0x0f;
    return static_cast<uint8_t>(code ^ mask);
}

int16_t alawToLinear(uint8_t code) {
    int value = code ^ 0x55;
    int t = (value & 0x0f) << 4;
    int segment = (value & 0x70) >> 4;
    if (segment == 0) {
        t += 8;
    } else if (segment == 1) {
        t += 0x108;
    } else {
        t += 0x108;
        t <<= segment - 1;
    }
    return static_cast<int16_t>((value & 0x80) ? t : -t);
}

int16_t mulawToLinear(uint8_t code) {
    int value = ~code & 0xff;
    int t = ((value & 0x0f) << 3) + 0x84;
    // Code 0x00 gives 252 << 7 = 32256; less the bias of 0x84 that is -32124.
    t <<= (value & 0x70) >> 4;
    return static_cast<int16_t>((value & 0x80) ? (0x84 - t) : (t - 0x84));
}

}  // namespace mirelo
