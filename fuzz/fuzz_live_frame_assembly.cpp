// NAL units and audio frames as the RTSP client delivers them: the input's first byte picks the
// stream's codec, then each record is a kind/length byte pair and that many bytes (lengths up
// to 1500, so merges start, close and overflow). The frames land in a queue of the live
// handle's kind, which is drained now and then so both its drop and its key-frame gate run.
#include <cstddef>
#include <cstdint>

#include "live/frame_assembly.h"
#include "platform/debug_output.h"

namespace {
void Discard(int, const char*, void*) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    platform::SetLogSink(&Discard, static_cast<int>(platform::LogLevel::kDebug), nullptr);
    const int codecs[] = {96, 150, 98, 0};
    const int codec = codecs[data[0] % 4];
    rtsp_access::CDataQueue queue;
    queue.SetVideoCodec(codec);
    rtsp_access::FrameAssembly assembly(queue);
    assembly.SetVideoCodec(codec);
    assembly.SetFrameRate(data[0] >> 4);
    std::size_t at = 1;
    int records = 0;
    while (at + 3 <= size) {
        const int kind = data[at] & 1;
        const std::size_t wanted =
            ((static_cast<std::size_t>(data[at] >> 1) << 8) | data[at + 1]) % 1501;
        const int payloadType = data[at + 2];
        at += 3;
        const std::size_t length = wanted < size - at ? wanted : size - at;
        assembly.Input(kind, payloadType, data + at, static_cast<int>(length));
        at += length;
        if (++records % 64 == 0) {
            while (auto frame = queue.TakeOldest()) {
                if (frame->length <= 0 || frame->Capacity() < static_cast<size_t>(frame->length))
                    __builtin_trap();
            }
        }
        if (assembly.MergeLength() >= rtsp_access::kMergeBufferBytes) __builtin_trap();
    }
    return 0;
}
