// Device bytes on the command port of record search and record transfer: the input's first byte
// picks the exchange (file search, day status, range status, or the record stream's message loop
// in one of its three modes), the rest is what the device sends, read through an in-memory
// channel until it is used up.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/debug_output.h"
#include "command/memory_channel.h"
#include "playback/record_search.h"
#include "playback/record_stream.h"

namespace {

void Discard(int, const char*, void*) {}

// Takes everything, touching the first and last byte of each piece so that a range handed over
// beyond what was read shows under ASan.
class Sink : public rtsp_access::RecordStreamSink {
  public:
    int32_t OnRecordData(const uint8_t* data, int32_t length,
                         const rtsp_access::StreamInfoRecord&) override {
        if (length > 0 && data == nullptr) __builtin_trap();
        if (length > 0) touched_ ^= data[0] ^ data[length - 1];
        return 0;
    }
    void OnRecordStatus(int32_t, intptr_t) override {}
    uint8_t touched() const { return touched_; }

  private:
    uint8_t touched_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    platform::SetLogSink(&Discard, static_cast<int>(platform::LogLevel::kDebug), nullptr);
    rtsp_access::MemoryChannel channel(data + 1, size - 1);
    RecordSearchRequest request{};
    request.startTime = 1699920000;
    request.endTime = 1699920000 + 86399;
    request.recordType = static_cast<uint16_t>(data[0] << 2);
    rtsp_access::SearchContext context;
    context.biasSeconds = -3600;
    switch (data[0] % 6) {
        case 0: {
            RecordFileInfo entries[8];
            int32_t total = 0;
            rtsp_access::ExchangeFileSearch(channel, context, request, data[0] & 0x40, entries, 8,
                                            &total);
            break;
        }
        case 1:
            rtsp_access::ExchangeDayStatus(channel, request, request.startTime);
            break;
        case 2: {
            uint32_t mask = 0;
            rtsp_access::ExchangeRangeStatus(channel, context, request, &mask);
            break;
        }
        default: {
            const rtsp_access::RecordMode modes[] = {rtsp_access::RecordMode::kPlayback,
                                                     rtsp_access::RecordMode::kDownloadByName,
                                                     rtsp_access::RecordMode::kDownloadByTime};
            std::atomic<bool> running{true};
            Sink sink;
            rtsp_access::RecordMessageLoop loop(channel, sink, modes[data[0] % 3], data[0],
                                                "1_2_1699920000_1699920010", running, 5000);
            for (int i = 0; i < 100000; ++i)
                if (loop.Step(0) == rtsp_access::RecordMessageLoop::Result::kEnd) break;
            break;
        }
    }
    return 0;
}
