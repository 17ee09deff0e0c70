// The pictures the device holds and the layouts of the picture records on the wire. The sizes
// are fixed by the protocol (wire/command_protocol.h); the meaning of the fields is this
// device's:
//
// PictureQuery (28 bytes, 0x1006D): int32 channel + 1 (0: every channel) at 0, int32 type
//   (0: every type) at 4, uint32 start at 8 and end at 12 (device time; both 0: any time),
//   int32 most records wanted (0: no limit) at 16, 20 and 24 zero.
// PictureRecord (24 bytes): uint16 index in the store at 0, uint8 channel + 1 at 2, bytes 3 and
//   4 unused, uint16 type at 5 (unaligned), uint8 format (1 JPEG) at 7, uint32 time at 8, uint32
//   size at 12, uint32 picture id at 16, uint32 FNV-1a checksum of the bytes at 20.
// PictureInfo (28 bytes, ahead of the bytes of 0x10072): uint16 width at 0, uint16 height at 2,
//   uint32 channel + 1 at 4, time at 8, length at 12, picture id at 16, type at 20, format at 24.
//
// Immutable after construction: read by every connection thread without a lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "command_service.h"

namespace devsim {

constexpr uint8_t kPictureFormatJpeg = 1;

struct PictureQuery {
    int32_t channel = 0;  // channel + 1, 0 for all
    int32_t type = 0;
    uint32_t start = 0;
    uint32_t end = 0;
    int32_t maxCount = 0;
};
PictureQuery decodePictureQuery(const uint8_t* in28);
void encodePictureQuery(const PictureQuery& q, uint8_t* out28);

struct PictureRecordFields {
    uint16_t index = 0;
    uint8_t channel = 0;  // channel + 1
    uint16_t type = 0;
    uint8_t format = 0;
    uint32_t time = 0;
    uint32_t size = 0;
    uint32_t id = 0;
    uint32_t checksum = 0;
};
void encodePictureRecord(const PictureRecordFields& r, uint8_t* out24);
PictureRecordFields decodePictureRecord(const uint8_t* in24);

uint32_t fnv1a(const uint8_t* data, size_t n);

class PictureSet {
  public:
    // The configured pictures, or generated ones spread over [start, end) device time.
    PictureSet(const CommandServiceConfig& config, uint32_t start, uint32_t end);

    std::vector<size_t> search(const PictureQuery& q) const;
    // Index of the picture a request names (by id at 16, checked against index at 0), or -1.
    long find(const uint8_t* record24) const;
    PictureRecordFields record(size_t index) const;
    void encodeInfo(size_t index, uint8_t* out28) const;
    const PictureSpec& picture(size_t index) const { return pictures_[index]; }
    size_t size() const { return pictures_.size(); }

  private:
    std::vector<PictureSpec> pictures_;
};

}  // namespace devsim
