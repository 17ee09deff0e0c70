// The simulator's parser of what an RTSP client sends: requests and interleaved frames taken from
// a buffer one message after another, as a connection does, and the reply built for each.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "devsim/rtsp/rtsp_message.h"

namespace {

void Check(bool condition) {
    if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using devsim::rtsp::ParseStatus;
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    while (!bytes.empty()) {
        devsim::rtsp::Request request;
        size_t consumed = 0;
        const ParseStatus status = devsim::rtsp::parseMessage(bytes, &request, &consumed);
        if (status == ParseStatus::Incomplete || status == ParseStatus::Bad) break;
        Check(consumed > 0 && consumed <= bytes.size());
        if (status == ParseStatus::Request) {
            Check(request.method.size() + request.url.size() + request.body.size() <= consumed);
            Check(consumed <= devsim::rtsp::kMaxRequestBytes);
            const std::string reply = devsim::rtsp::serializeReply(
                devsim::rtsp::Reply{}, request.header("cseq").value_or(""));
            Check(reply.rfind("RTSP/1.0 200 ", 0) == 0);
        }
        bytes.remove_prefix(consumed);
    }
    return 0;
}
