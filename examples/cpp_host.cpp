// A small C++ host of the Trelvik client library: RAII wrappers that own the library and a live
// handle, so a stream is always stopped, even on an early return or an exception.
//
//   cpp_host URL SECONDS
//
// Exit codes: 0 frames arrived; 1 usage; 2 the stream did not start or never connected.
#include <trelvik/netsdk.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

namespace trelvik {

// NET_Startup on construction, NET_Cleanup on destruction: one per program.
class Library {
  public:
    Library() { NET_Startup(); }
    ~Library() { NET_Cleanup(); }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
};

// Why a call failed, as the library says it.
class Error : public std::runtime_error {
  public:
    explicit Error(int32_t code) : std::runtime_error(NET_GetErrorText(code)), code_(code) {}
    int32_t code() const { return code_; }

  private:
    int32_t code_;
};

// One live stream. Callbacks come on library threads; the destructor stops the handle, after
// which no callback of it runs, so the object the callbacks use may go with it.
class LiveStream {
  public:
    LiveStream(const std::string& url, DeviceLoginInfo login, StreamCallback callback) {
        handle_ = NET_ClientStartUrl(url.c_str(), &login, callback);
        if (handle_ == -1) throw Error(NET_GetLastError());
    }
    ~LiveStream() {
        if (handle_ != -1) NET_ClientStop(handle_);
    }
    LiveStream(LiveStream&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }
    LiveStream(const LiveStream&) = delete;
    LiveStream& operator=(const LiveStream&) = delete;
    LiveStream& operator=(LiveStream&&) = delete;

    int32_t linkState() const { return NET_GetClientLinkState(handle_); }
    int32_t lastError() const { return NET_GetClientLastError(handle_); }
    int32_t handle() const { return handle_; }

  private:
    int32_t handle_ = -1;
};

}  // namespace trelvik

namespace {

std::atomic<long> g_frames{0};
std::atomic<int> g_width{0};
std::atomic<int> g_height{0};

void NET_CALL OnStream(int32_t, const uint8_t*, int32_t, const void* info24, uint32_t) {
    StreamInfoBlock info;
    std::memcpy(&info, info24, sizeof info);
    if (info.kind == 2) {
        g_width = info.width;
        g_height = info.height;
    } else if (info.kind == 0) {
        ++g_frames;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: cpp_host URL SECONDS\n");
        return 1;
    }
    trelvik::Library library;
    DeviceLoginInfo login{};
    login.transport = 1;
    try {
        trelvik::LiveStream stream(argv[1], login, OnStream);
        const auto end =
            std::chrono::steady_clock::now() + std::chrono::seconds(std::atol(argv[2]));
        while (std::chrono::steady_clock::now() < end && stream.linkState() != LINK_STATE_FAILED) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (g_frames == 0) {
            std::fprintf(stderr, "cpp_host: no frames: %s\n", NET_GetErrorText(stream.lastError()));
            return 2;
        }
    } catch (const trelvik::Error& e) {
        std::fprintf(stderr, "cpp_host: cannot start: %s\n", e.what());
        return 2;
    }
    std::printf("%ld video frames of %dx%d\n", g_frames.load(), g_width.load(), g_height.load());
    return 0;
}
