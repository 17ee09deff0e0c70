// MD5 (RFC 1321), for Digest authentication only. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace rtsp {

class Md5 {
  public:
    Md5();
    void update(const void* data, size_t size);
    void update(const std::string& text) { update(text.data(), text.size()); }
    // The 16-byte digest; the object must not be updated afterwards.
    void finish(uint8_t digest[16]);

  private:
    void block(const uint8_t* p);
    uint32_t state_[4];
    uint64_t length_ = 0;
    uint8_t buffer_[64];
    size_t used_ = 0;
};

// Lower-case hex of MD5(text).
std::string Md5Hex(const std::string& text);

}  // namespace rtsp
