/*
 * Walks Annex B byte ranges and answers questions about the access unit they hold. splitNalUnits()
 * finds the units between start codes, nalType() reads their types, and the key-frame, slice-type
 * and parameter-set functions run over that list. probePictureSize() collects the parameter sets
 * and lets libavcodec's parser read the size from them. No state is kept between calls.
 */
#include "player/codec/annexb.h"

#include <cstring>

#include "mirelo/mirelo.h"
#include "player/codec/av_util.h"
#include "rtsp/nal_units.h"

namespace mirelo {

VideoCodec videoCodecFromCode(int code) {
    if (code == ORV_VIDEO_H264) return VideoCodec::H264;
    if (code == ORV_VIDEO_H265) return VideoCodec::H265;
    return VideoCodec::None;
}

namespace {

// Position of the next start code (00 00 01) at or after from; size when none. Sets codeLength to
// 3 or 4 (00 00 00 01).
size_t findStartCode(const uint8_t* data, size_t size, size_t from, size_t& codeLength) {
    size_t i = from;
    // At least three bytes must remain: that keeps the memchr length, size - i - 2, at 1 or more
    // and the reads up to data[i + 2] in range.
    while (i + 3 <= size) {
        // Jump to the next zero byte: slice data has few, so this skips most bytes at once.
        const void* zero = std::memchr(data + i, 0, size - i - 2);
        if (zero == nullptr) break;
        i = static_cast<size_t>(static_cast<const uint8_t*>(zero) - data);
        if (data[i + 1] == 0 && data[i + 2] == 1) {
            // In 00 00 00 01 the match comes at the second zero, so the code begins one byte back.
            // A zero before from is not looked at, as it lies outside the range searched.
            if (i > from && data[i - 1] == 0) {
                codeLength = 4;
                return i - 1;
            }
            codeLength = 3;
            return i;
        }
        ++i;
    }
    codeLength = 0;
    return size;
}

}  // namespace

// The units point into data without copying, so the buffer must outlive the list.
std::vector<NalUnit> splitNalUnits(const uint8_t* data, size_t size) {
    std::vector<NalUnit> units;
    if (data == nullptr || size == 0) return units;
    size_t codeLength = 0;
    size_t start = findStartCode(data, size, 0, codeLength);
    if (start > 0) {
        // Leading bytes without a start code: a unit of their own.
        units.push_back({data, start});
    }
    while (start < size) {
        size_t begin = start + codeLength;
        size_t nextLength = 0;
        size_t next = findStartCode(data, size, begin, nextLength);
        // In 00 00 01 65 88 00 00 00 00 01 the next code starts at index 6; the zero at index 5 is
        // cut, leaving 65 88. The last unit has no code after it and keeps its zeros.
        size_t end = next;
        while (end > begin && data[end - 1] == 0 && next < size) --end;  // trailing zero bytes
        if (end > begin) units.push_back({data + begin, end - begin});
        start = next;
        codeLength = nextLength;
    }
    return units;
}

int nalType(VideoCodec codec, const NalUnit& nal) {
    if (nal.size == 0) return -1;
    // 0x65 gives 5, an IDR slice. In H.265 the type sits one bit higher, so 0x26 gives 19.
    if (codec == VideoCodec::H264) return nal.data[0] & 0x1f;
    if (codec == VideoCodec::H265) return (nal.data[0] >> 1) & 0x3f;
    return -1;
}

int recoveryDistance(VideoCodec codec, const uint8_t* data, size_t size) {
    long distance = -1;
    for (const NalUnit& nal : splitNalUnits(data, size)) {
        int t = nalType(codec, nal);
        if (codec == VideoCodec::H264 && t == 5) return 0;
        // Further SEI units are read only while the distance is still negative; an IDR later in
        // the unit still returns 0.
        if (codec == VideoCodec::H264 && t == nal::kH264Sei && distance < 0)
            distance = nal::H264RecoveryFrameCount(nal.data, nal.size);
        if (codec == VideoCodec::H265 && t >= 16 && t <= 21) return 0;
    }
    // Clamping before the cast keeps the long within int: 70000 becomes 65536.
    return distance > kMaxRecoveryDistance ? kMaxRecoveryDistance : static_cast<int>(distance);
}

bool isKeyFrame(VideoCodec codec, const uint8_t* data, size_t size) {
    return recoveryDistance(codec, data, size) >= 0;
}

int firstSliceType(VideoCodec codec, const uint8_t* data, size_t size) {
    for (const NalUnit& nal : splitNalUnits(data, size)) {
        int t = nalType(codec, nal);
        if (codec == VideoCodec::H264 && t >= 1 && t <= 5) return t;
        if (codec == VideoCodec::H265 && t >= 0 && t <= 31) return t;
    }
    return -1;
}

bool isSkippedLeadingType(VideoCodec codec, int type) {
    return codec == VideoCodec::H265 && (type == 8 || type == 9);
}

bool mayHaveSkippedLeading(VideoCodec codec, int type) {
    return codec == VideoCodec::H265 && ((type >= 16 && type <= 18) || type == 21);
}

std::vector<uint8_t> parameterSets(VideoCodec codec, const uint8_t* data, size_t size) {
    static const uint8_t kStart[4] = {0, 0, 0, 1};
    std::vector<uint8_t> out;
    for (const NalUnit& nal : splitNalUnits(data, size)) {
        int t = nalType(codec, nal);
        bool isSet = (codec == VideoCodec::H264 && (t == 7 || t == 8)) ||
                     (codec == VideoCodec::H265 && t >= 32 && t <= 34);
        if (!isSet) continue;
        out.insert(out.end(), kStart, kStart + 4);
        out.insert(out.end(), nal.data, nal.data + nal.size);
    }
    return out;
}

void appendWithStartCode(std::vector<uint8_t>& out, const uint8_t* data, size_t size) {
    bool hasStart = size >= 3 && data[0] == 0 && data[1] == 0 &&
                    (data[2] == 1 || (size >= 4 && data[2] == 0 && data[3] == 1));
    if (!hasStart) {
        static const uint8_t kStart[4] = {0, 0, 0, 1};
        out.insert(out.end(), kStart, kStart + 4);
    }
    out.insert(out.end(), data, data + size);
}

PictureSize probePictureSize(VideoCodec codec, const uint8_t* data, size_t size) {
    PictureSize result;
    AVCodecID id = codec == VideoCodec::H264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_HEVC;
    if (codec == VideoCodec::None) return result;
    std::vector<uint8_t> sets = parameterSets(codec, data, size);
    // Without parameter sets there is no size to read, so such units leave before the cost of a
    // parser.
    if (sets.empty()) return result;
    // The parser needs a codec context but no decoder: one without a codec has no decoder
    // state to allocate and clear, which is most of the probe's cost.
    ParserPtr parser(av_parser_init(id));
    CodecContextPtr context(avcodec_alloc_context3(nullptr));
    if (!parser || !context) return result;
    context->codec_type = AVMEDIA_TYPE_VIDEO;
    context->codec_id = id;
    // The buffer holds a whole access unit, so the parser need not wait for the start of the next
    // one to end the frame.
    parser->flags |= PARSER_FLAG_COMPLETE_FRAMES;
    // The parser reads the sizes from the parameter sets; the access unit itself follows so that
    // H.264's parser sees a slice and finishes the frame.
    std::vector<uint8_t> unit = sets;
    // The unit may begin without a start code; appended bare, it would run on into the last
    // parameter set.
    appendWithStartCode(unit, data, size);
    // libavcodec's bit readers may read past the end, hence the zeroed tail, which the length
    // passed below leaves out.
    unit.resize(unit.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    uint8_t* out = nullptr;
    int outSize = 0;
    av_parser_parse2(parser.get(), context.get(), &out, &outSize, unit.data(),
                     static_cast<int>(unit.size() - AV_INPUT_BUFFER_PADDING_SIZE), AV_NOPTS_VALUE,
                     AV_NOPTS_VALUE, 0);
    if (parser->width > 0 && parser->height > 0) {
        result.width = parser->width;
        result.height = parser->height;
    } else if (context->width > 0 && context->height > 0) {
        result.width = context->width;
        result.height = context->height;
    }
    return result;
}

}  // namespace mirelo
