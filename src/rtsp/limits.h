// The tuning constants of the RTSP/RTP stack, one place for all of them. Every length that comes
// from the network is checked against one of these before it sizes a buffer or a read.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rtsp {

// RTSP messages.
// Status line plus headers of an answer (or a request of the server); longer heads are refused.
constexpr size_t kMaxResponseHeadBytes = 16u << 10;
// Body of one answer (an SDP); a longer Content-Length fails the request, its body is skipped.
constexpr size_t kMaxResponseBodyBytes = 256u << 10;
// Longest first line of a request from the server that is waited for.
constexpr size_t kMaxRequestLineBytes = 1024;
// Read buffer of the TCP connection: head + largest body + the largest "$" frame, and room to
// read more.
constexpr size_t kInterleavedBufferBytes =
    kMaxResponseHeadBytes + kMaxResponseBodyBytes + 4 + 65535 + 16384;
// Most bytes waiting to be sent; beyond it, interleaved RTCP is dropped and requests fail.
constexpr size_t kMaxOutputBytes = 1u << 20;
// Room left for a read of the TCP connection below which the unparsed rest moves to the buffer's
// start.
constexpr size_t kInterleavedMinReadBytes = 16384;
// Reads of the TCP connection per readiness before the loop serves the other sockets: one read
// of the buffer's free space, so that a server that floods its connection holds up the other
// clients of a shared loop by one read at most.
constexpr int kTcpReadsPerWakeup = 1;
// When a host has several addresses (IPv6 and IPv4), how long one connect may take before the
// next address is tried (a black-holed address must not use up the whole wait).
constexpr int kConnectAttemptMs = 1000;
// How long TEARDOWN waits for a full socket to take it when the loop no longer runs (a client on
// a loop of its own; a shared loop never waits, see ClientOptions::teardownFlushMs).
constexpr int kTeardownFlushMs = 200;
// Closing a socket with unread data in it resets the connection, and a reset can make the
// server drop what it has not read yet (the TEARDOWN). Before the close the connection ends its
// sending side and reads away what is waiting, at most this much.
constexpr size_t kCloseDrainBytes = 4u << 20;
// Redirects (301/302) of one DESCRIBE that are followed; the next one fails the request.
constexpr int kMaxRedirects = 3;
// Session time-out assumed when SETUP names none (RFC 2326 12.37).
constexpr unsigned kDefaultSessionTimeoutSeconds = 60;

// SDP: the largest description parsed; longer text is refused.
constexpr size_t kMaxSdpBytes = 4u << 20;

// UDP.
// Tries at binding an even/odd port pair before giving up.
constexpr int kPortPairAttempts = 64;
// Kernel receive buffer asked for the RTP socket (a 1080p key frame arrives in one burst).
constexpr int kRtpSocketBufferBytes = 4 << 20;
// Datagrams read per readiness before the loop serves the other sockets.
constexpr int kUdpReadsPerWakeup = 64;
// Receive buffer of one datagram (the largest UDP payload fits).
constexpr size_t kDatagramBytes = 65536;

// RTP.
// Packets held while waiting for missing ones; beyond it the oldest gap counts as lost.
constexpr size_t kMaxHeldPackets = 32;
// A sequence jump larger than this restarts the numbering (a sender that restarted).
constexpr int kMaxSequenceJump = 3000;
// How long a packet that came early waits for the missing ones before they count as lost.
constexpr int64_t kReorderWaitUs = 100 * 1000;
// How far a sender report may disagree with the RTP-to-wall-clock tie the first report set
// before it moves the tie (a step). Reports a few ms apart leave the times on the RTP clock;
// the audio and video of one sender stay within twice this of each other.
constexpr int64_t kSenderReportToleranceUs = 20 * 1000;
// Largest NAL unit (or audio frame) put together from fragments.
constexpr size_t kMaxNalUnitBytes = 4u << 20;
// Most bytes of frames that wait for a sink's request; older frames are dropped beyond it.
constexpr size_t kMaxQueuedFrameBytes = 8u << 20;

}  // namespace rtsp
