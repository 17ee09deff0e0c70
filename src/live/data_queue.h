// CDataQueue: the live handle's frame queue. The frame assembly appends on the RTSP event-loop
// thread, the display takes the oldest frame on a worker thread; `m_lock` guards every member
// and is held for one append or one removal. The producer never waits: a frame that finds the
// queue full is dropped, and after a drop no video passes until the next key frame of the
// stream's codec (a frame marked key, or one that begins with a unit that opens a key frame).
// A consumer either waits (WaitOldest; an append wakes it) or is told (the frame listener): an
// append calls the listener only when the consumer found the queue empty since the last call,
// so a consumer that is behind gets no call per frame.
//
// Frames are reused: the consumer gives each frame back once handed over (Recycle), and the
// producer refills one of those (NewFrame, EmptyFrame), so a steady stream allocates nothing per
// frame; the waiting frames sit in a ring made once.
// Owned by the live handle, created and destroyed with it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "live/frame_ring.h"
#include "live/media_frame.h"
#include "threads/mutex.h"

namespace rtsp_access {

constexpr int32_t kDataQueueMaxFrames = 500;
// Frames kept for reuse, and the most bytes they may hold together. A read of the connection
// can bring a few dozen small frames (audio, pictures of a few KB) before the consumer takes any:
// enough spares for them keep such bursts from allocating; the bytes stay bounded.
constexpr std::size_t kSpareFrames = 32;
constexpr std::size_t kSpareFrameBytes = 1u << 20;

// Whether the first byte of a video frame opens the key-frame gate for a stream of the given
// video codec code: H.264 (96) on NAL unit type 5 (IDR) or 7 (SPS: merged key frames begin with
// it); H.265 (150) on 32 (VPS), 19 or 20 (IDR). An unknown code accepts either codec's types.
bool OpensKeyFrameGate(int videoCodecCode, uint8_t firstByte);

class CDataQueue {
  public:
    CDataQueue();
    ~CDataQueue();
    CDataQueue(const CDataQueue&) = delete;
    CDataQueue& operator=(const CDataQueue&) = delete;

    // Takes ownership of the frame (null is ignored); always 1.
    int InputDataToQueue(std::unique_ptr<MediaFrame> frame);

    // The oldest frame, or null when the queue is empty.
    std::unique_ptr<MediaFrame> TakeOldest();
    // The oldest frame, waiting for one at most `timeout`; null when none came in that time or
    // when Wake ended the wait.
    std::unique_ptr<MediaFrame> WaitOldest(std::chrono::milliseconds timeout);
    // Ends the consumer's wait at once; when it is not waiting, its next wait returns at once.
    void Wake();
    // The consumer to tell of frames (empty: none). The listener runs on the appending thread
    // with no queue lock held, once for the first frame appended after TakeOldest found the
    // queue empty; setting one calls it at once when frames wait. Clearing it returns once a
    // call in progress has returned, so what the listener uses may go after that.
    void SetFrameListener(std::function<void()> listener);
    std::size_t Count();
    bool IsEmpty() { return Count() == 0; }

    // A frame holding `first` then `second`: a spare one refilled, else a new one. Null on the
    // lengths MediaFrame::Create refuses. `expected`: the bytes the frame is likely to grow to
    // (a picture being joined), for the choice of the spare.
    std::unique_ptr<MediaFrame> NewFrame(const uint8_t* first, std::size_t firstLength,
                                         const uint8_t* second = nullptr,
                                         std::size_t secondLength = 0, std::size_t expected = 0);
    // An empty frame (length 0) with room for `expected` bytes, for bytes written into it as
    // they come: a spare (the smallest that holds them, else the largest, grown) or a new one.
    // Null when `expected` does not fit in int32.
    std::unique_ptr<MediaFrame> EmptyFrame(std::size_t expected);
    // Gives a frame that was handed over back for reuse (or frees it when enough are kept).
    void Recycle(std::unique_ptr<MediaFrame> frame);
    std::size_t SpareCount();

    // The stream's video codec code (96 H.264, 150 H.265), given by the live handle from the
    // client's media information; the key-frame gate decides by it. 0 until set.
    void SetVideoCodec(int code) { m_videoCodec.store(code, std::memory_order_relaxed); }
    int VideoCodec() const { return m_videoCodec.load(std::memory_order_relaxed); }

    // Stored by NET_SetRestoreFrame; nothing reads it.
    void SetRestoreFrame(int32_t value);
    int32_t RestoreFrame();

    bool WaitingForKeyFrame();

  private:
    // The spare that suits `need` bytes best, taken out of the spares; null when there is none.
    std::unique_ptr<MediaFrame> TakeSpare(std::size_t need);
    // Keeps `frame` as a spare when there is room; else leaves it to the caller to free
    // (outside the lock). m_lock held.
    void KeepSpareLocked(std::unique_ptr<MediaFrame>& frame);
    void CallListener();

    tessel::ThreadMutex m_lock;
    std::condition_variable_any m_frameReady;           // an append or Wake, for the consumer
    FrameRing m_frames{kDataQueueMaxFrames};            // guarded by m_lock; oldest first
    std::vector<std::unique_ptr<MediaFrame>> m_spares;  // guarded by m_lock
    std::size_t m_spareBytes = 0;                       // guarded by m_lock
    int32_t m_nMaxSize = kDataQueueMaxFrames;           // guarded by m_lock
    int32_t m_restoreFrame = 0;                         // guarded by m_lock
    bool m_dropWhenFull = true;                         // guarded by m_lock; never changed
    bool m_waitingForKeyFrame = false;                  // guarded by m_lock
    bool m_consumerWaiting = false;                     // guarded by m_lock
    bool m_wakePending = false;                         // guarded by m_lock
    bool m_listenerArmed = false;      // guarded by m_lock: the next append calls the listener
    std::mutex m_listenerLock;         // held while the listener is set or runs
    std::function<void()> m_listener;  // guarded by m_listenerLock
    std::atomic<int> m_videoCodec{0};
};

}  // namespace rtsp_access
