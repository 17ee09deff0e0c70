// NAL unit types of H.264 (ITU-T H.264 table 7-1) and H.265 (ITU-T H.265 table 7-1), the RTP
// payload structures that carry them (RFC 6184, RFC 7798) and the key-frame tests, for everyone
// who looks at NAL units: the RTP stack's depacketizers, the live path's frame assembly and queue,
// and the simulator's packetizer, and the recovery points of H.264 SEI units (for them and the
// player). Header only, constants and pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nal {

// H.264: the type is the low five bits of the one-byte NAL unit header.
constexpr int kH264Slice = 1;  // non-IDR slice (types 1 to 5 are slices)
constexpr int kH264Idr = 5;
constexpr int kH264Sei = 6;
constexpr int kH264Sps = 7;
constexpr int kH264Pps = 8;
constexpr int kH264Aud = 9;
constexpr int kH264StapA = 24;  // RTP aggregation packet
constexpr int kH264FuA = 28;    // RTP fragmentation unit

// H.265: the type is bits 1 to 6 of the first of the two header bytes.
constexpr int kH265MaxVcl = 31;  // types 0 to 31 are slice segments (VCL)
constexpr int kH265IdrWRadl = 19;
constexpr int kH265IdrNLp = 20;
constexpr int kH265Cra = 21;
constexpr int kH265Vps = 32;
constexpr int kH265Sps = 33;
constexpr int kH265Pps = 34;
constexpr int kH265Aud = 35;
constexpr int kH265PrefixSei = 39;
constexpr int kH265SuffixSei = 40;
constexpr int kH265Ap = 48;  // RTP aggregation packet
constexpr int kH265Fu = 49;  // RTP fragmentation unit

constexpr int H264Type(uint8_t firstByte) { return firstByte & 0x1F; }
constexpr int H265Type(uint8_t firstByte) { return (firstByte >> 1) & 0x3F; }

constexpr bool H264IsSlice(int type) { return type >= kH264Slice && type <= kH264Idr; }
constexpr bool H265IsSlice(int type) { return type >= 0 && type <= kH265MaxVcl; }
constexpr bool H265IsIdr(int type) { return type == kH265IdrWRadl || type == kH265IdrNLp; }

// H.264 SEI payload type of a recovery point: decoding may start at its access unit.
constexpr int kH264SeiRecoveryPoint = 6;

// Reads the RBSP of a NAL unit: the bytes after its header with the emulation prevention bytes
// (the 03 of 00 00 03) taken out, and bits of them, never past the unit's end.
class RbspReader {
  public:
    constexpr RbspReader(const uint8_t* unit, std::size_t size, std::size_t header)
        : data_(unit), size_(size), pos_(header < size ? header : size) {}

    // The next RBSP byte; false at the unit's end.
    constexpr bool Byte(uint8_t* out) {
        if (pos_ < size_ && zeros_ >= 2 && data_[pos_] == 3) {
            ++pos_;  // an emulation prevention byte
            zeros_ = 0;
        }
        if (pos_ >= size_) return false;
        *out = data_[pos_++];
        zeros_ = *out == 0 ? zeros_ + 1 : 0;
        return true;
    }
    // The unit's bytes not read yet: at least as many as the RBSP bytes left.
    constexpr std::size_t Left() const { return size_ - pos_; }
    // Whether RBSP bytes follow other than the trailing bits (a last 0x80, then zeros).
    constexpr bool MoreData() const {
        RbspReader rest = *this;
        uint8_t byte = 0;
        if (!rest.Byte(&byte)) return false;
        if (byte != 0x80) return true;
        while (rest.Byte(&byte))
            if (byte != 0) return true;
        return false;
    }
    // A payload type or size of an SEI message: 0xFF bytes of 255 each, then the last byte.
    constexpr bool SeiNumber(std::size_t* out) {
        std::size_t value = 0;
        uint8_t byte = 0xFF;
        while (byte == 0xFF) {
            if (!Byte(&byte)) return false;
            value += byte;
        }
        *out = value;
        return true;
    }

  private:
    const uint8_t* data_;
    std::size_t size_;
    std::size_t pos_;
    int zeros_ = 0;  // zero bytes just read
};

// Bits of `count` RBSP bytes, most significant first, for the fields of one SEI payload.
class PayloadBits {
  public:
    constexpr PayloadBits(RbspReader& reader, std::size_t count) : reader_(reader), left_(count) {}
    constexpr bool Bit(int* out) {
        if (bitsLeft_ == 0) {
            if (left_ == 0 || !reader_.Byte(&byte_)) return false;
            --left_;
            bitsLeft_ = 8;
        }
        --bitsLeft_;
        *out = (byte_ >> bitsLeft_) & 1;
        return true;
    }
    // An unsigned Exp-Golomb code, ue(v), of at most 31 leading zero bits.
    constexpr bool Ue(uint32_t* out) {
        int zeros = 0;
        int bit = 0;
        for (;;) {
            if (!Bit(&bit)) return false;
            if (bit) break;
            if (++zeros > 31) return false;
        }
        uint64_t value = 1;
        for (int i = 0; i < zeros; ++i) {
            if (!Bit(&bit)) return false;
            value = value << 1 | static_cast<uint64_t>(bit);
        }
        *out = static_cast<uint32_t>(value - 1);
        return true;
    }
    // The payload's bytes not read yet are passed over.
    constexpr bool SkipRest() {
        uint8_t byte = 0;
        for (; left_ > 0; --left_)
            if (!reader_.Byte(&byte)) return false;
        return true;
    }

  private:
    RbspReader& reader_;
    std::size_t left_;
    uint8_t byte_ = 0;
    int bitsLeft_ = 0;
};

// The recovery_frame_cnt of the recovery point in an H.264 SEI unit (with its header byte, no
// start code): 0 when the access unit is whole at once (an open GOP's I picture), more while an
// intra refresh sweeps; -1 when the unit is no SEI or holds no recovery point. Every payload is
// bounded by the unit: one that claims more bytes than are left ends the search.
constexpr long H264RecoveryFrameCount(const uint8_t* unit, std::size_t size) {
    if (unit == nullptr || size < 2 || H264Type(unit[0]) != kH264Sei) return -1;
    RbspReader reader(unit, size, 1);
    while (reader.MoreData()) {
        std::size_t type = 0, length = 0;
        if (!reader.SeiNumber(&type) || !reader.SeiNumber(&length) || length > reader.Left())
            return -1;
        PayloadBits payload(reader, length);
        if (type == kH264SeiRecoveryPoint) {
            uint32_t frames = 0;
            return payload.Ue(&frames) ? static_cast<long>(frames) : -1;
        }
        if (!payload.SkipRest()) return -1;
    }
    return -1;
}

// A unit that begins a key frame as the live path sends it: the IDR slice itself, or the first
// parameter set (SPS in H.264, VPS in H.265) that a merged key frame starts with.
constexpr bool H264OpensKeyFrame(uint8_t firstByte) {
    return H264Type(firstByte) == kH264Idr || H264Type(firstByte) == kH264Sps;
}
constexpr bool H265OpensKeyFrame(uint8_t firstByte) {
    return H265Type(firstByte) == kH265Vps || H265IsIdr(H265Type(firstByte));
}

// The first slice of a picture: first_mb_in_slice 0 (H.264, the ue(v) code "1", the top bit after
// the header) or first_slice_segment_in_pic_flag (H.265, the top bit after the two-byte header).
// `unit` holds `size` bytes of one NAL unit without start code.
constexpr bool H264FirstSliceOfPicture(const uint8_t* unit, std::size_t size) {
    return size > 1 && H264IsSlice(H264Type(unit[0])) && (unit[1] & 0x80) != 0;
}
constexpr bool H265FirstSliceOfPicture(const uint8_t* unit, std::size_t size) {
    return size > 2 && H265IsSlice(H265Type(unit[0])) && (unit[2] & 0x80) != 0;
}

}  // namespace nal
