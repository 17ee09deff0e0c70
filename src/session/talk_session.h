// TalkSession: two-way talk of one live handle. Start opens the microphone through the player
// library, connects to the device's command port, asks to talk and, once the device accepts,
// sends every captured audio frame to the device and plays the device's audio frames on a
// playback stream opened with the first of them. Stop ends it all. A talk whose connection is
// lost (a send fails, the device closes or breaks the connection, or it takes no audio for the
// socket's wait time) ends its sending at once and keeps the reason (LastFailure) until the next
// start; Stop still releases it.
//
// Threads: host threads run Start and Stop (NET_ClientStartTalk, NET_ClientStopTalk and the
// handle's stop, from any threads at the same time): they are serialised by controlMutex_, so a
// start never runs over a running one and a stop releases once; the player library's capture
// thread runs
// the capture callback, which only sends; the receive thread only receives and feeds the
// playback stream. They share the socket (CSocketObject allows one sender and one receiver), the
// stop and lost flags and the reason (atomics); either may shut the socket down on a loss. Stop
// releases in an order that leaves no thread using what it frees: capture closed (no more
// callbacks), socket shut down (the receive thread wakes), receive thread joined, playback stream
// closed, socket closed.
//
// Owned by its handle (RtspAccessImp), whose stop runs Stop; the destructor runs it too.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "command/talk_messages.h"
#include "mirelo/mirelo.h"
#include "net/socket_object.h"
#include "trelvik/netsdk.h"

namespace rtsp_access {

// Talk start results besides the player library's own.
constexpr int32_t kTalkStartOk = 0;
constexpr int32_t kTalkStartFailed = -1;
constexpr int32_t kTalkStartBusy = -2;

class TalkSession {
  public:
    // host: dotted IPv4 text; port: the device's command port.
    TalkSession(std::string host, int32_t port) : host_(std::move(host)), port_(port) {}
    ~TalkSession() { Stop(); }
    TalkSession(const TalkSession&) = delete;
    TalkSession& operator=(const TalkSession&) = delete;

    // 0 when the device accepted and audio flows; the player library's non-zero result when
    // the microphone cannot be opened; -1 no connection or an unexpected reply; -2 device busy.
    // A talk that is running is stopped first. The connect and the wait for the reply are
    // bounded by the wait-time setting in seconds (5 s when it is 0 or below).
    int32_t Start();
    // Ends the talk in any state; safe more than once. A stop while a start runs on another
    // thread waits for it (at most the connect and answer time of the start) and then ends it.
    void Stop();
    // NET_ERR_* of why the running (or last) talk's connection was lost: NET_ERR_CLOSED when the
    // device closed or broke it (a send or a receive failed), NET_ERR_TIMEOUT when it took no
    // audio for the wait time; NET_ERR_NONE while it runs and from each start on. Any thread.
    int32_t LastFailure() const { return failure_.load(); }

  private:
    int32_t StartLocked();
    void StopLocked();
    static void ORV_CALL OnCapturedAudio(int32_t capture, const uint8_t* data, int32_t length,
                                         int32_t audioType, void* user);
    void SendAudio(const uint8_t* data, int32_t length);
    // The connection is lost: sending ends, the first reason is kept, the socket is shut down
    // (the receive thread wakes and ends). Capture or receive thread.
    void Lose(int32_t reason);
    void ReceiveLoop();
    // The first audio frame opens the playback stream; every frame feeds it.
    void Play(const TalkMessage& message, OrvStreamInfo* info);

    std::string host_;
    int32_t port_;
    CSocketObject socket_;
    std::thread receiveThread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> lost_{false};               // set by Lose; cleared by Start
    std::atomic<int32_t> failure_{NET_ERR_NONE};  // NET_ERR_* of the loss; cleared by Start
    // Capture thread (and Start): frames found no room in the socket since stalledSince_.
    std::atomic<bool> stalled_{false};
    std::atomic<uint32_t> stalledSince_{0};
    std::mutex controlMutex_;  // held by Start and Stop for their whole run
    std::mutex sendMutex_;     // one send at a time: the capture thread's frames and Stop's end
    int32_t capture_ = 0;      // guarded by controlMutex_
    // Receive thread while it runs; Start before and Stop after it (the thread is joined).
    int32_t playback_ = 0;
    bool playbackOpened_ = false;
    size_t replySkip_ = 0;  // payload of the talk reply, dropped by the receive thread
};

}  // namespace rtsp_access
