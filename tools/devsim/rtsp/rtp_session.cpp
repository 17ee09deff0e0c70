/*
 * Sends the looping video clip and optional audio of one session as paced RTP with RTCP sender
 * reports, through the connection's writer or UDP sockets. The constructor creates the tracks;
 * transport and setUp are filled in through track(), and play() then fixes the time origin. From
 * there msUntilDue tells how long to wait and sendDue sends what has fallen due, judged by each
 * track's frame count and start_. Faults are read again in each round, so they can change during a
 * session.
 */
#include "devsim/rtsp/rtp_session.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>

#include "devsim/media/packetizer.h"

namespace devsim::rtsp {
namespace {

constexpr int kMaxFramesPerCall = 50;  // then the connection reads requests again
constexpr int kMaxGarbageBytes = 12;
constexpr uint16_t kHugeInterleavedLength = 0xFFFF;
constexpr std::size_t kLongerBy = 100;

net::UniqueFd bindUdp(const std::string& host, uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (!net::parseIpv4(host, &addr.sin_addr)) return net::UniqueFd();
    net::UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid() || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        return net::UniqueFd();
    }
    return fd;
}

// NTP time of `since` after `anchorNtp`, in 32.32 fixed point.
uint64_t ntpAfter(uint64_t anchorNtp, std::chrono::microseconds since) {
    // For 1.5 s, seconds is 1 and frac is (500000 << 32) / 1000000 = 2^31, half of the fraction's
    // range. Shifting before dividing keeps the precision, and 999999 << 32 still fits in 64 bits.
    const auto us = since.count();
    const uint64_t seconds = static_cast<uint64_t>(us / 1000000);
    const uint64_t frac = (static_cast<uint64_t>(us % 1000000) << 32) / 1000000;
    return anchorNtp + (seconds << 32) + frac;
}

uint64_t ntpNow() {
    constexpr uint64_t kUnixEpochInNtp = 2208988800ULL << 32;  // 1970 counted from 1900
    return ntpAfter(kUnixEpochInNtp, std::chrono::duration_cast<std::chrono::microseconds>(
                                         std::chrono::system_clock::now().time_since_epoch()));
}

}  // namespace

bool openUdpPair(const std::string& host, TrackTransport* out) {
    for (int attempt = 0; attempt < 64; ++attempt) {
        net::UniqueFd rtp = bindUdp(host, 0);
        if (!rtp.valid()) return false;
        const uint16_t port = net::localPort(rtp.get());
        // RTP gets the even port and RTCP the odd one above it: 50000 pairs with 50001, while an
        // odd first pick is given up. Each continue closes the sockets of that attempt through
        // UniqueFd.
        if (port % 2 != 0 || port == 65534) continue;
        net::UniqueFd rtcp = bindUdp(host, static_cast<uint16_t>(port + 1));
        if (!rtcp.valid()) continue;
        out->rtpSocket = std::move(rtp);
        out->rtcpSocket = std::move(rtcp);
        out->serverRtpPort = port;
        return true;
    }
    return false;
}

RtpSession::RtpSession(DeviceContext& device, std::shared_ptr<const StreamMedia> media,
                       Writer writer)
    : device_(device),
      media_(std::move(media)),
      writer_(std::move(writer)),
      rng_(std::random_device{}()) {
    tracks_.resize(trackCount());
    for (std::size_t i = 0; i < tracks_.size(); ++i) {
        Track& t = tracks_[i];
        t.video = i == 0;
        t.payloadType = t.video ? kVideoPayloadType : media_->audioPayloadType();
        t.clockRate = t.video ? kVideoClockRate : media_->audio->sampleRate;
        t.ssrc = static_cast<uint32_t>(rng_());
        t.seq = static_cast<uint16_t>(rng_());
        t.timestampBase = static_cast<uint32_t>(rng_());
    }
}

bool RtpSession::anySetUp() const {
    return std::any_of(tracks_.begin(), tracks_.end(), [](const Track& t) { return t.setUp; });
}

std::vector<int> RtpSession::udpSockets() const {
    std::vector<int> fds;
    for (const Track& t : tracks_) {
        if (!t.setUp || t.transport.interleaved) continue;
        fds.push_back(t.transport.rtpSocket.get());
        fds.push_back(t.transport.rtcpSocket.get());
    }
    return fds;
}

void RtpSession::play(Clock::time_point now) {
    // A repeated call changes nothing, so it cannot move the origin of a running stream.
    if (playing_) return;
    playing_ = true;
    start_ = now;
    playedAt_ = now;
    // The system clock is read once here; reports add steady-clock time to it, so a later change
    // of system time does not make their NTP times jump.
    ntpAtPlay_ = ntpNow();
    for (Track& t : tracks_) t.nextReport = now;
}

// Derives the time from the total count instead of adding up intervals, so rounding errors do not
// accumulate. At 25 fps, video frame 50 is due 2 s after start_; at 48000 Hz with 1024 samples per
// frame, audio frame 375 is due after 8 s.
Clock::time_point RtpSession::dueOf(const Track& t) const {
    double seconds;
    if (t.video) {
        seconds = static_cast<double>(t.frameCount) / media_->config.fps;
    } else {
        seconds = static_cast<double>(t.frameCount) * media_->audio->samplesPerFrame / t.clockRate;
    }
    return start_ +
           std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

int RtpSession::msUntilDue(Clock::time_point now) const {
    if (!playing_) return 1000;
    if (stalled_) return 100;  // look again soon: the fault may be lifted
    Clock::time_point next = now + std::chrono::seconds(1);
    for (const Track& t : tracks_) {
        // A track that is not set up sends nothing, so its first frame would stay overdue and keep
        // the wait at 0.
        if (!t.setUp) continue;
        next = std::min({next, dueOf(t), t.nextReport});
    }
    // Rounded up: a frame due in 0.7 ms is waited for, not polled for in a busy loop.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
    return static_cast<int>(std::clamp<long long>(ms, 0, 1000));
}

SendResult RtpSession::sendDue(Clock::time_point now) {
    if (!playing_) return SendResult::Ok;
    const Faults f = device_.faults.get();
    // A negative count switches the fault off, and 0 stalls before the first frame. While stalled,
    // audio and reports are held back as well.
    const bool stall =
        f.stallAfterFrames >= 0 && videoFramesSent_ >= static_cast<uint64_t>(f.stallAfterFrames);
    if (stall) {
        if (!stalled_) stallStart_ = now;
        stalled_ = true;
        return SendResult::Ok;
    }
    if (stalled_) {  // the fault was lifted: go on from here, as if paused
        // Moves the schedule by the length of the stall. After a stall from 10 s to 14 s, a frame
        // due at 10.04 s is due at 14.04 s; otherwise all frames of those 4 s would be overdue at
        // once.
        start_ += now - stallStart_;
        stalled_ = false;
    }
    for (int n = 0; n < kMaxFramesPerCall; ++n) {
        Track* next = nullptr;
        for (Track& t : tracks_) {
            // Picks the earliest overdue frame, so video and audio leave in time order; on a tie
            // the strict comparison keeps video, which comes first.
            if (t.setUp && dueOf(t) <= now && (!next || dueOf(t) < dueOf(*next))) next = &t;
        }
        if (!next) break;
        const SendResult r = next->video ? sendVideoFrame(*next, f) : sendAudioFrame(*next);
        if (r != SendResult::Ok) return r;
        // Tested within the round too, since a late call may find many overdue frames and would
        // otherwise run past the limit.
        if (next->video && f.stallAfterFrames >= 0 &&
            videoFramesSent_ >= static_cast<uint64_t>(f.stallAfterFrames)) {
            break;
        }
    }
    for (Track& t : tracks_) {
        if (t.setUp && t.packets > 0 && t.nextReport <= now) {
            sendReport(t, f);
            // Counted from now, not from the missed time, so a late call does not lead to several
            // reports in a row.
            t.nextReport = now + std::chrono::milliseconds(device_.config.rtcpIntervalMs);
        }
    }
    return SendResult::Ok;
}

SendResult RtpSession::sendVideoFrame(Track& t, const Faults& f) {
    // Tested before anything of the frame is sent: close=50 lets frames 0 to 49 out whole and ends
    // the session at the next.
    if (f.closeAfterFrames >= 0 && videoFramesSent_ >= static_cast<uint64_t>(f.closeAfterFrames)) {
        return f.closeMode == CloseMode::Reset ? SendResult::Reset : SendResult::Close;
    }
    if (f.ssrcChangeAfterFrames >= 0 && !ssrcChanged_ &&
        videoFramesSent_ >= static_cast<uint64_t>(f.ssrcChangeAfterFrames)) {
        ssrcChanged_ = true;
        // Setting the lowest bit keeps the new value from being 0. Sequence numbers and timestamps
        // carry on unchanged.
        for (Track& other : tracks_) other.ssrc = static_cast<uint32_t>(rng_()) | 1u;
    }
    const VideoClip& clip = *media_->video;
    const auto payloads = packetizeVideo(clip.codec, clip.data.data(), clip.frames[t.clipIndex],
                                         device_.config.maxRtpPayload);
    // Uses the count across loops, so time goes on when the clip starts over. With a 90000 Hz
    // clock and 25 fps, frame 50 adds 180000. The cast wraps modulo 2^32, as RTP timestamps do.
    const uint32_t ts = t.timestampBase +
                        static_cast<uint32_t>(t.frameCount * kVideoClockRate / media_->config.fps);
    // Compares with >= so that a fault switched on after its frame number has passed still takes
    // effect, on the next video frame.
    const bool lieFrame = f.interleavedLength != LengthLie::None && !lengthLied_ &&
                          videoFramesSent_ >= static_cast<uint64_t>(f.interleavedLieAtFrame);
    bool first = true;
    for (const RtpPayload& p : payloads) {
        std::vector<uint8_t> packet(kRtpHeaderSize + p.bytes.size());
        writeRtpHeader(packet.data(), t.payloadType, p.marker, t.seq, ts, t.ssrc);
        std::copy(p.bytes.begin(), p.bytes.end(), packet.begin() + kRtpHeaderSize);
        // Needs the finished header in the packet, as the whole packet is passed on. Audio packets
        // are sent unscrambled.
        if (!device_.key.key.empty()) {
            scramblePacket(packet.data(), packet.size(), device_.key.key.data(),
                           device_.key.key.size());
        }
        if (!sendPacket(t, packet, f, lieFrame && first)) return SendResult::Error;
        first = false;
    }
    if (lieFrame && t.transport.interleaved) lengthLied_ = true;
    ++t.frameCount;
    t.clipIndex = (t.clipIndex + 1) % clip.frames.size();
    // The hook gets the zero-based number of the frame just sent, so it runs before the counter
    // goes up.
    if (device_.config.videoFrameSent)
        device_.config.videoFrameSent(videoFramesSent_, Clock::now());
    ++videoFramesSent_;
    return SendResult::Ok;
}

SendResult RtpSession::sendAudioFrame(Track& t) {
    const AudioClip& clip = *media_->audio;
    const ByteSpan& frame = clip.frames[t.clipIndex];
    const uint8_t* data = clip.data.data() + frame.offset;
    RtpPayload p = clip.codec == AudioCodec::Aac ? packetizeAac(data, frame.length)
                                                 : RtpPayload{{data, data + frame.length}, true};
    const uint32_t ts =
        t.timestampBase + static_cast<uint32_t>(t.frameCount * clip.samplesPerFrame);
    std::vector<uint8_t> packet(kRtpHeaderSize + p.bytes.size());
    writeRtpHeader(packet.data(), t.payloadType, p.marker, t.seq, ts, t.ssrc);
    std::copy(p.bytes.begin(), p.bytes.end(), packet.begin() + kRtpHeaderSize);
    if (!sendPacket(t, packet, device_.faults.get(), false)) return SendResult::Error;
    ++t.frameCount;
    t.clipIndex = (t.clipIndex + 1) % clip.frames.size();
    return SendResult::Ok;
}

bool RtpSession::sendPacket(Track& t, std::vector<uint8_t>& packet, const Faults& f, bool lieHere) {
    // The packet already carries the old number, so this prepares the next one; 65535 wraps to 0.
    // Counting comes before sending, so a dropped datagram still uses up a number and the receiver
    // sees a gap.
    ++t.seq;
    ++t.packets;
    t.octets += static_cast<uint32_t>(packet.size() - kRtpHeaderSize);
    if (t.transport.interleaved) {
        return writeInterleaved(t.transport.rtpChannel, packet.data(), packet.size(), f, lieHere);
    }
    // UDP: a full socket buffer drops the packet, as a device would.
    ::sendto(t.transport.rtpSocket.get(), packet.data(), packet.size(), MSG_DONTWAIT,
             reinterpret_cast<const sockaddr*>(&t.transport.rtpDest), sizeof(sockaddr_in));
    return true;
}

bool RtpSession::writeInterleaved(int channel, const uint8_t* data, std::size_t length,
                                  const Faults& f, bool lieHere) {
    // What is announced can differ from what is sent. A length of 1000 gives the bytes 3 and 232;
    // the longer lie announces 1100, so 4 and 76, and the receiver takes 100 bytes of whatever
    // follows as part of this packet.
    std::size_t announced = length;
    if (lieHere) {
        announced = f.interleavedLength == LengthLie::Huge
                        ? kHugeInterleavedLength
                        : std::min<std::size_t>(length + kLongerBy, kHugeInterleavedLength);
    }
    std::vector<uint8_t> frame(4 + length);
    frame[0] = '$';
    frame[1] = static_cast<uint8_t>(channel);
    frame[2] = static_cast<uint8_t>(announced >> 8);
    frame[3] = static_cast<uint8_t>(announced);
    std::copy(data, data + length, frame.begin() + 4);
    if (f.garbageBetweenFrames) {
        std::uniform_int_distribution<int> count(1, kMaxGarbageBytes), byte(0, 255);
        for (int n = count(rng_); n > 0; --n) {
            int b = byte(rng_);
            if (b == '$' || b == 'R') b = 'x';  // never a frame start or a reply start
            frame.push_back(static_cast<uint8_t>(b));
        }
    }
    if (f.splitInterleaved)
        return writer_(frame.data(), 4) && writer_(frame.data() + 4, frame.size() - 4);
    return writer_(frame.data(), frame.size());
}

void RtpSession::sendReport(Track& t, const Faults& f) {
    // RTP and NTP times of one instant, taken when the report leaves: frames sent before it in
    // this round may have blocked on a slow reader, and a report of an earlier instant would
    // put the receiver's timeline out of step with the frames' own times.
    const Clock::time_point now = Clock::now();
    // Measured from start_, which a lifted stall moves, while the NTP time runs from playedAt_,
    // which it leaves alone. At 10 s after play with a 4 s stall behind it, a 90000 Hz track
    // reports 540000 ticks against 10 s of NTP time.
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    // At 90000 Hz the ticks outgrow 32 bits after about 13 hours. Converting to 64 bits first lets
    // them wrap, where a direct cast from double would be undefined.
    const uint32_t rtpTime =
        t.timestampBase + static_cast<uint32_t>(static_cast<uint64_t>(elapsed * t.clockRate));
    const uint64_t ntp = ntpAfter(
        ntpAtPlay_, std::chrono::duration_cast<std::chrono::microseconds>(now - playedAt_));
    const auto report =
        buildSenderReport(t.ssrc, ntp, rtpTime, t.packets, t.octets, "devsim@127.0.0.1");
    if (t.transport.interleaved) {
        writeInterleaved(t.transport.rtcpChannel, report.data(), report.size(), f, false);
    } else {
        ::sendto(t.transport.rtcpSocket.get(), report.data(), report.size(), MSG_DONTWAIT,
                 reinterpret_cast<const sockaddr*>(&t.transport.rtcpDest), sizeof(sockaddr_in));
    }
}

}  // namespace devsim::rtsp
