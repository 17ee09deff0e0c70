// Fault injection of the device simulator's RTSP and HTTP services: what each does wrong,
// chosen per device and switchable while it runs. Each connection reads a snapshot from
// FaultState at the moment it decides. (The command port has its own CommandFaults.)
#pragma once

#include <mutex>

namespace devsim {

enum class RefuseMode {
    None,           // accept and serve
    CloseListener,  // the listener stops listening: connects are refused, the port stays bound
    CloseOnAccept,  // connections are accepted and closed at once
};

enum class CloseMode {
    Close,  // orderly close (FIN)
    Reset,  // abortive close (RST, SO_LINGER 0)
};

enum class LengthLie {
    None,    // lengths are true
    Longer,  // the announced length is larger than what follows
    Huge,    // the announced length is huge (Content-Length 4 GiB, interleaved length 65535)
};

// Faults of one listening service.
struct ServiceFaults {
    RefuseMode refuse = RefuseMode::None;
    bool neverAnswer = false;  // accept, read and discard, never write
    int trickleDelayMs = 0;    // > 0: replies are written one byte at a time with this pause
};

struct Faults {
    ServiceFaults rtsp;
    ServiceFaults http;

    // RTSP: a non-zero value is answered as that status code instead of serving the request.
    int describeStatus = 0;
    int setupStatus = 0;
    int playStatus = 0;
    // RTSP: Content-Length of the DESCRIBE answer.
    LengthLie describeContentLength = LengthLie::None;

    // RTSP media, counted in video frames sent in one session (-1: never).
    int stallAfterFrames = -1;  // stop sending media; the connection stays up and answers
    int closeAfterFrames = -1;  // close the RTSP connection (closeMode)
    CloseMode closeMode = CloseMode::Close;
    int ssrcChangeAfterFrames = -1;     // video and audio switch to new SSRCs
    bool garbageBetweenFrames = false;  // interleaved: stray bytes (never '$') between frames
    LengthLie interleavedLength = LengthLie::None;  // interleaved: one frame's "$" length lies
    int interleavedLieAtFrame = 0;                  // ... on the first packet of this video frame
    // Interleaved: the "$" header and its packet leave as two writes, with Nagle's algorithm on
    // and no cork, as servers that write them apart do: the packet then waits in the server for
    // the acknowledgement of the header, which a receiver that delays its acknowledgements holds
    // back for tens of milliseconds.
    bool splitInterleaved = false;

    // HTTP CGI.
    LengthLie httpContentLength = LengthLie::None;
    bool httpKeepOpen = false;  // the connection stays open after the answer
};

// The device's current faults. Any thread may read or replace them at any time.
class FaultState {
  public:
    explicit FaultState(const Faults& initial = Faults{}) : faults_(initial) {}

    Faults get() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return faults_;
    }

    void set(const Faults& faults) {
        std::lock_guard<std::mutex> lock(mutex_);
        faults_ = faults;
    }

  private:
    mutable std::mutex mutex_;  // guards faults_
    Faults faults_;
};

}  // namespace devsim
