// One accepted TCP connection of the command port, owned by the connection's thread. The
// descriptor is non-blocking; every wait is a poll in short slices that also watches the
// service's stop flag, so stop() never has to touch a descriptor that another thread owns.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace devsim {

// Result of a wait, read or write.
enum class Io { Ok, Timeout, Closed, Stopped };

class SocketIo {
  public:
    SocketIo(int fd, const std::atomic<bool>& stopping);
    ~SocketIo();
    SocketIo(const SocketIo&) = delete;
    SocketIo& operator=(const SocketIo&) = delete;

    // Waits until data (or the peer's close) can be read, at most timeoutMs.
    Io waitReadable(int timeoutMs);
    // Reads exactly n bytes; timeoutMs bounds each wait for more data.
    Io readExact(uint8_t* out, size_t n, int timeoutMs);
    // Writes all n bytes; timeoutMs bounds each wait for room. With trickleMs > 0 the bytes go
    // out one at a time, trickleMs apart.
    Io writeAll(const uint8_t* data, size_t n, int timeoutMs, uint32_t trickleMs);
    // Ends the connection with a FIN, or with a RST (linger 0).
    void closeGraceful();
    void closeReset();
    bool isOpen() const { return fd_ >= 0; }
    // Gives the descriptor up without closing it.
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

  private:
    Io waitFor(short events, int timeoutMs);
    bool sleepInterruptible(uint32_t ms);

    int fd_;
    const std::atomic<bool>& stopping_;
};

// Sets O_NONBLOCK on a descriptor; false on failure.
bool setNonBlocking(int fd);

}  // namespace devsim
