// NAL unit types of H.264 (ITU-T H.264 table 7-1) and H.265 (ITU-T H.265 table 7-1), the RTP
// payload structures that carry them (RFC 6184, RFC 7798) and the key-frame tests, for everyone
// who looks at NAL units: the RTP stack's depacketizers, the live path's frame assembly and queue,
// and the simulator's packetizer. Header only, constants and pure functions; any thread.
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
