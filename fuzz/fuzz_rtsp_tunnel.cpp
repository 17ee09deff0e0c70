// The HTTP tunnel: the base64 side (each request encoded on its own, in pieces whose sizes come
// from the input, must decode back to the same bytes, in whole groups of the alphabet) and the
// parser of the answer to the tunnel's GET.
#include <cstddef>
#include <cstdint>
#include <string>

#include "crypto/base64.h"
#include "rtsp/http_tunnel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    const size_t piece = data[0] % 97 + 1;
    std::string decoded;
    for (size_t pos = 0; pos < bytes.size(); pos += piece) {
        const std::string part = bytes.substr(pos, piece);
        const std::string encoded = rtsp::TunnelEncode(part);
        if (encoded.size() % 4 != 0) __builtin_trap();
        for (char c : encoded) {
            const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '=';
            if (!ok || c == '\r' || c == '\n') __builtin_trap();
        }
        const auto back = trelvik::crypto::base64Decode(encoded);
        decoded.append(back.begin(), back.end());
    }
    if (decoded != bytes) __builtin_trap();

    int status = 0;
    size_t head = 0;
    const rtsp::TunnelAnswer answer =
        rtsp::ParseTunnelAnswer(reinterpret_cast<const char*>(data), size, &status, &head);
    if (answer == rtsp::TunnelAnswer::kOpen || answer == rtsp::TunnelAnswer::kRefused) {
        if (head == 0 || head > size || head > rtsp::kMaxTunnelHeadBytes) __builtin_trap();
        if (status < 0 || status > 999) __builtin_trap();
        if ((answer == rtsp::TunnelAnswer::kOpen) != (status == 200)) __builtin_trap();
    }
    return 0;
}
