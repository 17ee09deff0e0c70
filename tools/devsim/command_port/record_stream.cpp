// Playback and download of recordings: the file header, then the frames as 0x300 messages, paced
// in real time for playback (at the requested speed) or as fast as the socket takes for
// downloads, then the end of file. Controls are read between frames.
#include <algorithm>
#include <chrono>
#include <string>

#include "connection.h"
#include "frame_cursor.h"
#include "handlers.h"
#include "wire/record_wire.h"

namespace devsim {

using namespace rtsp_access;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kPollSliceMs = 20;  // longest wait for controls between two paced frames
// Longer names are refused without a catalogue lookup.
constexpr size_t kMaxNameLength = 255;

uint16_t audioBits(uint16_t type) {
    if (type == kWireAudioAlaw || type == kWireAudioMulaw) return 8;
    if (type == kWireAudioPcm) return 16;
    return 0;
}

// Speed code to a rate num/den; false for a code this device does not know, code 1 among them
// (no meaning is given to it: clients send codes below 2 as 0).
bool speedRate(int32_t code, uint32_t& num, uint32_t& den) {
    num = den = 1;
    if (code == kSpeedNormal) return true;
    if (code >= kSpeedLowestFast && code <= kSpeedFastest) {
        num = 1u << code;
        return true;
    }
    if (code >= kSpeedSlowest && code <= kSpeedHalf) {
        den = 1u << (kSpeedHalf - code + 1);
        return true;
    }
    return false;
}

// Runs one transfer after its file header has gone out. run alternates between sending the
// cursor's next frame and reading controls, and handleControl changes the state that run looks at
// on its next pass: the cursor, running_, fast_ and the rate.
class StreamSession {
  public:
    // A download by time starts at once and unpaced. A transfer by name starts paused, and waits
    // for a resume or a download control.
    StreamSession(Connection& c, FrameCursor cursor, bool byTime)
        : c_(c), cursor_(std::move(cursor)), byTime_(byTime), running_(byTime), fast_(byTime) {}

    bool run();

  private:
    bool handleControl(const CommandHeader& h, const std::vector<uint8_t>& p);
    bool ack(uint32_t code, uint32_t value) {
        uint8_t b[kAckPayloadSize];
        putLe32(b, value);
        return c_.reply(code, b, sizeof(b));
    }
    // Ties the present moment to the next frame's stream time. Pacing measures from this pair, so
    // it has to be renewed when the rate changes or frames flow again; otherwise paused time, or
    // time at the old rate, would count and frames would come in a burst or late.
    void rebase() {
        baseClock_ = Clock::now();
        uint32_t t = 0;
        baseMs_ = cursor_.peekTime(t) ? t : 0;
    }
    bool sendFrame(const CursorFrame& f);

    Connection& c_;
    FrameCursor cursor_;
    const bool byTime_;
    bool running_;  // frames flow (false after the file header of a playback and after a seek)
    bool fast_;     // download: no pacing
    uint32_t num_ = 1, den_ = 1;
    Clock::time_point baseClock_ = Clock::now();
    uint32_t baseMs_ = 0;
    std::vector<uint8_t> payload_;
};

bool StreamSession::sendFrame(const CursorFrame& f) {
    MediaFrameHeader h;
    h.kind = f.video ? kFrameKindVideo : kFrameKindAudio;
    h.dataLength = static_cast<int32_t>(f.size);
    h.codec = f.video ? f.clip->spec.videoCodec : f.clip->spec.audioType;
    h.frameRate = f.video ? f.clip->spec.frameRate : 0;
    h.sequence = f.sequence;
    h.timeMs = f.streamMs;
    h.deviceTime = f.deviceTime;
    // Audio frames reuse the picture fields: width carries the sample rate and height is 1.
    h.width = f.video ? f.clip->spec.width : static_cast<uint16_t>(f.clip->spec.audioSampleRate);
    h.height = f.video ? f.clip->spec.height : 1;
    h.flags = f.key ? kFrameFlagKey : 0;
    uint8_t sub[kMediaFrameHeaderSize];
    encodeMediaFrameHeader(h, sub);
    return c_.sendFrame(sub, f.data, f.size);
}

// Returns false when the reply or rejection does, which ends run. A refused control leaves the
// transfer as it was.
bool StreamSession::handleControl(const CommandHeader& h, const std::vector<uint8_t>& p) {
    switch (h.command) {
        case cmd::kSeek: {
            if (p.size() != kStreamRequestSize) return c_.reject(h.command);
            const int32_t position = getLe32s(p.data());
            // The position is in whole seconds of stream time. The sign is tested before the cast,
            // which would turn a negative value into a huge one.
            if (position < 0 || !cursor_.seek(static_cast<uint32_t>(position) * 1000u))
                return c_.reject(h.command);
            running_ = false;  // until the resume
            return ack(cmd::kAckSeek, static_cast<uint32_t>(position));
        }
        case cmd::kResume:
            running_ = true;
            rebase();
            return ack(cmd::kAckResume, 0);
        case cmd::kSpeed: {
            if (p.size() != kStreamRequestSize) return c_.reject(h.command);
            const int32_t code = getLe32s(p.data());
            // Parsed into locals so that an unknown code does not disturb the current rate.
            uint32_t num = 1, den = 1;
            if (!speedRate(code, num, den)) return c_.reject(h.command);
            num_ = num;
            den_ = den;
            rebase();
            return ack(cmd::kAckSpeed, static_cast<uint32_t>(code));
        }
        case cmd::kStreamControl:
            if (p.size() != kStreamControlSize || getLe32s(p.data()) != kStreamControlDownload)
                return c_.reject(h.command);
            // Needs no rebase, since unpaced sending ignores the base. Nothing sets fast_ back, so
            // the transfer stays unpaced to its end.
            fast_ = true;
            running_ = true;
            return ack(cmd::kAckDownload, static_cast<uint32_t>(kStreamControlDownload));
        default:
            return c_.reject(h.command);  // one transfer per connection at a time
    }
}

// Returns false when the connection is stopping, a read brings no message, or a send fails.
// Reaching the end of the cursor leaves the loop and sends the end code.
bool StreamSession::run() {
    CommandHeader h;
    const int idle = static_cast<int>(c_.config().idleTimeoutMs);
    rebase();
    for (;;) {
        if (c_.stopping()) return false;
        // While paused there is nothing to send, so it waits for a control for up to the idle
        // timeout, and a timeout ends the transfer.
        if (!running_) {
            const Connection::Read r = c_.readMessage(h, payload_, idle);
            if (r != Connection::Read::Message) return false;
            if (!handleControl(h, payload_)) return false;
            continue;
        }
        uint32_t nextMs = 0;
        if (!cursor_.peekTime(nextMs)) break;
        if (!fast_) {
            // Stream time since the base is scaled by den_/num_: a frame at 3000 with base 1000 is
            // due after 1000 ms at double speed and 4000 ms at half speed. The min keeps the
            // unsigned difference from wrapping when the frame lies before the base.
            const auto due =
                baseClock_ + std::chrono::milliseconds(
                                 (uint64_t{nextMs - std::min(nextMs, baseMs_)} * den_) / num_);
            const auto now = Clock::now();
            if (due > now) {
                const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(due - now);
                // The cast to milliseconds rounds down, so 1 is added; a remainder under 1 ms
                // would otherwise give a wait of 0 and a busy loop.
                const int ms =
                    static_cast<int>(std::min<long long>(wait.count() + 1, kPollSliceMs));
                if (c_.requestPending(ms)) {
                    if (c_.readMessage(h, payload_, idle) != Connection::Read::Message)
                        return false;
                    if (!handleControl(h, payload_)) return false;
                }
                // Starts over instead of sending, because the frame may not be due yet and a
                // control may have moved the cursor or paused the transfer.
                continue;
            }
        } else if (c_.requestPending(0)) {
            if (c_.readMessage(h, payload_, idle) != Connection::Read::Message) return false;
            if (!handleControl(h, payload_)) return false;
            continue;
        }
        CursorFrame f;
        if (!cursor_.next(f)) break;
        if (!sendFrame(f)) return false;
    }
    return c_.replyEmpty(byTime_ ? cmd::kEndOfRange : cmd::kEndOfFile);
}

// Codec, picture size and channel come from the first segment alone, so segs must not be empty.
// Totals cover all segments.
RecordFileHeader makeHeader(const std::vector<Segment>& segs, uint32_t streamStart,
                            uint32_t streamEnd) {
    const Recording& first = *segs.front().recording;
    const ClipSpec& spec = first.clip->spec;
    RecordFileHeader h;
    h.videoCodec = spec.videoCodec;
    h.audioType = first.clip->audioUnits.empty() ? kWireAudioNone : spec.audioType;
    h.frameRate = spec.frameRate;
    h.keyInterval = first.clip->keyInterval;
    h.width = spec.width;
    h.height = spec.height;
    h.audioSampleRate = h.audioType ? spec.audioSampleRate : 0;
    h.audioChannels = h.audioType ? 1 : 0;
    h.audioBits = audioBits(h.audioType);
    h.channel = first.channel + 1;
    h.recordType = first.type;
    h.version = kRecordFileHeaderVersion;
    // Count what will be sent: a walk over a copy of the transfer.
    FrameCursor walk(segs, streamStart);
    CursorFrame f;
    bool firstFrame = true;
    uint64_t total = 0;
    while (walk.next(f)) {
        // The first frame's own time, which can be earlier than the requested start because the
        // walk begins on a key frame.
        if (firstFrame) h.startTime = f.deviceTime;
        firstFrame = false;
        if (f.video) ++h.videoFrames;
        total += f.size;
    }
    h.dataSize = static_cast<uint32_t>(std::min<uint64_t>(total, 0xFFFFFFFFu));  // saturates
    h.endTime = streamEnd;
    h.durationMs = walk.durationMs();
    return h;
}

}  // namespace

// Both kinds of request are reduced to a list of segments, and the rest is shared. If none remain,
// the client gets a rejection followed by the end code; the && skips the end code when the
// rejection reports failure.
bool handleRecordStream(Connection& c, uint32_t code, const std::vector<uint8_t>& payload) {
    const bool byTime = code == cmd::kDownloadByTime;
    const uint32_t endCode = byTime ? cmd::kEndOfRange : cmd::kEndOfFile;
    std::vector<Segment> segs;
    uint32_t streamStart = 0;
    uint32_t streamEnd = 0;
    if (byTime) {
        if (payload.size() != kTimeDownloadSize) return c.reject(code) && c.replyEmpty(endCode);
        const TimeDownloadRequest r = decodeTimeDownload(payload.data());
        for (const Recording* rec : c.state().catalogue->search(r.channel - 1, r.recordType,
                                                                r.start, r.end, 0xFFFFFFFFu)) {
            Segment s;
            s.recording = rec;
            // Clips the recording to the requested range. For a recording from 100 to 200 and a
            // request from 130 to 160, the window is 30000 to 60000 ms.
            s.fromMs = r.start > rec->start ? (r.start - rec->start) * 1000 : 0;
            s.toMs = r.end < rec->end ? (r.end - rec->start) * 1000 : rec->durationMs();
            // Drops windows that clipping left empty.
            if (s.toMs > s.fromMs) segs.push_back(s);
        }
        // Stream time 0 is the requested start, even if the first recording begins later.
        streamStart = r.start;
        if (!segs.empty()) streamEnd = std::min(r.end, segs.back().recording->end);
    } else {
        std::string name(payload.begin(), payload.end());
        while (!name.empty() && name.back() == '\0') name.pop_back();
        const Recording* rec =
            name.size() <= kMaxNameLength ? c.state().catalogue->findByName(name) : nullptr;
        if (rec) {
            segs.push_back({rec, 0, rec->durationMs()});
            streamStart = rec->start;
            streamEnd = rec->end;
        }
    }
    if (segs.empty()) return c.reject(code) && c.replyEmpty(endCode);
    const RecordFileHeader header = makeHeader(segs, streamStart, streamEnd);
    uint8_t raw[kRecordFileHeaderSize];
    encodeRecordFileHeader(header, raw);
    if (!c.reply(byTime ? cmd::kFileHeaderTime : cmd::kFileHeader, raw, sizeof(raw))) return false;
    // segs is moved only here, after makeHeader has read it.
    StreamSession session(c, FrameCursor(std::move(segs), streamStart), byTime);
    return session.run();
}

}  // namespace devsim
