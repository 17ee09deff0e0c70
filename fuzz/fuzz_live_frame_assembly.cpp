// NAL units and audio frames as the RTSP client delivers them: the input's first byte picks the
// stream's codec, then each record is a kind/length byte pair, the payload type, a timing byte
// and that many bytes (lengths up to 1500, so merges start, close and overflow). The timing byte:
// bit 0 clear, the delivery has no timing (the merging path); set, it has: bit 1 the marker, bit 2
// a loss before it, bits 3 to 7 the step of the RTP timestamp (0: the same picture), which may
// cross the 32-bit wrap. The payload type's top bit (RTP's are 7 bits) has a timed unit written in
// three pieces, as the RTP stack writes a fragmented one; with an odd length it is abandoned after
// its first piece, as after a lost fragment. The frames land in a queue of the live handle's kind, drained now and
// then (the frames handed back, as the display does) so both its drop and its key-frame gate run.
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
    uint32_t timestamp = 0xFFFFF000u;
    std::size_t fedBytes = 0;
    uint64_t fedUnits = 0;
    while (at + 4 <= size) {
        const int kind = data[at] & 1;
        const std::size_t wanted =
            ((static_cast<std::size_t>(data[at] >> 1) << 8) | data[at + 1]) % 1501;
        const int payloadType = data[at + 2] & 0x7F;
        const bool pieces = (data[at + 2] & 0x80) != 0;
        const uint8_t timing = data[at + 3];
        at += 4;
        const std::size_t length = wanted < size - at ? wanted : size - at;
        if ((timing & 1) == 0) {
            assembly.Input(kind, payloadType, data + at, static_cast<int>(length));
        } else {
            timestamp += static_cast<uint32_t>(timing >> 3) * 3000u;
            rtsp_access::FrameTiming t;
            t.rtpTimestamp = timestamp;
            t.presentationUs = 1000000 + static_cast<int64_t>(timestamp) * 100 / 9;
            t.marker = (timing & 2) != 0;
            t.lossBefore = (timing & 4) != 0;
            if (!pieces || length == 0) {
                assembly.Input(kind, payloadType, data + at, static_cast<int>(length), t);
            } else {
                const std::size_t third = length / 3;
                assembly.BeginFrame(kind, payloadType, t);
                assembly.AppendFrame(kind, data + at, third + 1);
                if (length % 2 == 1) {
                    assembly.AbandonFrame(kind);
                } else {
                    assembly.AppendFrame(kind, data + at + third + 1, third);
                    assembly.AppendFrame(kind, data + at + 2 * third + 1, length - 2 * third - 1);
                    assembly.EndFrame(kind, t.marker);
                }
            }
        }
        if (length > 0) {
            fedBytes += length;
            ++fedUnits;
        }
        at += length;
        if (++records % 64 == 0) {
            while (auto frame = queue.TakeOldest()) {
                if (frame->length <= 0 || frame->Capacity() < static_cast<size_t>(frame->length))
                    __builtin_trap();
                // A picture is its units joined by 4-byte start codes: never more than what came.
                if (static_cast<size_t>(frame->length) > fedBytes + 4 * fedUnits) __builtin_trap();
                queue.Recycle(std::move(frame));
            }
        }
        if (assembly.MergeLength() >= rtsp_access::kMergeBufferBytes) __builtin_trap();
        if (assembly.PicturesDelivered() + assembly.PicturesDropped() > fedUnits) __builtin_trap();
    }
    return 0;
}
