// ScriptedPeer: a loopback TCP server for tests. It listens on 127.0.0.1 (or ::1) at a port the
// system picks (port 0) and plays a script on every connection it accepts, recording what each
// connection received. Tests use it as a device that answers exactly as scripted, including
// badly: silence, stalls, cut-off answers, orderly closes and resets.
//
// Typical use:
//   ScriptedPeer peer(Script().ExpectUntil("\r\n\r\n").Send("HTTP/1.1 200 OK\r\n\r\nbody"));
//   ... connect the code under test to peer.host():peer.port() ...
//   ASSERT_TRUE(peer.WaitForFinished(1, 2000));
//   EXPECT_EQ(peer.Received(0), expectedRequest);
//
// Scripts. Steps run in order on the connection's own thread:
//   Expect(n)          read until n more bytes have arrived
//   ExpectUntil(text)  read until text has arrived (after what earlier Expect steps consumed)
//   Send(bytes)        send all the bytes
//   Delay(ms)          wait that long (cut short when the peer object is destroyed)
//   Stall()            hold the connection open, sending nothing and reading nothing (so the
//                      other side's sends fill up), until the peer object is destroyed
//   ReadUntilClosed()  record what arrives until the other side closes (or destruction)
//   Close()            orderly close (FIN)
//   Reset()            abortive close (SO_LINGER 0: the other side sees a reset)
// Bytes that arrive past what an Expect step needs stay recorded and count for the next Expect.
// When the other side closes before an Expect step is satisfied, the script ends there and the
// connection's record says expectationsMet = false. A script that runs off its end closes the
// connection orderly. Connection i plays scripts[min(i, scripts.size() - 1)].
//
// Readiness: the constructor returns with the socket already listening, so a connect right after
// it succeeds; tests wait for the peer's side with WaitForConnections / WaitForFinished, which
// block on a condition variable (no sleep loops).
//
// Threads and lifetime: one accept thread plus one thread per connection (at most
// kMaxConnections; later connections are closed at once and not recorded). The destructor wakes
// every thread (delays and stalls end, reads and sends stop), closes every socket and joins
// every thread before it returns. All accessors are safe from any thread; the records are
// guarded by one mutex.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket.h"

namespace trelvik_test {

class Script {
  public:
    enum class Kind {
        kExpect,
        kExpectUntil,
        kSend,
        kDelay,
        kStall,
        kReadUntilClosed,
        kClose,
        kReset
    };
    struct Step {
        Kind kind;
        size_t count = 0;   // kExpect: bytes; kDelay: milliseconds
        std::string bytes;  // kExpectUntil: delimiter; kSend: bytes to send
    };

    Script& Expect(size_t bytes);
    Script& ExpectUntil(std::string delimiter);
    Script& Send(std::string bytes);
    Script& Delay(int ms);
    Script& Stall();
    Script& ReadUntilClosed();
    Script& Close();
    Script& Reset();

    const std::vector<Step>& steps() const { return steps_; }

  private:
    std::vector<Step> steps_;
};

// What one accepted connection received and how its script ended.
struct ConnectionRecord {
    std::string received;         // every byte that arrived, in order (capped at kMaxRecorded)
    bool finished = false;        // the script ended and the socket is closed
    bool expectationsMet = true;  // no Expect step was cut short by the other side closing
};

class ScriptedPeer {
  public:
    static constexpr size_t kMaxConnections = 32;
    static constexpr size_t kMaxRecorded = 1 << 20;

    explicit ScriptedPeer(Script script);
    explicit ScriptedPeer(std::vector<Script> scripts);
    // Listening on ::1 when ipv6 is true.
    ScriptedPeer(std::vector<Script> scripts, bool ipv6);
    ~ScriptedPeer();
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    // False when the listening socket could not be made (port() is then 0).
    bool ok() const { return port_ != 0; }
    const char* host() const { return ipv6_ ? "::1" : "127.0.0.1"; }
    uint16_t port() const { return port_; }

    // Block until at least n connections were accepted / have finished their scripts, or until
    // timeoutMs passed; true when reached.
    bool WaitForConnections(size_t n, int timeoutMs);
    bool WaitForFinished(size_t n, int timeoutMs);

    size_t ConnectionCount() const;
    // A copy of connection i's record (an empty record for an index not accepted).
    ConnectionRecord Record(size_t i) const;
    std::string Received(size_t i) const { return Record(i).received; }

  private:
    struct Connection;

    void AcceptLoop();
    void Play(Connection* connection, const Script& script);
    // Reads what is there into the record; false when the other side closed or on stop.
    bool ReadSome(Connection* connection, int timeoutMs);
    bool SendAll(Connection* connection, const std::string& bytes);
    void Finish(Connection* connection, bool reset);
    const Script& ScriptFor(size_t index) const;

    std::vector<Script> scripts_;
    platform::UniqueSocket listener_;
    platform::WakeEvent stop_;           // signalled once on destruction, never drained
    std::atomic<bool> stopping_{false};  // set with stop_, read between script steps
    uint16_t port_ = 0;
    bool ipv6_ = false;

    mutable std::mutex mutex_;  // guards connections_ records and the counters below
    std::condition_variable changed_;
    std::vector<std::unique_ptr<Connection>> connections_;
    size_t finishedCount_ = 0;
    std::thread acceptThread_;
};

}  // namespace trelvik_test
