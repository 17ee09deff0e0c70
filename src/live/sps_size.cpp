/*
 * Reads the cropped picture size out of an H.264 or H.265 sequence parameter set.
 * PictureSizeFromSps splits the bytes into NAL units and sends the first SPS through Rbsp into a
 * BitReader, which H264Size or H265Size reads in bitstream order. Fields have variable lengths, so
 * even unused ones must be read to reach the next. A read past the end gives 0 and clears ok() for
 * good, so one check after the last field covers them all.
 */
#include "live/sps_size.h"

#include <vector>

namespace rtsp_access {
namespace {

constexpr size_t kMaxSpsBytes = 1024;  // far above any real SPS; only this much is read

// Bits of an RBSP (emulation prevention bytes removed); reads past the end fail.
class BitReader {
  public:
    explicit BitReader(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
    bool ok() const { return ok_; }

    uint32_t Bits(int n) {
        uint32_t value = 0;
        for (int i = 0; i < n; ++i) value = (value << 1) | Bit();
        return value;
    }
    void Skip(int n) {
        for (int i = 0; i < n; ++i) Bit();
    }
    // Exp-Golomb, unsigned; at most 31 leading zeros.
    uint32_t Ue() {
        int zeros = 0;
        while (ok_ && Bit() == 0) {
            if (++zeros > 31) {
                ok_ = false;
                return 0;
            }
        }
        if (zeros == 0) return 0;
        // 00101 has two zeros before its first 1, so 3 plus the last two bits (1) gives 4. With 31
        // zeros the largest result is 2^32 - 2, which still fits.
        return ((1u << zeros) - 1) + Bits(zeros);
    }
    int32_t Se() {
        const uint32_t k = Ue();
        // Codes 1, 2, 3, 4 become 1, -1, 2, -2. Ue's ceiling keeps k + 1 from wrapping and both
        // results within int32.
        return (k & 1) ? static_cast<int32_t>((k + 1) / 2) : -static_cast<int32_t>(k / 2);
    }

  private:
    uint32_t Bit() {
        if (position_ >= bytes_.size() * 8) {
            ok_ = false;
            return 0;
        }
        const uint32_t bit = (bytes_[position_ / 8] >> (7 - position_ % 8)) & 1;
        ++position_;
        return bit;
    }

    std::vector<uint8_t> bytes_;
    size_t position_ = 0;
    bool ok_ = true;
};

// The NAL unit's payload after its header, without emulation prevention bytes.
std::vector<uint8_t> Rbsp(const uint8_t* nal, size_t length, size_t headerBytes) {
    std::vector<uint8_t> out;
    int zeros = 0;
    for (size_t i = headerBytes; i < length && out.size() < kMaxSpsBytes; ++i) {
        // 00 00 03 01 becomes 00 00 01. The count restarts at the dropped byte, so another 3 is
        // dropped only after two more zeros.
        if (zeros >= 2 && nal[i] == 3) {
            zeros = 0;
            continue;
        }
        zeros = nal[i] == 0 ? zeros + 1 : 0;
        out.push_back(nal[i]);
    }
    return out;
}

// A cropping (H.264) or conformance (H.265) window: a flag, then four offsets when set.
struct Window {
    // 64 bits wide, so that sums and products of the 32-bit offsets cannot overflow.
    int64_t left = 0, right = 0, top = 0, bottom = 0;
};
Window ReadWindow(BitReader& r) {
    Window window;
    if (r.Bits(1) != 0) {
        window.left = r.Ue();
        window.right = r.Ue();
        window.top = r.Ue();
        window.bottom = r.Ue();
    }
    return window;
}

bool Plausible(int64_t width, int64_t height) {
    return width > 0 && height > 0 && width <= kMaxPictureSide && height <= kMaxPictureSide;
}

void SkipScalingList(BitReader& r, int size) {
    int last = 8, next = 8;
    // Once next is 0 the remaining entries take no bits, and reading on would shift every later
    // field. From the initial 8, a delta of -8 does this at once.
    for (int j = 0; j < size && r.ok(); ++j) {
        // In 64 bits: a damaged list's delta may be near the int32 limits.
        if (next != 0) next = static_cast<int>(((int64_t{last} + r.Se()) % 256 + 256) % 256);
        last = next == 0 ? last : next;
    }
}

bool H264Size(BitReader r, int* width, int* height) {
    const uint32_t profile = r.Bits(8);
    r.Skip(16);  // constraint flags, level
    r.Ue();      // seq_parameter_set_id
    // Profiles outside the list below carry no chroma field and are 4:2:0, which is chroma 1.
    uint32_t chroma = 1;
    bool separatePlanes = false;
    switch (profile) {
        case 100:
        case 110:
        case 122:
        case 244:
        case 44:
        case 83:
        case 86:
        case 118:
        case 128:
        case 138:
        case 139:
        case 134:
        case 135:
            chroma = r.Ue();
            if (chroma > 3) return false;
            if (chroma == 3) separatePlanes = r.Bits(1) != 0;
            r.Ue();  // bit depths
            r.Ue();
            r.Skip(1);
            if (r.Bits(1) != 0) {  // scaling matrices
                for (int i = 0; i < (chroma != 3 ? 8 : 12) && r.ok(); ++i) {
                    if (r.Bits(1) != 0) SkipScalingList(r, i < 6 ? 16 : 64);
                }
            }
            break;
        default:
            break;
    }
    r.Ue();  // log2_max_frame_num_minus4
    const uint32_t pocType = r.Ue();
    if (pocType == 0) {
        r.Ue();
    } else if (pocType == 1) {
        r.Skip(1);
        r.Se();
        r.Se();
        const uint32_t cycle = r.Ue();
        if (cycle > 255) return false;
        for (uint32_t i = 0; i < cycle && r.ok(); ++i) r.Se();
    } else if (pocType != 2) {
        return false;
    }
    r.Ue();  // max_num_ref_frames
    r.Skip(1);
    const int64_t mbWidth = int64_t{r.Ue()} + 1;
    const int64_t mapHeight = int64_t{r.Ue()} + 1;
    const int64_t frameMbsOnly = r.Bits(1);
    if (frameMbsOnly == 0) r.Skip(1);
    r.Skip(1);  // direct_8x8_inference
    const Window crop = ReadWindow(r);
    if (!r.ok()) return false;
    const int64_t arrayType = separatePlanes ? 0 : chroma;
    const int64_t unitX = arrayType == 0 ? 1 : (arrayType == 3 ? 1 : 2);
    // With frameMbsOnly 0 a map unit covers two rows of macroblocks: 34 units give 2 * 34 * 16 =
    // 1088 lines, the 4:2:0 crop unit is 4, and a bottom offset of 2 leaves 1080. With
    // frameMbsOnly 1, 68 units and an offset of 4 at unit 2 give the same.
    const int64_t unitY = (arrayType == 0 ? 1 : (arrayType == 1 ? 2 : 1)) * (2 - frameMbsOnly);
    const int64_t w = mbWidth * 16 - unitX * (crop.left + crop.right);
    const int64_t h = (2 - frameMbsOnly) * mapHeight * 16 - unitY * (crop.top + crop.bottom);
    if (!Plausible(w, h)) return false;
    *width = static_cast<int>(w);
    *height = static_cast<int>(h);
    return true;
}

bool H265Size(BitReader r, int* width, int* height) {
    r.Skip(4);  // sps_video_parameter_set_id
    const uint32_t subLayers = r.Bits(3);
    r.Skip(1);
    // profile_tier_level: general profile (88 bits) and level (8 bits), then the sub-layers'.
    r.Skip(88 + 8);
    bool profilePresent[8] = {};
    bool levelPresent[8] = {};
    // The flags of all sub-layers come before the data they announce, so they are kept for the
    // second loop. Three bits give at most 7 sub-layers, within the arrays of 8.
    for (uint32_t i = 0; i < subLayers; ++i) {
        profilePresent[i] = r.Bits(1) != 0;
        levelPresent[i] = r.Bits(1) != 0;
    }
    // The flag pairs are padded to eight: 2 sub-layers leave 6 pairs, 12 bits.
    if (subLayers > 0) r.Skip(2 * static_cast<int>(8 - subLayers));
    for (uint32_t i = 0; i < subLayers; ++i) {
        if (profilePresent[i]) r.Skip(88);
        if (levelPresent[i]) r.Skip(8);
    }
    r.Ue();  // sps_seq_parameter_set_id
    const uint32_t chroma = r.Ue();
    if (chroma > 3) return false;
    if (chroma == 3) r.Skip(1);
    const int64_t w = r.Ue();
    const int64_t h = r.Ue();
    const Window window = ReadWindow(r);
    if (!r.ok()) return false;
    // Window offsets count chroma samples: in 4:2:0 a coded height of 1088 with a bottom offset of
    // 4 gives 1088 - 2 * 4 = 1080.
    const int64_t subWidth = (chroma == 1 || chroma == 2) ? 2 : 1;
    const int64_t subHeight = chroma == 1 ? 2 : 1;
    const int64_t croppedW = w - subWidth * (window.left + window.right);
    const int64_t croppedH = h - subHeight * (window.top + window.bottom);
    if (!Plausible(croppedW, croppedH)) return false;
    *width = static_cast<int>(croppedW);
    *height = static_cast<int>(croppedH);
    return true;
}

}  // namespace

bool PictureSizeFromSps(const uint8_t* data, size_t length, bool h265, int* width, int* height) {
    if (data == nullptr || width == nullptr || height == nullptr) return false;
    size_t start = 0;
    while (start < length) {
        // The NAL unit runs to the next start code.
        size_t end = start;
        while (end + 2 < length && !(data[end] == 0 && data[end + 1] == 0 && data[end + 2] == 1))
            ++end;
        // The scan stops two bytes short, so the last unit is extended to the end; start then
        // passes length and the loop ends.
        if (end + 2 >= length) end = length;
        size_t nalEnd = end;
        while (nalEnd > start && data[nalEnd - 1] == 0) --nalEnd;  // 00 00 00 01's first zero
        const size_t nalLength = nalEnd - start;
        const uint8_t* nal = data + start;
        // Passes over the empty unit found before a leading start code and units too short to hold
        // a size.
        if (nalLength > 2) {
            // A first byte of 0x67 gives type 7 in H.264, and 0x42 gives 33 in H.265. The first
            // SPS decides: when it cannot be read, later ones are not tried.
            const int type = h265 ? (nal[0] >> 1) & 0x3F : nal[0] & 0x1F;
            if (!h265 && type == 7)
                return H264Size(BitReader(Rbsp(nal, nalLength, 1)), width, height);
            if (h265 && type == 33)
                return H265Size(BitReader(Rbsp(nal, nalLength, 2)), width, height);
        }
        start = end + 3;
    }
    return false;
}

}  // namespace rtsp_access
