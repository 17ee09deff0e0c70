// Two-way talk: one talk at a time per device. The device echoes every audio frame it hears and
// can end the talk itself (CommandService::endTalks).
#include <chrono>

#include "connection.h"
#include "handlers.h"

namespace devsim {

using namespace rtsp_access;

namespace {

constexpr size_t kMaxTalkAudio = 4096;  // a longer frame is not audio of this protocol
constexpr int kTalkSliceMs = 20;        // how often a running talk looks at endTalks()

// Holds the device's one talk slot for the life of a talk.
class TalkSlot {
  public:
    explicit TalkSlot(std::atomic<uint32_t>& active) : active_(active) {
        uint32_t expected = 0;
        held_ = active_.compare_exchange_strong(expected, 1);
    }
    ~TalkSlot() {
        if (held_) active_.store(0);
    }
    TalkSlot(const TalkSlot&) = delete;
    TalkSlot& operator=(const TalkSlot&) = delete;
    bool held() const { return held_; }

  private:
    std::atomic<uint32_t>& active_;
    bool held_ = false;
};

// After the device ended the talk: drop what the client still sends until it closes.
void drain(Connection& c) {
    CommandHeader h;
    std::vector<uint8_t> p;
    const int idle = static_cast<int>(c.config().idleTimeoutMs);
    while (c.readMessage(h, p, idle) == Connection::Read::Message) {
        if (h.command == cmd::kTalkEnd) break;
    }
}

}  // namespace

bool handleTalk(Connection& c, const std::vector<uint8_t>& payload) {
    if (payload.size() != kTalkRequestSize) return c.reject(cmd::kTalkRequest);
    ServiceState& s = c.state();
    if (s.talkBusy.load()) {
        c.replyEmpty(cmd::kTalkBusy);
        return false;
    }
    TalkSlot slot(s.activeTalks);
    if (!slot.held()) {
        c.replyEmpty(cmd::kTalkBusy);
        return false;
    }
    const uint32_t generation = s.talkGeneration.load();
    if (!c.replyEmpty(cmd::kTalkAccepted)) return false;
    CommandHeader h;
    std::vector<uint8_t> p;
    auto lastHeard = std::chrono::steady_clock::now();
    const auto idle = std::chrono::milliseconds(c.config().idleTimeoutMs);
    for (;;) {
        if (c.stopping()) return false;
        if (s.talkGeneration.load() != generation) {
            if (c.replyEmpty(cmd::kTalkEnd)) drain(c);
            return false;
        }
        if (!c.requestPending(kTalkSliceMs)) {
            if (std::chrono::steady_clock::now() - lastHeard > idle) return false;
            continue;
        }
        if (c.readMessage(h, p, kTalkSliceMs) != Connection::Read::Message) return false;
        lastHeard = std::chrono::steady_clock::now();
        if (h.command == cmd::kTalkEnd) return false;  // the client hung up
        if (h.command != cmd::kTalkAudio) continue;    // nothing else belongs to a talk
        if (p.size() < kTalkAudioHeaderSize || p.size() > kTalkAudioHeaderSize + kMaxTalkAudio)
            return false;
        const uint32_t n = getLe32(p.data() + kTalkAudioCountOffset);
        if (n > p.size() - kTalkAudioHeaderSize) continue;  // frame lies about its audio
        if (!c.reply(cmd::kTalkAudio, p.data(), kTalkAudioHeaderSize + n)) return false;
    }
}

}  // namespace devsim
