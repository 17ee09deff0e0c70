/*
 * Runs the request loop of one connection and builds its outgoing messages. run() reads a whole
 * message, dispatch() picks the handler by command code, and the handler's answers all lead to
 * send(), where faults are applied and messages and frames counted. end_ carries the outcome back:
 * once it leaves None, send() refuses everything, the handler returns false, and run() either
 * holds the open socket or returns.
 */
#include "connection.h"

#include <cstring>

#include "handlers.h"
#include "wire/record_wire.h"

namespace devsim {

using rtsp_access::CommandHeader;
namespace cmd = rtsp_access::cmd;

namespace {
constexpr int kWriteTimeoutMs = 10000;       // a peer that takes nothing for this long is dropped
// The inversion always changes the code: 0x300 goes out as 0xC00, 0xEEEE as 0xE1EE.
constexpr uint32_t kWrongCodeMask = 0x0F00;  // WrongCodes: bits 8 to 11 of the code inverted
}  // namespace

Connection::Connection(int fd, ServiceState& state) : io_(fd, state.stopping), state_(state) {}

void Connection::run() {
    CommandHeader header;
    std::vector<uint8_t> payload;
    while (end_ == End::None && !stopping()) {
        const Read r = readMessage(header, payload, static_cast<int>(config().idleTimeoutMs));
        if (r != Read::Message) break;
        // Tested only after the message is read whole, so the stream stays at a message boundary
        // and requests are answered again once the mode is switched off.
        if (state_.faults().mode == CommandFault::Silent) continue;
        if (!dispatch(header, payload)) break;
    }
    if (end_ == End::Hold) hold();
}

bool Connection::dispatch(const CommandHeader& h, const std::vector<uint8_t>& payload) {
    switch (h.command) {
        case cmd::kSearchRecords:
            return handleRecordSearch(*this, payload);
        case cmd::kDayStatus:
            return handleDayStatus(*this, payload);
        case cmd::kRangeStatus:
            return handleRangeStatus(*this, payload);
        case cmd::kPlayByName:
        case cmd::kDownloadByTime:
            return handleRecordStream(*this, h.command, payload);
        case cmd::kPictureSearch:
            return handlePictureSearch(*this, payload);
        case cmd::kPictureRequest:
            return handlePictureRequest(*this, payload);
        case cmd::kTalkRequest:
            return handleTalk(*this, payload);
        case cmd::kTalkEnd:
            return true;  // no talk is running on this connection: nothing to end
        default:
            break;
    }
    if (isFaceCommand(h.command)) return handleFaceCommand(*this, h.command, payload);
    // Stream controls without a stream, and unknown codes.
    return reject(h.command);
}

// waitMs covers only the wait for the message to begin; header and payload then each get
// readTimeoutMs. Idle means nothing was consumed and the caller may wait again, whereas a failure
// later gives Ended because the place in the stream is lost.
Connection::Read Connection::readMessage(CommandHeader& header, std::vector<uint8_t>& payload,
                                         int waitMs) {
    const Io w = io_.waitReadable(waitMs);
    if (w == Io::Timeout) return Read::Idle;
    if (w != Io::Ok) return Read::Ended;
    uint8_t raw[rtsp_access::kCommandHeaderSize];
    const int readMs = static_cast<int>(config().readTimeoutMs);
    if (io_.readExact(raw, sizeof(raw), readMs) != Io::Ok) return Read::Ended;
    rtsp_access::decodeCommandHeader(raw, sizeof(raw), header);
    // No request of this protocol comes near the bound: a longer one is garbage, and there is
    // no way to find the next message after it.
    if (header.length > config().maxRequestBytes) return Read::Ended;
    payload.resize(header.length);
    if (header.length > 0 && io_.readExact(payload.data(), payload.size(), readMs) != Io::Ok)
        return Read::Ended;
    return Read::Message;
}

bool Connection::requestPending(int waitMs) { return io_.waitReadable(waitMs) == Io::Ok; }

// lengthField is passed apart from an + bn because replyLengthField() and two of the faults
// announce something other than what follows. The payload comes in two pieces so that sendFrame()
// need not join sub-header and data first.
bool Connection::send(uint32_t code, uint32_t lengthField, const uint8_t* a, size_t an,
                      const uint8_t* b, size_t bn, bool frame) {
    if (end_ != End::None || !io_.isOpen()) return false;
    const CommandFaults f = state_.faults();
    // Frames are numbered from 0 and counted after a successful write, so with afterFrames 2
    // frames 0 and 1 go out and the third attempt triggers the fault before any byte of it is
    // sent.
    if (frame && framesSent_ >= f.afterFrames) {
        if (f.mode == CommandFault::CloseAfterFrames) {
            io_.closeGraceful();
            end_ = End::Closed;
            return false;
        }
        if (f.mode == CommandFault::ResetAfterFrames) {
            io_.closeReset();
            end_ = End::Closed;
            return false;
        }
        if (f.mode == CommandFault::StallAfterFrames) {
            end_ = End::Hold;
            return false;
        }
    }
    const uint32_t index = messagesSent_++;
    bool holdAfter = false;
    if (f.mode == CommandFault::WrongCodes) code ^= kWrongCodeMask;
    // The match is exact, so choosing this fault once a connection is past that message number
    // changes nothing there. With the default extraLength a 4-byte payload is announced as 1028
    // bytes.
    if (f.mode == CommandFault::OverAnnounce && index == f.afterMessages) {
        lengthField += f.extraLength;
        holdAfter = true;
    }
    if (f.mode == CommandFault::HugeLength && index == f.afterMessages) {
        lengthField = f.hugeLength;
        holdAfter = true;
    }
    out_.resize(rtsp_access::kCommandHeaderSize + an + bn);
    rtsp_access::encodeCommandHeader({lengthField, code}, out_.data());
    if (an > 0) std::memcpy(out_.data() + rtsp_access::kCommandHeaderSize, a, an);
    if (bn > 0) std::memcpy(out_.data() + rtsp_access::kCommandHeaderSize + an, b, bn);
    const uint32_t trickle = f.mode == CommandFault::Trickle ? f.trickleMs : 0;
    if (io_.writeAll(out_.data(), out_.size(), kWriteTimeoutMs, trickle) != Io::Ok) {
        end_ = End::Closed;
        return false;
    }
    if (frame) ++framesSent_;
    // The message itself has gone out; false makes the handler stop so that run() reaches hold().
    if (holdAfter) {
        end_ = End::Hold;
        return false;
    }
    return true;
}

bool Connection::reply(uint32_t code, const uint8_t* payload, size_t n) {
    return send(code, static_cast<uint32_t>(n), payload, n, nullptr, 0, false);
}

bool Connection::replyLengthField(uint32_t code, uint32_t lengthField) {
    return send(code, lengthField, nullptr, 0, nullptr, 0, false);
}

bool Connection::sendFrame(const uint8_t* sub, const uint8_t* data, size_t n) {
    return send(cmd::kMediaFrame, static_cast<uint32_t>(rtsp_access::kMediaFrameHeaderSize + n),
                sub, rtsp_access::kMediaFrameHeaderSize, data, n, true);
}

bool Connection::reject(uint32_t code) {
    uint8_t p[rtsp_access::kAckPayloadSize];
    rtsp_access::putLe32(p, code);
    // Under WrongCodes only the header's code is altered; the payload still names the command that
    // was refused.
    return reply(cmd::kAckRejected, p, sizeof(p));
}

void Connection::hold() {
    uint8_t sink[4096];
    const int idle = static_cast<int>(config().idleTimeoutMs);
    // The idle time starts afresh with each byte received; a peer quiet for that long ends the
    // hold too.
    while (!stopping() && io_.waitReadable(idle) == Io::Ok) {
        // Drop whatever arrives; a closed peer ends the loop.
        if (io_.readExact(sink, 1, idle) != Io::Ok) break;
    }
}

}  // namespace devsim
