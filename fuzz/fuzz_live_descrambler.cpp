// RTP packets as the descrambler sees them: the input is cut into reads (each prefixed by a
// 2-byte length and a 2-byte piece offset), all in one receive buffer, handed over in order.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "live/descrambler.h"
#include "platform/debug_output.h"

namespace {
// Every line is formatted (debug level) and dropped.
void Discard(int, const char*, void*) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    platform::SetLogSink(&Discard, static_cast<int>(platform::LogLevel::kDebug), nullptr);
    rtsp_access::StreamKey key(data[0] % 12, 0x5A);
    rtsp_access::PacketDescrambler descrambler(key, 96);
    std::vector<uint8_t> buffer(data + 1, data + size);  // exactly sized: ASan sees overreads
    std::size_t at = 0;
    while (at + 4 <= buffer.size()) {
        const std::size_t length = (std::size_t{buffer[at]} << 8 | buffer[at + 1]) % 3000;
        const std::size_t piece = (std::size_t{buffer[at + 2]} << 8 | buffer[at + 3]);
        at += 4;
        const std::size_t available = buffer.size() - at;
        const std::size_t count = length < available ? length : available;
        const std::size_t offset = count == 0 ? 0 : piece % (count + 1);
        descrambler.HandlePacket(buffer.data() + at + offset, count - offset, buffer.data());
        at += count;
    }
    return 0;
}
