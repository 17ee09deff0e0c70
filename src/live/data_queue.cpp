#include "live/data_queue.h"

#include <utility>

#include "live/codec_codes.h"
#include "platform/debug_output.h"

namespace rtsp_access {
namespace {

constexpr int kH264Idr = 5;
constexpr int kH264Sps = 7;
constexpr int kH265IdrWRadl = 19;
constexpr int kH265IdrNLp = 20;
constexpr int kH265Vps = 32;

bool H264KeyFrame(uint8_t firstByte) {
    const int type = firstByte & 0x1F;
    return type == kH264Idr || type == kH264Sps;
}

bool H265KeyFrame(uint8_t firstByte) {
    const int type = (firstByte >> 1) & 0x3F;
    return type == kH265Vps || type == kH265IdrWRadl || type == kH265IdrNLp;
}

}  // namespace

bool OpensKeyFrameGate(int videoCodecCode, uint8_t firstByte) {
    if (videoCodecCode == kVideoCodeH264) return H264KeyFrame(firstByte);
    if (videoCodecCode == kVideoCodeH265) return H265KeyFrame(firstByte);
    return H264KeyFrame(firstByte) || H265KeyFrame(firstByte);
}

CDataQueue::~CDataQueue() {
    tessel::MutexGuard guard(m_lock);
    m_frames.clear();
}

int CDataQueue::InputDataToQueue(std::unique_ptr<MediaFrame> frame) {
    if (!frame) return 1;
    tessel::MutexGuard guard(m_lock);
    if (m_dropWhenFull && static_cast<int64_t>(m_frames.size()) >= m_nMaxSize) {
        frame.reset();
        m_waitingForKeyFrame = true;
        PILVO_LOG(platform::LogLevel::kError, "rtsp_access::CDataQueue::InputDataToQueue",
                  "*********InputDataToQueue que_count >= m_nMaxSize********\n");
        return 1;
    }
    if (m_waitingForKeyFrame && frame->videoCode == kVideoCodeH264) {
        // Video of the devices' payload type waits for a key frame of the stream's codec.
        if (frame->length > 0 && OpensKeyFrameGate(VideoCodec(), frame->data[0])) {
            m_frames.push_back(std::move(frame));
            m_waitingForKeyFrame = false;
        }
        return 1;
    }
    m_frames.push_back(std::move(frame));
    return 1;
}

std::unique_ptr<MediaFrame> CDataQueue::TakeOldest() {
    tessel::MutexGuard guard(m_lock);
    if (m_frames.empty()) return nullptr;
    std::unique_ptr<MediaFrame> frame = std::move(m_frames.front());
    m_frames.pop_front();
    return frame;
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
