// The Orv_* exports: each checks its arguments and forwards to the library's objects. No
// exception crosses this boundary.
#include <exception>
#include <string>

#include "mirelo/mirelo.h"
#include "player/export_guard.h"
#include "player/library.h"
#include "player/limits.h"

using mirelo::Capture;
using mirelo::guarded;
using mirelo::Library;
using mirelo::RecordFile;
using mirelo::Stream;

namespace {

// Runs body(library, stream) for an open stream.
template <typename F>
int32_t withStream(const char* name, int32_t port, F&& body) {
    // The name is the export's own __func__, evaluated outside the lambda, so guarded gets the
    // Orv_ name and not operator().
    return guarded(name, [&]() -> int32_t {
        // Both shared pointers live until body has returned, so an Orv_Free or Orv_CloseStream on
        // another thread cannot destroy the objects under it. It can still close them, so body may
        // find itself working on a closed stream.
        std::shared_ptr<Library> library = Library::current();
        if (!library) return ORV_ERR_NOT_INITIALISED;
        std::shared_ptr<Stream> stream = library->streams.find(port);
        if (!stream) return ORV_ERR_BAD_PORT;
        return body(*library, *stream);
    });
}

// Counterpart of withStream for capture handles; an unknown handle also gives ORV_ERR_BAD_PORT.
// Captures have their own table counting from 1, so capture 1 and port 1 can exist together and
// name different things.
template <typename F>
int32_t withCapture(const char* name, int32_t handle, F&& body) {
    return guarded(name, [&]() -> int32_t {
        std::shared_ptr<Library> library = Library::current();
        if (!library) return ORV_ERR_NOT_INITIALISED;
        std::shared_ptr<Capture> capture = library->captures.find(handle);
        if (!capture) return ORV_ERR_BAD_PORT;
        return body(*capture);
    });
}

// Tests the upper bound of kind and no other field.
bool validCodes(const OrvStreamInfo& info) { return info.kind <= ORV_KIND_STREAM_START; }

}  // namespace

extern "C" {

// Calls are not counted: a repeated one finds the instance, leaves it untouched and returns
// ORV_OK, so a single Orv_Free ends it.
ORV_API int32_t ORV_CALL Orv_Initial(void) {
    return guarded(__func__, [] { return Library::initialise(); });
}

// Library::release empties the global pointer before it shuts the instance down, so calls that
// begin meanwhile get ORV_ERR_NOT_INITIALISED, as does a second Orv_Free.
ORV_API int32_t ORV_CALL Orv_Free(void) {
    return guarded(__func__, [] { return Library::release(); });
}

// A string literal with static lifetime: the caller must not free it, and no Orv_Initial is
// needed.
ORV_API const char* ORV_CALL Orv_GetVersion(void) { return "mirelo 0.1.0"; }

// Ports count up from 1 and a closed one is not given out again: open, close, open yields 1, then
// 2. The next Orv_Initial after an Orv_Free brings a new table that starts at 1, so a port kept
// across the two may name a different stream.
ORV_API int32_t ORV_CALL Orv_OpenStream(const OrvStreamInfo* header, int32_t* port, int32_t flag) {
    return guarded(__func__, [&]() -> int32_t {
        std::shared_ptr<Library> library = Library::current();
        if (!library) return ORV_ERR_NOT_INITIALISED;
        if (header == nullptr || port == nullptr || !validCodes(*header)) {
            return ORV_ERR_BAD_ARGUMENT;
        }
        // The stream knows its port from the start, so that its callbacks carry the right one;
        // its decode thread starts with its first input.
        const int32_t reserved = library->streams.reserve();
        if (reserved == 0) return ORV_ERR_FAILED;  // the ports are used up
        auto stream = std::make_shared<Stream>(reserved, *header, flag == 1, library->clock());
        // Inserted before *port is written, so a port the caller can read can already be found.
        library->streams.insert(stream->port(), stream);
        *port = stream->port();
        return ORV_OK;
    });
}

ORV_API int32_t ORV_CALL Orv_CloseStream(int32_t port) {
    return guarded(__func__, [&]() -> int32_t {
        std::shared_ptr<Library> library = Library::current();
        if (!library) return ORV_ERR_NOT_INITIALISED;
        std::shared_ptr<Stream> stream = library->streams.find(port);
        if (!stream) return ORV_ERR_BAD_PORT;
        // Closed first and removed only on success: after a refusal the port must still be found,
        // so that the caller can close it later.
        int32_t r = stream->close();  // refused from the stream's own callbacks
        if (r == ORV_OK) library->streams.remove(port);
        return r;
    });
}

ORV_API int32_t ORV_CALL Orv_InputData(int32_t port, const uint8_t* data, int32_t length,
                                       const OrvStreamInfo* info, void* /*reserved*/) {
    return withStream(__func__, port, [&](Library&, Stream& stream) -> int32_t {
        // Length 0 with null data passes, since an empty frame marks the end of a paced stream.
        // The upper bound is inclusive: 16 << 20 = 16777216 bytes are accepted, one more is not.
        if (info == nullptr || length < 0 || length > mirelo::kMaxFrameBytes ||
            (length > 0 && data == nullptr)) {
            return ORV_ERR_BAD_ARGUMENT;
        }
        return stream.input(data, length, *info);
    });
}

ORV_API int32_t ORV_CALL Orv_SetMSGCallBack(int32_t port, OrvMessageCallback callback, void* user) {
    return withStream(__func__, port, [&](Library&, Stream& stream) {
        stream.setMessageCallback(callback, user);
        return ORV_OK;
    });
}

ORV_API int32_t ORV_CALL Orv_SetDecodeCallBack(int32_t port, OrvDecodeCallback callback,
                                               void* user) {
    return withStream(__func__, port, [&](Library&, Stream& stream) {
        stream.setDecodeCallback(callback, user);
        return ORV_OK;
    });
}

ORV_API int32_t ORV_CALL Orv_SetDrawCallBack(int32_t port, OrvDrawCallback callback, void* user) {
    return withStream(__func__, port, [&](Library&, Stream& stream) {
        // The stream keeps the callback because Library::play reads it back when it attaches a
        // window; the display gets it directly only if the stream already has one. This call may
        // therefore come before or after Orv_Play.
        stream.setDrawCallback(callback, user);
        if (auto display = stream.display()) display->setDrawCallback(port, callback, user);
        return ORV_OK;
    });
}

ORV_API int32_t ORV_CALL Orv_SetVertBlank(int32_t port, int32_t value) {
    return withStream(__func__, port, [&](Library&, Stream& stream) {
        // Only 1 switches it on; 2 or -1 count as off. Stored on the stream too, for a later
        // Orv_Play, as with the draw callback.
        stream.setVertBlank(value == 1);
        if (auto display = stream.display()) display->setVertBlank(port, value == 1);
        return ORV_OK;
    });
}

// Window 0 or -1 detaches the stream from its display and returns ORV_OK, even when nothing was
// shown. Another value attaches it, and Library::play then hands the stored draw callback,
// rectangle and vertBlank setting to the display.
ORV_API int32_t ORV_CALL Orv_Play(int32_t port, int32_t window, int32_t /*flag*/) {
    return withStream(__func__, port, [&](Library& library, Stream& stream) {
        return library.play(stream, window);
    });
}

ORV_API int32_t ORV_CALL Orv_Refresh(int32_t port) {
    return withStream(__func__, port, [&](Library&, Stream& stream) {
        // The stream has no display until Orv_Play has attached a window, nor after it detached
        // one; both cases fail without reaching refresh.
        auto display = stream.display();
        return display && display->refresh(port) ? ORV_OK : ORV_ERR_FAILED;
    });
}

ORV_API int32_t ORV_CALL Orv_ShowRect(int32_t port, const OrvRect* rect) {
    return withStream(__func__, port, [&](Library&, Stream& stream) -> int32_t {
        // Null is a valid argument and is passed on. A given rectangle needs a positive width and
        // height, so left 10 with right 10 is refused.
        if (rect != nullptr && (rect->right <= rect->left || rect->bottom <= rect->top)) {
            return ORV_ERR_BAD_ARGUMENT;
        }
        stream.setShowRect(rect);
        if (auto display = stream.display()) display->setRect(port, rect);
        return ORV_OK;
    });
}

ORV_API int32_t ORV_CALL Orv_GetPictureSize(int32_t port, int32_t* width, int32_t* height) {
    return withStream(__func__, port, [&](Library&, Stream& stream) -> int32_t {
        if (width == nullptr || height == nullptr) return ORV_ERR_BAD_ARGUMENT;
        return stream.pictureSize(*width, *height);
    });
}

ORV_API int32_t ORV_CALL Orv_GetPictureTime(int32_t port, int64_t* timeMs) {
    return withStream(__func__, port, [&](Library&, Stream& stream) -> int32_t {
        if (timeMs == nullptr) return ORV_ERR_BAD_ARGUMENT;
        const int64_t time = stream.pictureTimeMs();
        // A negative time means there is none to report, and *timeMs is left as it was; 0 is a
        // valid time.
        if (time < 0) return ORV_ERR_NOT_READY;
        *timeMs = time;
        return ORV_OK;
    });
}

ORV_API int32_t ORV_CALL Orv_StartRecord(int32_t port, const char* path, int32_t type,
                                         int32_t frameRate) {
    return withStream(__func__, port, [&](Library&, Stream& stream) -> int32_t {
        if (path == nullptr || path[0] == '\0') return ORV_ERR_BAD_ARGUMENT;
        return stream.startRecord(path, type, frameRate);
    });
}

ORV_API int32_t ORV_CALL Orv_StopRecord(int32_t port) {
    return withStream(__func__, port,
                      [&](Library&, Stream& stream) { return stream.stopRecord(); });
}

ORV_API int32_t ORV_CALL Orv_Snapshot(int32_t port, const char* path, int32_t /*type*/) {
    return withStream(__func__, port, [&](Library&, Stream& stream) -> int32_t {
        // A null or empty path gives ORV_ERR_FAILED here, where Orv_StartRecord returns
        // ORV_ERR_BAD_ARGUMENT for the same input.
        if (path == nullptr || path[0] == '\0') return ORV_ERR_FAILED;
        return stream.snapshot(path);
    });
}

ORV_API int32_t ORV_CALL Orv_OpenSound(int32_t port) {
    return withStream(__func__, port, [&](Library& library, Stream& stream) -> int32_t {
        // Must come before openSound and on the same thread: it starts SDL's audio on first use
        // and arranges for SDL's state for this thread to be released when the thread ends.
        if (!library.ensureAudio()) return ORV_ERR_NO_DEVICE;
        return stream.openSound();
    });
}

ORV_API int32_t ORV_CALL Orv_CloseSound(int32_t port) {
    return withStream(__func__, port,
                      [&](Library&, Stream& stream) { return stream.closeSound(); });
}

ORV_API int32_t ORV_CALL Orv_OpenCaptureSound(int32_t* capture, int32_t channels,
                                              int32_t sampleRate, int32_t bits, int32_t encoding) {
    return guarded(__func__, [&]() -> int32_t {
        std::shared_ptr<Library> library = Library::current();
        if (!library) return ORV_ERR_NOT_INITIALISED;
        // The one format taken is what Capture::open asks SDL for. It is checked before SDL's
        // audio starts, so a refused request opens nothing.
        if (capture == nullptr || channels != 1 || sampleRate != 8000 || bits != 16 ||
            encoding != 1) {
            return ORV_ERR_BAD_ARGUMENT;
        }
        if (!library->ensureAudio()) return ORV_ERR_NO_DEVICE;
        std::shared_ptr<Capture> opened(Capture::open());
        if (!opened) return ORV_ERR_NO_DEVICE;
        const int32_t handle = library->captures.add(opened);
        if (handle == 0) return ORV_ERR_FAILED;  // the handles are used up; the device closes
        *capture = handle;
        return ORV_OK;
    });
}

ORV_API int32_t ORV_CALL Orv_SetAVDataCallBack(int32_t capture, OrvAVDataCallback callback,
                                               void* user) {
    return withCapture(__func__, capture, [&](Capture& c) {
        // The handle is stored with the callback because each frame passes it back to the caller.
        c.setCallback(capture, callback, user);
        return ORV_OK;
    });
}

ORV_API int32_t ORV_CALL Orv_StartCaptureSound(int32_t capture) {
    return withCapture(__func__, capture, [&](Capture& c) {
        c.start();
        return ORV_OK;
    });
}

ORV_API int32_t ORV_CALL Orv_StopCaptureSound(int32_t capture) {
    return withCapture(__func__, capture, [&](Capture& c) {
        c.stop();
        return ORV_OK;
    });
}

ORV_API int32_t ORV_CALL Orv_CloseCaptureSound(int32_t capture) {
    return guarded(__func__, [&]() -> int32_t {
        std::shared_ptr<Library> library = Library::current();
        if (!library) return ORV_ERR_NOT_INITIALISED;
        // Removed before it is stopped, so later calls cannot find the handle. The device closes
        // when the last shared pointer goes: at the end of this lambda, or later if another call
        // still holds one.
        std::shared_ptr<Capture> removed = library->captures.remove(capture);
        if (!removed) return ORV_ERR_BAD_PORT;
        removed->stop();  // no callback runs after this returns
        return ORV_OK;
    });
}

ORV_API int32_t ORV_CALL Orv_SetStreamInfo(int32_t port, const OrvStreamInfo* info) {
    return withStream(__func__, port, [&](Library&, Stream& stream) -> int32_t {
        if (info == nullptr) return ORV_ERR_BAD_ARGUMENT;
        return stream.setStreamInfo(*info);
    });
}

ORV_API int32_t ORV_CALL Orv_GetVideoBufferInfo(int32_t port, int32_t* frames, int32_t* bytes) {
    return withStream(__func__, port, [&](Library&, Stream& stream) -> int32_t {
        // Read into locals first, so that the caller may pass null for either value it does not
        // want.
        int32_t f = 0;
        int32_t b = 0;
        stream.bufferInfo(f, b);
        if (frames != nullptr) *frames = f;
        if (bytes != nullptr) *bytes = b;
        return ORV_OK;
    });
}

ORV_API int32_t ORV_CALL Orv_ResetVideoBuffer(int32_t port) {
    return withStream(__func__, port,
                      [&](Library&, Stream& stream) { return stream.resetBuffer(); });
}

ORV_API int32_t ORV_CALL Orv_SetSpeed(int32_t port, int32_t speedCode) {
    return withStream(__func__, port,
                      [&](Library&, Stream& stream) { return stream.setSpeed(speedCode); });
}

ORV_API int32_t ORV_CALL Orv_Pause(int32_t port, int32_t pause) {
    // Any nonzero value pauses, unlike Orv_SetVertBlank, which needs exactly 1.
    return withStream(__func__, port,
                      [&](Library&, Stream& stream) { return stream.pause(pause != 0); });
}

ORV_API int32_t ORV_CALL Orv_OneByOne(int32_t port) {
    return withStream(__func__, port, [&](Library&, Stream& stream) { return stream.oneByOne(); });
}

ORV_API int32_t ORV_CALL Orv_Stop(int32_t port) {
    return withStream(__func__, port, [&](Library&, Stream& stream) { return stream.stop(); });
}

ORV_API int32_t ORV_CALL Orv_OpenStreamRecord(const char* path, const OrvStreamInfo* info,
                                              int32_t* stream) {
    return guarded(__func__, [&]() -> int32_t {
        std::shared_ptr<Library> library = Library::current();
        if (!library) return ORV_ERR_NOT_INITIALISED;
        if (path == nullptr || info == nullptr || stream == nullptr) return ORV_ERR_BAD_ARGUMENT;
        std::shared_ptr<RecordFile> file(RecordFile::open(path, *info));
        if (!file) return ORV_ERR_FAILED;
        const int32_t handle = library->recordFiles.add(file);
        // The table kept no reference, so the file has to be closed here; no later call could
        // reach it.
        if (handle == 0) {  // the handles are used up
            file->close();
            return ORV_ERR_FAILED;
        }
        *stream = handle;
        return ORV_OK;
    });
}

ORV_API int32_t ORV_CALL Orv_InputRecordData(int32_t stream, const uint8_t* data, int32_t length,
                                             const OrvStreamInfo* info) {
    return guarded(__func__, [&]() -> int32_t {
        std::shared_ptr<Library> library = Library::current();
        if (!library) return ORV_ERR_NOT_INITIALISED;
        std::shared_ptr<RecordFile> file = library->recordFiles.find(stream);
        if (!file) return ORV_ERR_BAD_PORT;
        // The same frame limits as in Orv_InputData. The handle was looked up first, so when both
        // are wrong the caller gets ORV_ERR_BAD_PORT.
        if (info == nullptr || length < 0 || length > mirelo::kMaxFrameBytes ||
            (length > 0 && data == nullptr)) {
            return ORV_ERR_BAD_ARGUMENT;
        }
        return file->input(data, length, *info);
    });
}

ORV_API int32_t ORV_CALL Orv_CloseStreamRecord(int32_t stream) {
    return guarded(__func__, [&]() -> int32_t {
        std::shared_ptr<Library> library = Library::current();
        if (!library) return ORV_ERR_NOT_INITIALISED;
        // Unlike in Orv_CloseStream, the handle goes first and stays gone even if close reports an
        // error. Of two simultaneous calls just one gets the file and closes it.
        std::shared_ptr<RecordFile> file = library->recordFiles.remove(stream);
        if (!file) return ORV_ERR_BAD_PORT;
        return file->close();
    });
}

}  // extern "C"
