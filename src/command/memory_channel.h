// MemoryChannel: a CommandChannel on bytes held in memory, for tests and fuzz targets. What the
// device "sends" is given up front; what the client sends is collected. Once the given bytes are
// used up the channel behaves as a closed connection. It accepts a given number of connections
// (any by default), so reconnections run too. One thread at a time.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "command/command_channel.h"

namespace rtsp_access {

class MemoryChannel : public CommandChannel {
  public:
    MemoryChannel() = default;
    MemoryChannel(const uint8_t* data, size_t size) : input_(data, data + size) {}
    explicit MemoryChannel(std::vector<uint8_t> input) : input_(std::move(input)) {}

    // Opens after the first maxOpens fail, as a device that stopped answering.
    void set_max_opens(int maxOpens) { maxOpens_ = maxOpens; }

    bool Open(const std::string&, int32_t, uint32_t) override {
        closed_ = maxOpens_ >= 0 && opens_ >= maxOpens_;
        ++opens_;
        return !closed_;
    }
    void Close() override { closed_ = true; }
    bool IsClosed() const override { return closed_; }
    uint32_t ConnectPauseMs() const override { return 0; }

    int32_t Send(const void* data, int32_t length) override {
        if (closed_ || length < 0 || (data == nullptr && length > 0)) return -1;
        const auto* p = static_cast<const uint8_t*>(data);
        sent_.insert(sent_.end(), p, p + length);
        return length;
    }
    int32_t ReceiveExactly(void* buffer, int32_t n) override {
        if (closed_ || n < 0 || static_cast<size_t>(n) > input_.size() - read_) {
            read_ = input_.size();
            return -1;
        }
        if (n > 0) std::memcpy(buffer, input_.data() + read_, static_cast<size_t>(n));
        read_ += static_cast<size_t>(n);
        return n;
    }
    int32_t WaitReadable(int32_t /*ms*/) override {
        return !closed_ && read_ < input_.size() ? 1 : -1;
    }

    const std::vector<uint8_t>& sent() const { return sent_; }
    size_t unread() const { return input_.size() - read_; }

  private:
    std::vector<uint8_t> input_;
    size_t read_ = 0;
    std::vector<uint8_t> sent_;
    int maxOpens_ = -1;
    int opens_ = 0;
    bool closed_ = false;
};

}  // namespace rtsp_access
