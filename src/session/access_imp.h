// AccessImp: the handle interface shared by live handles (RtspAccessImp) and playback handles
// (PlaybackAccessImp). The slot exports (window, refresh, record, snapshot, display area,
// picture size, sound, callbacks) go through these thirteen operations, so they work on both
// handle kinds. The base behaviours below are what a handle kind gets for an operation it does
// not provide: nothing, or -1.
#pragma once

#include <cstdint>

#include "trelvik/netsdk.h"

namespace rtsp_access {

class AccessImp {
  public:
    AccessImp() = default;
    virtual ~AccessImp() = default;
    AccessImp(const AccessImp&) = delete;
    AccessImp& operator=(const AccessImp&) = delete;

    virtual void SetStreamCallback(StreamCallback /*callback*/) {}
    virtual void SetDrawCallback(DrawCallback /*callback*/) {}
    virtual void SetDecodeCallback(DecodeCallback /*callback*/, uint32_t /*user*/) {}
    virtual int32_t SetWindow(int32_t /*window*/) { return -1; }
    virtual int32_t RefreshWindow() { return -1; }
    virtual int32_t StartRecord(const char* /*path*/, int32_t /*type*/) { return -1; }
    virtual int32_t StopRecord() { return -1; }
    virtual int32_t CapturePicture(const char* /*path*/, int32_t /*unused*/) { return -1; }
    virtual void ShowRect(const NetRect* /*rect*/) {}
    virtual int32_t GetPictureSize(int32_t* /*width*/, int32_t* /*height*/) { return -1; }
    virtual int32_t PlayAudio() { return -1; }
    virtual int32_t StopAudio() { return -1; }

    // The value the host holds for this object; set by the handle table when it is registered,
    // before the object starts, and passed back as the first argument of its callbacks.
    int32_t handle() const { return handle_; }
    void set_handle(int32_t handle) { handle_ = handle; }

  private:
    int32_t handle_ = 0;
};

}  // namespace rtsp_access
