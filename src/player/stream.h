// Stream: one port of the player. Frames come in through a bounded queue (Orv_InputData, any
// thread); the stream's decode thread decodes them, hands pictures to the display thread and to
// the decode callback, records them, plays decoded sound, and paces paced streams by their frame
// times. The decode thread runs only while there is input to work on: the first frame after an
// idle spell starts it, and it ends once nothing came, waited or was due for kIdleThreadMs (a
// stream opened and never fed costs no thread). Owned by the library's stream table; close()
// joins the decode thread, after which no callback of the stream runs.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mirelo/mirelo.h"
#include "player/clock.h"
#include "player/codec/annexb.h"
#include "player/codec/audio_decoder.h"
#include "player/codec/av_util.h"
#include "player/codec/video_decoder.h"
#include "player/frame_queue.h"
#include "player/output/recorder.h"
#include "player/output/sound_output.h"
#include "player/pacer.h"
#include "player/picture_assembler.h"

namespace mirelo {

class Display;

class Stream {
  public:
    Stream(int32_t port, const OrvStreamInfo& header, bool hiQuality, std::shared_ptr<Clock> clock);
    ~Stream();
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    // Stops the decode thread and releases window, sound and recording. Refused (-1) from the
    // stream's own callbacks.
    int32_t close();

    int32_t input(const uint8_t* data, int32_t length, const OrvStreamInfo& info);
    void setMessageCallback(OrvMessageCallback callback, void* user);
    void setDecodeCallback(OrvDecodeCallback callback, void* user);
    // Kept for the display (the display calls it on its thread).
    void setDrawCallback(OrvDrawCallback callback, void* user);
    void drawCallback(OrvDrawCallback& callback, void*& user) const;
    // Display settings kept for the window the stream is shown in next.
    void setShowRect(const OrvRect* rect);
    bool showRect(OrvRect& rect) const;
    void setVertBlank(bool wait) { vertBlank_ = wait; }
    bool vertBlank() const { return vertBlank_.load(); }
    int32_t port() const { return port_; }
    bool closed() const { return closed_.load(); }
    // The display that shows this stream's pictures; null when it is not shown.
    void setDisplay(std::shared_ptr<Display> display);
    std::shared_ptr<Display> display() const;

    int32_t startRecord(const std::string& path, int32_t type, int32_t frameRate);
    int32_t stopRecord();
    int32_t snapshot(const std::string& path);
    int32_t pictureSize(int32_t& width, int32_t& height);
    // Media time (ms) of the picture last handed to the decode callback or shown; -1 before the
    // first. Inside the decode callback: that of the picture in the call.
    int64_t pictureTimeMs() const { return pictureTimeMs_.load(); }
    int32_t openSound();
    int32_t closeSound();

    int32_t setStreamInfo(const OrvStreamInfo& info);
    void bufferInfo(int32_t& frames, int32_t& bytes) const;
    int32_t resetBuffer();
    int32_t setSpeed(int32_t code);
    int32_t pause(bool pause);
    int32_t oneByOne();
    int32_t stop();

  private:
    struct Pending {
        int64_t pts;
        SharedFrame picture;  // null: a frame that was not decoded (keeps the pace)
        uint64_t seq;
    };

    // Starts the decode thread unless it runs (or the stream closes); under mutex_. False when
    // no thread could be made.
    bool runLocked();
    void run();
    void processInput();
    void handleInput(const InputFrame& frame);
    void handleVideo(const InputFrame& frame, uint64_t seq);
    void handleAccessUnit(VideoCodec codec, const InputFrame& frame, uint64_t seq);
    void handleAudio(const InputFrame& frame);
    void kickSound();
    void reconfigure(const OrvStreamInfo& info);
    void onReset();
    void onEnd();
    void pushPending(int64_t pts, SharedFrame picture, uint64_t seq);
    void showPicture(const SharedFrame& picture, uint64_t seq, int64_t timeMs);
    void afterShown();
    void record(VideoCodec codec, const InputFrame& frame);
    int64_t mediaTime(const OrvStreamInfo& info, bool hasSlice);
    bool wantsPictures() const;
    void message(int32_t code, intptr_t parameter);
    SharedFrame stillPicture();

    const int32_t port_;
    std::atomic<bool> closed_{false};
    std::atomic<int64_t> pictureTimeMs_{-1};  // written by the decode thread, read by any
    const bool paced_;
    const int threads_;
    const std::shared_ptr<Clock> clock_;
    FrameQueue queue_;

    // Control state, shared with the callers' threads.
    mutable std::mutex mutex_;  // guards the fields down to pending_, and thread_
    std::condition_variable cv_;
    bool stopping_ = false;
    bool running_ = false;  // the decode thread runs (or is about to) and will see new input
    int entering_ = 0;      // input() calls between starting the thread and queueing the frame
    Pacer pacer_;
    uint64_t resetGeneration_ = 0;
    size_t inFlightVideo_ = 0;  // a video frame taken from the queue, not handled yet
    size_t inFlightBytes_ = 0;
    std::deque<Pending> pending_;  // decoded pictures waiting for their time (paced streams)

    std::atomic<int> videoCode_;
    std::atomic<int> audioCode_;
    std::atomic<int> frameRate_;
    std::atomic<int> headerWidth_;
    std::atomic<int> headerHeight_;

    mutable std::mutex callbackMutex_;  // guards the callbacks and display_
    OrvMessageCallback messageCallback_ = nullptr;
    void* messageUser_ = nullptr;
    OrvDecodeCallback decodeCallback_ = nullptr;
    void* decodeUser_ = nullptr;
    OrvDrawCallback drawCallback_ = nullptr;
    void* drawUser_ = nullptr;
    bool hasRect_ = false;
    OrvRect rect_{};
    std::atomic<bool> vertBlank_{false};
    std::shared_ptr<Display> display_;

    std::mutex recordMutex_;  // guards recorder_ and adtsHeader_
    std::unique_ptr<Recorder> recorder_;
    std::vector<uint8_t> adtsHeader_;

    std::mutex soundMutex_;  // guards sound_
    std::unique_ptr<SoundOutput> sound_;
    std::atomic<bool> soundWaiting_{false};  // sound queued but not yet playing

    mutable std::mutex pictureMutex_;  // guards the fields down to pictureHeight_
    SharedFrame lastPicture_;
    uint64_t lastPictureSeq_ = 0;
    std::vector<uint8_t> keyFrame_;  // the last key frame whole alone, for snapshots of a
                                     // skipping stream
    VideoCodec keyFrameCodec_ = VideoCodec::None;
    uint64_t keyFrameSeq_ = 0;
    int pictureWidth_ = 0;
    int pictureHeight_ = 0;

    // Decode thread only (one at a time: each is joined before the next one starts).
    PictureAssembler assembler_;
    VideoCodec assemblerCodec_ = VideoCodec::None;
    std::unique_ptr<VideoDecoder> videoDecoder_;
    std::atomic<int32_t> endsQueued_{0};  // paced: end marks input and not yet drained
    std::unique_ptr<AudioDecoder> audioDecoder_;
    bool needKey_ = true;
    bool endReached_ = false;
    bool emptyReported_ = true;
    bool haveTime_ = false;
    double nextTime_ = 0;
    uint64_t inputSeq_ = 0;
    uint64_t seenReset_ = 0;  // the reset generation last acted on
    int32_t decodeErrors_ = 0;
    int32_t dropped_ = 0;
    std::vector<uint8_t> i420_;
    std::vector<int16_t> pcm_;
    SwsPtr sws_;

    std::mutex closeMutex_;  // serialises close()
    std::thread thread_;     // the decode thread, started by input(); joined by close() or restart
};

}  // namespace mirelo
