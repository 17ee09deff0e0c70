// FrameRing: the frames waiting in a CDataQueue, oldest first, in a ring of slots made once, so
// that a steady stream moves frames in and out without allocating (a deque allocates and frees a
// block every few dozen frames). Grows, doubling, only when more frames wait than it holds. Not
// thread-safe: the queue's lock guards it.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "live/media_frame.h"

namespace rtsp_access {

class FrameRing {
  public:
    explicit FrameRing(std::size_t capacity) : m_slots(capacity > 0 ? capacity : 1) {}

    bool empty() const { return m_count == 0; }
    std::size_t size() const { return m_count; }

    void push_back(std::unique_ptr<MediaFrame> frame) {
        if (m_count == m_slots.size()) Grow();
        m_slots[(m_first + m_count) % m_slots.size()] = std::move(frame);
        ++m_count;
    }
    std::unique_ptr<MediaFrame>& front() { return m_slots[m_first]; }
    void pop_front() {
        m_slots[m_first].reset();
        m_first = (m_first + 1) % m_slots.size();
        --m_count;
    }
    void clear() {
        while (!empty()) pop_front();
    }

  private:
    void Grow() {
        std::vector<std::unique_ptr<MediaFrame>> slots(m_slots.size() * 2);
        for (std::size_t i = 0; i < m_count; ++i)
            slots[i] = std::move(m_slots[(m_first + i) % m_slots.size()]);
        m_slots = std::move(slots);
        m_first = 0;
    }

    std::vector<std::unique_ptr<MediaFrame>> m_slots;
    std::size_t m_first = 0;  // the oldest frame's slot
    std::size_t m_count = 0;
};

}  // namespace rtsp_access
