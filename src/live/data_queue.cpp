/*
 * Passes media frames from a producer to a consumer and takes the spent ones back for refilling. A
 * frame comes from NewFrame or EmptyFrame, is appended by InputDataToQueue, leaves through
 * TakeOldest or WaitOldest and returns through Recycle. One lock guards the frames, the spares and
 * the flags; waking the consumer and calling the listener happen after it is released. The
 * listener's own lock is never taken while the queue lock is held, so a listener may call
 * TakeOldest.
 */
#include "live/data_queue.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "live/codec_codes.h"
#include "platform/debug_output.h"
#include "rtsp/nal_units.h"

namespace rtsp_access {
namespace {

// The queue's ThreadMutex as the lock of its condition variable; locked while it lives, apart
// from the time the condition variable waits.
class QueueLock {
  public:
    explicit QueueLock(tessel::ThreadMutex& mutex) : m_mutex(mutex) { m_mutex.Lock(); }
    ~QueueLock() { m_mutex.Unlock(); }
    QueueLock(const QueueLock&) = delete;
    QueueLock& operator=(const QueueLock&) = delete;
    // The lowercase pair is what condition_variable_any calls to release the mutex for the wait
    // and take it again afterwards.
    void lock() { m_mutex.Lock(); }
    void unlock() { m_mutex.Unlock(); }

  private:
    tessel::ThreadMutex& m_mutex;
};

}  // namespace

bool OpensKeyFrameGate(int videoCodecCode, uint8_t firstByte) {
    if (videoCodecCode == kVideoCodeH264) return nal::H264OpensKeyFrame(firstByte);
    if (videoCodecCode == kVideoCodeH265) return nal::H265OpensKeyFrame(firstByte);
    // Until SetVideoCodec has run the code is 0, so either codec's test may open the gate.
    return nal::H264OpensKeyFrame(firstByte) || nal::H265OpensKeyFrame(firstByte);
}

// Room for the full number of spares up front keeps push_back in KeepSpareLocked from reallocating
// under the lock.
CDataQueue::CDataQueue() { m_spares.reserve(kSpareFrames); }

CDataQueue::~CDataQueue() {
    tessel::MutexGuard guard(m_lock);
    m_frames.clear();
    m_spares.clear();
}

int CDataQueue::InputDataToQueue(std::unique_ptr<MediaFrame> frame) {
    if (!frame) return 1;
    bool wake = false;
    bool tell = false;
    bool full = false;
    {
        tessel::MutexGuard guard(m_lock);
        // With 500 frames waiting, the 501st is dropped, whatever its kind, and the gate closes
        // for video.
        if (m_dropWhenFull && static_cast<int64_t>(m_frames.size()) >= m_nMaxSize) {
            KeepSpareLocked(frame);
            m_waitingForKeyFrame = true;
            full = true;
        } else if (m_waitingForKeyFrame && frame->videoCode == kVideoCodeH264) {
            // Video of the devices' payload type waits for a key frame of the stream's codec.
            if (frame->key ||
                (frame->length > 0 && OpensKeyFrameGate(VideoCodec(), frame->data[0]))) {
                m_frames.push_back(std::move(frame));
                m_waitingForKeyFrame = false;
            } else {
                KeepSpareLocked(frame);
            }
        } else {
            m_frames.push_back(std::move(frame));
        }
        // A frame dropped at the gate can leave the queue empty; then nobody is woken or told.
        wake = m_consumerWaiting && !m_frames.empty();
        tell = m_listenerArmed && !m_frames.empty();
        // Disarmed under the lock, so later appends stay silent until TakeOldest finds the queue
        // empty again.
        if (tell) m_listenerArmed = false;
    }
    // A dropped frame that found no room among the spares is freed here, outside the lock, and
    // the line goes to the host's log sink with no lock held (the sink may call back in).
    if (full)
        PILVO_LOG(platform::LogLevel::kError, "rtsp_access::CDataQueue::InputDataToQueue",
                  "*********InputDataToQueue que_count >= m_nMaxSize********\n");
    if (wake) m_frameReady.notify_one();
    if (tell) CallListener();
    return 1;
}

void CDataQueue::CallListener() {
    // Held during the call, which is what makes clearing the listener wait for it; the listener
    // must therefore not call SetFrameListener itself.
    std::lock_guard<std::mutex> guard(m_listenerLock);
    if (m_listener) m_listener();
}

void CDataQueue::SetFrameListener(std::function<void()> listener) {
    {
        std::lock_guard<std::mutex> guard(m_listenerLock);
        m_listener = std::move(listener);
    }
    bool tell = false;
    {
        tessel::MutexGuard guard(m_lock);
        // Armed only when nothing waits; otherwise the call below tells the consumer of the frames
        // already there.
        m_listenerArmed = m_frames.empty();
        tell = !m_frames.empty();
    }
    if (tell) CallListener();
}

std::unique_ptr<MediaFrame> CDataQueue::TakeOldest() {
    tessel::MutexGuard guard(m_lock);
    if (m_frames.empty()) {
        m_listenerArmed = true;  // the consumer has caught up: the next append tells it
        return nullptr;
    }
    std::unique_ptr<MediaFrame> frame = std::move(m_frames.front());
    m_frames.pop_front();
    return frame;
}

std::unique_ptr<MediaFrame> CDataQueue::WaitOldest(std::chrono::milliseconds timeout) {
    QueueLock lock(m_lock);
    // A zero or negative timeout makes this a plain poll.
    if (m_frames.empty() && !m_wakePending && timeout.count() > 0) {
        m_consumerWaiting = true;
        // The predicate is checked with the lock held, so a spurious wakeup goes back to waiting
        // for the rest of the timeout.
        m_frameReady.wait_for(lock, timeout, [this] { return !m_frames.empty() || m_wakePending; });
        m_consumerWaiting = false;
    }
    // One Wake ends one wait; it is used up even when a frame is returned.
    m_wakePending = false;
    if (m_frames.empty()) return nullptr;
    std::unique_ptr<MediaFrame> frame = std::move(m_frames.front());
    m_frames.pop_front();
    return frame;
}

void CDataQueue::Wake() {
    {
        tessel::MutexGuard guard(m_lock);
        m_wakePending = true;
    }
    m_frameReady.notify_all();
}

std::unique_ptr<MediaFrame> CDataQueue::TakeSpare(std::size_t need) {
    tessel::MutexGuard guard(m_lock);
    if (m_spares.empty()) return nullptr;
    // The smallest spare that holds the bytes; when none does, the largest (it grows).
    auto best = m_spares.begin();
    // With spares of 2000, 8000 and 6000 bytes, a need of 5000 picks 6000 and a need of 9000 picks
    // 8000.
    for (auto it = m_spares.begin() + 1; it != m_spares.end(); ++it) {
        const bool fits = (*it)->Capacity() >= need;
        const bool bestFits = (*best)->Capacity() >= need;
        if (fits ? (!bestFits || (*it)->Capacity() < (*best)->Capacity())
                 : (!bestFits && (*it)->Capacity() > (*best)->Capacity()))
            best = it;
    }
    std::unique_ptr<MediaFrame> frame = std::move(*best);
    m_spares.erase(best);
    // Subtracted before the caller refills the frame, because growing it would change the capacity
    // that was counted.
    m_spareBytes -= frame->Capacity();
    return frame;
}

std::unique_ptr<MediaFrame> CDataQueue::NewFrame(const uint8_t* first, std::size_t firstLength,
                                                 const uint8_t* second, std::size_t secondLength,
                                                 std::size_t expected) {
    // A sum that would overflow is capped at the largest size_t, so it cannot wrap to a small
    // need.
    const std::size_t need =
        std::max(expected, firstLength > std::numeric_limits<std::size_t>::max() - secondLength
                               ? std::numeric_limits<std::size_t>::max()
                               : firstLength + secondLength);
    std::unique_ptr<MediaFrame> frame = TakeSpare(need);
    if (!frame) frame = std::make_unique<MediaFrame>();
    // On failure the frame is freed here, even if it came from the spares.
    if (!frame->Assign(first, firstLength, second, secondLength)) return nullptr;
    return frame;
}

std::unique_ptr<MediaFrame> CDataQueue::EmptyFrame(std::size_t expected) {
    std::unique_ptr<MediaFrame> frame = TakeSpare(expected);
    if (!frame) frame = std::make_unique<MediaFrame>();
    if (!frame->Reset(expected)) return nullptr;
    return frame;
}

void CDataQueue::Recycle(std::unique_ptr<MediaFrame> frame) {
    if (!frame) return;
    tessel::MutexGuard guard(m_lock);
    // A frame that is not kept is freed with the parameter, after the guard has released the lock.
    KeepSpareLocked(frame);
}

void CDataQueue::KeepSpareLocked(std::unique_ptr<MediaFrame>& frame) {
    const std::size_t capacity = frame->Capacity();
    // Frames without a buffer are not worth a slot. With 300000-byte buffers three are kept, as a
    // fourth would pass the 1048576-byte limit.
    if (capacity == 0 || m_spares.size() >= kSpareFrames ||
        m_spareBytes + capacity > kSpareFrameBytes)
        return;
    m_spareBytes += capacity;
    m_spares.push_back(std::move(frame));
}

std::size_t CDataQueue::SpareCount() {
    tessel::MutexGuard guard(m_lock);
    return m_spares.size();
}

std::size_t CDataQueue::Count() {
    tessel::MutexGuard guard(m_lock);
    return m_frames.size();
}

void CDataQueue::SetRestoreFrame(int32_t value) {
    tessel::MutexGuard guard(m_lock);
    m_restoreFrame = value;
}

int32_t CDataQueue::RestoreFrame() {
    tessel::MutexGuard guard(m_lock);
    return m_restoreFrame;
}

bool CDataQueue::WaitingForKeyFrame() {
    tessel::MutexGuard guard(m_lock);
    return m_waitingForKeyFrame;
}

}  // namespace rtsp_access
