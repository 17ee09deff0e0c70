// Device frames as the player receives them: the input is cut into frames (a length byte pair
// before each), which go through key-frame and parameter-set detection, the picture size probe
// and the picture assembler for both codecs; each frame is also read as AAC framing.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "player/codec/aac_config.h"
#include "player/codec/annexb.h"
#include "player/picture_assembler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace mirelo;
    std::vector<InputFrame> frames;
    size_t at = 0;
    while (at + 2 <= size) {
        size_t length = (static_cast<size_t>(data[at]) << 8) | data[at + 1];
        at += 2;
        if (length > size - at) length = size - at;
        InputFrame frame;
        frame.info.kind = 0;
        frame.bytes.assign(data + at, data + at + length);
        frames.push_back(std::move(frame));
        at += length;
    }
    for (VideoCodec codec : {VideoCodec::H264, VideoCodec::H265}) {
        PictureAssembler assembler;
        size_t out = 0;
        auto sink = [&out](const InputFrame& unit) { out += unit.bytes.size(); };
        for (const InputFrame& frame : frames) {
            const uint8_t* p = frame.bytes.data();
            const size_t n = frame.bytes.size();
            isKeyFrame(codec, p, n);
            parameterSets(codec, p, n);
            if (n < 4096) probePictureSize(codec, p, n);
            assembler.push(codec, frame, sink);
            if (out > (1u << 26)) return 0;  // bounded by the input anyway; keeps runs short
        }
        assembler.idle(sink);
        assembler.flush(sink);
    }
    for (const InputFrame& frame : frames) {
        AdtsInfo adts;
        parseAdts(frame.bytes.data(), frame.bytes.size(), adts);
        std::vector<uint8_t> header(frame.bytes.begin(),
                                    frame.bytes.begin() + std::min<size_t>(frame.bytes.size(), 9));
        audioSpecificConfig(33 + static_cast<int>(frame.bytes.size() % 7), header);
    }
    return 0;
}
