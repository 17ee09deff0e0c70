/*
 * Holds the picture list and translates between it and the fixed little-endian layouts. The
 * constructor takes the configured pictures or generates a set, after which search yields indexes
 * that record and encodeInfo turn into wire fields. A client returns such a record to name a
 * picture, and find recovers the index from it, so record and find must agree on how ids are
 * built.
 */
#include "picture_set.h"

#include <cstring>
#include <string>

#include "jpeg_maker.h"
#include "wire/command_protocol.h"

namespace devsim {
namespace {
constexpr uint32_t kPictureIdBase = 5000;  // ids are index + base: never 0, distinct from index
}

using rtsp_access::getLe16;
using rtsp_access::getLe32;
using rtsp_access::getLe32s;
using rtsp_access::putLe16;
using rtsp_access::putLe32;

// Reads up to offset 19 with no length check; the caller must have checked the size.
PictureQuery decodePictureQuery(const uint8_t* in) {
    PictureQuery q;
    q.channel = getLe32s(in + 0);
    q.type = getLe32s(in + 4);
    q.start = getLe32(in + 8);
    q.end = getLe32(in + 12);
    q.maxCount = getLe32s(in + 16);
    return q;
}

void encodePictureQuery(const PictureQuery& q, uint8_t* out) {
    // Clearing first leaves the bytes that no field covers, 20 to 27, at zero.
    std::memset(out, 0, rtsp_access::kPictureQuerySize);
    putLe32(out + 0, static_cast<uint32_t>(q.channel));
    putLe32(out + 4, static_cast<uint32_t>(q.type));
    putLe32(out + 8, q.start);
    putLe32(out + 12, q.end);
    putLe32(out + 16, static_cast<uint32_t>(q.maxCount));
}

void encodePictureRecord(const PictureRecordFields& r, uint8_t* out) {
    std::memset(out, 0, rtsp_access::kPictureRecordSize);
    putLe16(out + 0, r.index);
    out[2] = r.channel;
    putLe16(out + 5, r.type);
    out[7] = r.format;
    putLe32(out + 8, r.time);
    putLe32(out + 12, r.size);
    putLe32(out + 16, r.id);
    putLe32(out + 20, r.checksum);
}

PictureRecordFields decodePictureRecord(const uint8_t* in) {
    PictureRecordFields r;
    r.index = getLe16(in + 0);
    r.channel = in[2];
    r.type = getLe16(in + 5);
    r.format = in[7];
    r.time = getLe32(in + 8);
    r.size = getLe32(in + 12);
    r.id = getLe32(in + 16);
    r.checksum = getLe32(in + 20);
    return r;
}

// The 32-bit multiplication is meant to wrap. Empty input returns the starting value.
uint32_t fnv1a(const uint8_t* data, size_t n) {
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < n; ++i) {
        h ^= data[i];
        h *= 16777619u;
    }
    return h;
}

PictureSet::PictureSet(const CommandServiceConfig& config, uint32_t start, uint32_t end) {
    pictures_ = config.pictures;
    // Configured pictures replace the generated ones entirely; pictureCount is then ignored.
    if (!pictures_.empty()) return;
    const uint32_t count = config.pictureCount;
    const uint32_t channels = config.channels == 0 ? 1 : config.channels;
    const uint64_t span = end > start ? end - start : 0;
    for (uint32_t i = 0; i < count; ++i) {
        PictureSpec p;
        // Sizes, channels and types cycle with i so that filters have something to tell apart:
        // picture 5 is 24 x 32 and of type 3.
        p.width = static_cast<uint16_t>(16 + 8 * (i % 4));
        p.height = static_cast<uint16_t>(16 + 8 * (i % 3));
        p.channel = static_cast<uint8_t>(i % channels);
        p.type = static_cast<uint16_t>(1 + i % 3);
        // span is 64-bit so that the product does not overflow. Four pictures over 1000 to 1100
        // get times 1000, 1025, 1050 and 1075; with an empty span all get start.
        p.time = static_cast<uint32_t>(start + (count ? span * i / count : 0));
        p.jpeg = makeJpeg(p.width, p.height, "devsim picture " + std::to_string(i));
        pictures_.push_back(std::move(p));
    }
}

// Returns indexes in store order, so maxCount keeps the first matches rather than the newest. The
// end time is inclusive here.
std::vector<size_t> PictureSet::search(const PictureQuery& q) const {
    std::vector<size_t> found;
    for (size_t i = 0; i < pictures_.size(); ++i) {
        if (q.maxCount > 0 && found.size() >= static_cast<size_t>(q.maxCount)) break;
        const PictureSpec& p = pictures_[i];
        if (q.channel != 0 && q.channel != p.channel + 1) continue;
        if (q.type != 0 && q.type != p.type) continue;
        if ((q.start != 0 || q.end != 0) && (p.time < q.start || p.time > q.end)) continue;
        found.push_back(i);
    }
    return found;
}

long PictureSet::find(const uint8_t* record) const {
    const PictureRecordFields r = decodePictureRecord(record);
    // Must precede the subtraction, which would wrap for a smaller id.
    if (r.id < kPictureIdBase) return -1;
    const uint32_t index = r.id - kPictureIdBase;
    // Both numbers in the record have to name the same picture: id 5003 is accepted only with
    // index 3.
    if (index >= pictures_.size() || index != r.index) return -1;
    return static_cast<long>(index);
}

PictureRecordFields PictureSet::record(size_t index) const {
    const PictureSpec& p = pictures_[index];
    PictureRecordFields r;
    r.index = static_cast<uint16_t>(index);
    r.channel = static_cast<uint8_t>(p.channel + 1);
    r.type = p.type;
    r.format = kPictureFormatJpeg;
    r.time = p.time;
    r.size = static_cast<uint32_t>(p.jpeg.size());
    r.id = static_cast<uint32_t>(index) + kPictureIdBase;
    r.checksum = fnv1a(p.jpeg.data(), p.jpeg.size());
    return r;
}

// Size, time, id and channel + 1 are built as in record, so a client can match the data to its
// search result.
void PictureSet::encodeInfo(size_t index, uint8_t* out) const {
    const PictureSpec& p = pictures_[index];
    std::memset(out, 0, rtsp_access::kPictureInfoSize);
    putLe16(out + 0, p.width);
    putLe16(out + 2, p.height);
    putLe32(out + 4, p.channel + 1u);
    putLe32(out + 8, p.time);
    putLe32(out + 12, static_cast<uint32_t>(p.jpeg.size()));
    putLe32(out + 16, static_cast<uint32_t>(index) + kPictureIdBase);
    putLe32(out + 20, p.type);
    putLe32(out + 24, kPictureFormatJpeg);
}

}  // namespace devsim
