/*
 * mirelo.h - the Mirelo player library: decoding, showing, recording, snapshots, sound output,
 * microphone capture and paced playback of recorded streams.
 *
 * A stream is named by a port: a positive 32-bit value handed out by Orv_OpenStream (0 is never a
 * port). Unless a function says otherwise it returns ORV_OK (0) on success and a negative ORV_ERR_*
 * value on failure. Every function may be called from any thread.
 *
 * Threads: each stream has a decode thread while it has input to work on (Orv_InputData starts
 * it; it ends after a second with nothing queued or due, so a stream that is open but not fed
 * runs none); one display thread of the library makes every window call, running while a stream
 * is shown in a window; capture runs on a capture thread. Callbacks run on those threads, never
 * on the caller's.
 * Orv_CloseStream and Orv_CloseCaptureSound return only after the stream's or the capture's
 * callbacks have returned, and no callback of that stream comes after they return. A callback may
 * not close its own stream.
 *
 * Record layouts and constant values here never change without a new major version.
 */
#ifndef MIRELO_MIRELO_H
#define MIRELO_MIRELO_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#define ORV_CALL __stdcall
#if defined(MIRELO_BUILDING)
#define ORV_API __declspec(dllexport)
#else
#define ORV_API __declspec(dllimport)
#endif
#else
#define ORV_CALL
#define ORV_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- results ---------------------------------------------------------------------------- */
#define ORV_OK 0
#define ORV_ERR_FAILED (-1)          /* the operation failed */
#define ORV_ERR_BAD_PORT (-2)        /* no stream or capture with that port */
#define ORV_ERR_BAD_ARGUMENT (-3)    /* a null pointer or a value out of range */
#define ORV_ERR_NO_DEVICE (-4)       /* no sound output or no microphone */
#define ORV_ERR_NOT_READY (-5)       /* nothing decoded yet (snapshot, picture size) */
#define ORV_ERR_NOT_INITIALISED (-6) /* Orv_Initial was not called */
#define ORV_ERR_BUFFER_FULL (-8)     /* Orv_InputData: not accepted now, the caller retries later */

/* ---- codec codes (offset 0 and 2 of OrvStreamInfo) -------------------------------------- */
#define ORV_VIDEO_H264 96  /* H.264, Annex B access units */
#define ORV_VIDEO_H265 150 /* H.265, Annex B access units */

#define ORV_AUDIO_NONE 0
#define ORV_AUDIO_G711A 1   /* G.711 A-law, 8 kHz mono */
#define ORV_AUDIO_G711U 2   /* G.711 mu-law, 8 kHz mono */
#define ORV_AUDIO_G726_16 4 /* G.726 16 kbit/s, 8 kHz mono */
#define ORV_AUDIO_G726_24 5 /* G.726 24 kbit/s */
#define ORV_AUDIO_G726_32 6 /* G.726 32 kbit/s */
#define ORV_AUDIO_G726_40 7 /* G.726 40 kbit/s */
#define ORV_AUDIO_PCM16 20  /* signed 16-bit little-endian PCM, 8 kHz mono */
#define ORV_AUDIO_AAC 32    /* AAC in ADTS frames, rate taken from the ADTS header */
/* AAC announced at a rate: ADTS frames, or raw frames without ADTS header (as RTP delivers them
 * once its AU headers are removed), which are taken as AAC-LC mono at the announced rate. */
#define ORV_AUDIO_AAC_8000 33 /* AAC announced at 8000 Hz */
#define ORV_AUDIO_AAC_16000 34
#define ORV_AUDIO_AAC_22050 35
#define ORV_AUDIO_AAC_24000 36
#define ORV_AUDIO_AAC_32000 37
#define ORV_AUDIO_AAC_44100 38
#define ORV_AUDIO_AAC_48000 39

/* Audio type of the frames that microphone capture delivers (G.711 A-law, 20 ms = 160 bytes). */
#define ORV_CAPTURE_AUDIO_TYPE 19
#define ORV_CAPTURE_FRAME_BYTES 160

/* ---- frame kinds (offset 16 of OrvStreamInfo) ------------------------------------------- */
#define ORV_KIND_VIDEO 0        /* a video access unit */
#define ORV_KIND_AUDIO 1        /* an audio frame (or, for playback, new audio parameters) */
#define ORV_KIND_STREAM_START 2 /* a stream description: opens or re-opens a stream */

/* ---- stream modes (offset 18 of OrvStreamInfo, read when the stream opens) -------------- */
#define ORV_MODE_PACED 0 /* recorded stream: shown paced by frame times at the chosen speed */
#define ORV_MODE_LIVE 4  /* live stream: each picture is shown as soon as it is decoded */

/*
 * OrvStreamInfo: 28 bytes. Describes a stream to Orv_OpenStream (kind ORV_KIND_STREAM_START) and
 * each frame to Orv_InputData. The first 24 bytes are the stream information record of recorded
 * streams. Bytes 20 to 27 (once reserved, 0 before) may carry a live frame's presentation time: a
 * 64-bit count of microseconds on any epoch, timeUsLow | (uint64_t)timeUsHigh << 32, 0 for none.
 * Recordings of a live stream then time their frames by it (so a variable frame rate and lost
 * frames play as captured, B-frames in decode order included) and put audio on the same time
 * line; frames without it are timed by the frame rate.
 */
typedef struct OrvStreamInfo {
    uint16_t videoCodec; /* 0: ORV_VIDEO_* code; 0 for none */
    uint16_t audioCodec; /* 2: ORV_AUDIO_* code; 0 for none */
    uint16_t frameRate;  /* 4: frames per second; 0 means unknown (25 is assumed) */
    uint16_t reserved6;  /* 6: 0 */
    uint16_t width;      /* 8: picture width in pixels, 0 when unknown */
    uint16_t height;     /* 10: picture height in pixels, 0 when unknown */
    uint32_t timeMs;     /* 12: frame time in ms for paced streams; 0 means paced by frame rate */
    uint16_t kind;       /* 16: ORV_KIND_* */
    uint16_t mode;       /* 18: ORV_MODE_* (read from the opening record only) */
    uint32_t timeUsLow;  /* 20: live frames: presentation time in microseconds, low 32 bits */
    uint32_t timeUsHigh; /* 24: live frames: the same, high 32 bits */
} OrvStreamInfo;

/* Display area within the picture, in picture pixels; right and bottom are exclusive. */
typedef struct OrvRect {
    int32_t left;   /* first column shown */
    int32_t top;    /* first row shown */
    int32_t right;  /* one past the last column shown */
    int32_t bottom; /* one past the last row shown */
} OrvRect;

/* ---- player messages (Orv_SetMSGCallBack) ----------------------------------------------- */
#define ORV_MSG_FIRST_PICTURE 256     /* first picture decoded; parameter (width << 16) | height */
#define ORV_MSG_RESOLUTION_CHANGE 257 /* picture size changed; parameter (width << 16) | height */
#define ORV_MSG_BUFFER_EMPTY 258   /* paced stream: every buffered frame was shown; parameter 0 */
#define ORV_MSG_DECODE_ERROR 259   /* a frame could not be decoded; parameter: errors so far */
#define ORV_MSG_RECORD_STARTED 260 /* a local recording wrote its first frame; parameter 0 */
#define ORV_MSG_RECORD_ERROR 261   /* a local recording failed and was stopped; parameter 0 */
#define ORV_MSG_STREAM_END 262     /* paced stream: end of stream reached; parameter 0 */
#define ORV_MSG_FRAME_DROPPED                                       \
    263 /* a frame was dropped (unsupported or corrupt); parameter: \
           dropped so far */

/* ---- record types (Orv_StartRecord) ----------------------------------------------------- */
#define ORV_RECORD_MP4 0 /* fragmented MP4; playable even when cut off; G.711 audio as AAC */
#define ORV_RECORD_TS 1  /* MPEG transport stream; audio kept as it came where TS takes it */
#define ORV_RECORD_ES 2  /* raw video elementary stream (Annex B), no audio */

/* ---- speed codes (Orv_SetSpeed) --------------------------------------------------------- */
#define ORV_SPEED_1X 0
#define ORV_SPEED_2X 1
#define ORV_SPEED_4X 2
#define ORV_SPEED_8X 3
#define ORV_SPEED_16X 4
#define ORV_SPEED_1_2 255 /* half speed */
#define ORV_SPEED_1_4 254
#define ORV_SPEED_1_8 253
#define ORV_SPEED_1_16 252

/* ---- callbacks -------------------------------------------------------------------------- */

/* Player message: code ORV_MSG_*, its parameter, the user value given with it. The result is
 * passed back to the library and ignored. Runs on the stream's decode or display thread. */
typedef int32_t(ORV_CALL* OrvMessageCallback)(int32_t port, int32_t code, intptr_t parameter,
                                              void* user);

/* Decoded picture or audio, the six values: port; data; size in bytes; width; height; type.
 * type ORV_DECODED_I420: data holds a picture of width x height as planes Y, U, V one after the
 * other without padding (size = width * height * 3 / 2). type ORV_DECODED_PCM16: data holds
 * signed 16-bit mono samples, width is the sample rate, height is 0. Runs on the decode thread;
 * the data is valid only during the call. (Odd sizes: the chroma planes are (width + 1) / 2 by
 * (height + 1) / 2.) Live streams deliver each picture as soon as it is decoded, paced streams
 * when it is shown. A stream with neither a window nor a decode callback does not decode video;
 * it keeps its last key frame that decodes whole alone (an IDR, an IRAP picture, an H.264 recovery
 * point of count 0), from which Orv_Snapshot and Orv_GetPictureSize work. */
#define ORV_DECODED_I420 0
#define ORV_DECODED_PCM16 1
typedef void(ORV_CALL* OrvDecodeCallback)(int32_t port, const uint8_t* data, int32_t size,
                                          int32_t width, int32_t height, int32_t type, void* user);

/* Drawing over the shown picture: called on the display thread with the picture about to be
 * shown, as 32-bit pixels in byte order B, G, R, X, rows of stride bytes. The callback may draw
 * into it; the picture is shown after it returns. */
typedef void(ORV_CALL* OrvDrawCallback)(int32_t port, uint8_t* pixels, int32_t width,
                                        int32_t height, int32_t stride, void* user);

/* Encoded microphone audio: capture handle, bytes, count, audio type (ORV_CAPTURE_AUDIO_TYPE),
 * user value. Runs on the capture thread; the bytes are valid only during the call. */
typedef void(ORV_CALL* OrvAVDataCallback)(int32_t capture, const uint8_t* data, int32_t length,
                                          int32_t audioType, void* user);

/* ---- library ---------------------------------------------------------------------------- */
ORV_API int32_t ORV_CALL Orv_Initial(void); /* sets up decoding, display and sound */
ORV_API int32_t ORV_CALL Orv_Free(void);    /* closes every stream and capture, releases all */
ORV_API const char* ORV_CALL Orv_GetVersion(void);

/* ---- live and paced streams ------------------------------------------------------------- */
/* Opens a stream described by header (kind ORV_KIND_STREAM_START; kinds 0 and 1 are taken as
 * well); flag 1 allows the high-quality multi-threaded decoder, 0 a single-threaded one. With
 * flag 1 live streams decode slice-parallel (no added latency) and paced streams with frame and
 * slice threads (a few frames of latency, several times the pictures per second). A codec code the
 * library does not know opens a stream whose frames are dropped with ORV_MSG_FRAME_DROPPED. */
ORV_API int32_t ORV_CALL Orv_OpenStream(const OrvStreamInfo* header, int32_t* port, int32_t flag);
/* ORV_ERR_FAILED when called from one of the stream's own callbacks. */
ORV_API int32_t ORV_CALL Orv_CloseStream(int32_t port);
/* Copies one frame in. Returns ORV_ERR_BUFFER_FULL while the stream's input queue is full (by
 * frames or by bytes); never blocks. ORV_ERR_FAILED, the frame not taken, when the system gives
 * no thread to decode it. An empty frame (length 0) on a paced stream marks its end.
 * A frame of kind ORV_KIND_STREAM_START re-opens the stream's decoders with its codecs. */
ORV_API int32_t ORV_CALL Orv_InputData(int32_t port, const uint8_t* data, int32_t length,
                                       const OrvStreamInfo* info, void* reserved);
ORV_API int32_t ORV_CALL Orv_SetMSGCallBack(int32_t port, OrvMessageCallback callback, void* user);
ORV_API int32_t ORV_CALL Orv_SetDecodeCallBack(int32_t port, OrvDecodeCallback callback,
                                               void* user);
ORV_API int32_t ORV_CALL Orv_SetDrawCallBack(int32_t port, OrvDrawCallback callback, void* user);
/* Waits for vertical blank before presenting when value is 1; -1 or 0 never waits. */
ORV_API int32_t ORV_CALL Orv_SetVertBlank(int32_t port, int32_t value);

/* ---- showing ---------------------------------------------------------------------------- */
/* Shows the stream in an X11 window (its id); called again it moves to another window. Window 0
 * or -1 decodes without showing. flag is reserved (0). */
ORV_API int32_t ORV_CALL Orv_Play(int32_t port, int32_t window, int32_t flag);
/* Draws the last picture again; ORV_ERR_FAILED when the stream is not shown. */
ORV_API int32_t ORV_CALL Orv_Refresh(int32_t port);
/* Shows only the given area of the picture; null shows the whole picture. */
ORV_API int32_t ORV_CALL Orv_ShowRect(int32_t port, const OrvRect* rect);
ORV_API int32_t ORV_CALL Orv_GetPictureSize(int32_t port, int32_t* width, int32_t* height);
/* The media time in ms of the picture last handed to the decode callback or shown: the frame's
 * timeMs of a paced stream (or the time the frame rate gave it), the decoder's time of a live
 * one. Inside the decode callback it is that of the picture in the call. ORV_ERR_NOT_READY
 * before the first picture. */
ORV_API int32_t ORV_CALL Orv_GetPictureTime(int32_t port, int64_t* timeMs);

/* ---- recording and snapshots ------------------------------------------------------------ */
/* Starts a local recording of type ORV_RECORD_*; it begins at the next key frame (an IDR, an
 * H.265 IRAP picture or an H.264 recovery point), leaving out the pictures after it that may
 * refer to pictures before it (H.265 RASL; H.264: those timed before it). frameRate 0 takes the
 * stream's. */
ORV_API int32_t ORV_CALL Orv_StartRecord(int32_t port, const char* path, int32_t type,
                                         int32_t frameRate);
/* Completes the file; ORV_ERR_FAILED when no recording runs or the file could not be finished. */
ORV_API int32_t ORV_CALL Orv_StopRecord(int32_t port);
/* Writes the last decoded picture: JPEG, or PNG / BMP by the file's extension. type is reserved.
 * 0 when written, -1 otherwise (also before any picture was decoded). */
ORV_API int32_t ORV_CALL Orv_Snapshot(int32_t port, const char* path, int32_t type);

/* ---- sound output ----------------------------------------------------------------------- */
/* Decoded audio of the stream to the default sound output; ORV_ERR_NO_DEVICE without one. */
ORV_API int32_t ORV_CALL Orv_OpenSound(int32_t port);
ORV_API int32_t ORV_CALL Orv_CloseSound(int32_t port);

/* ---- microphone capture ----------------------------------------------------------------- */
/* Opens the microphone: channels (1), sample rate (8000), bits (16), encoding (1 = G.711 A-law in
 * 20 ms frames). ORV_ERR_NO_DEVICE when there is no microphone. */
ORV_API int32_t ORV_CALL Orv_OpenCaptureSound(int32_t* capture, int32_t channels,
                                              int32_t sampleRate, int32_t bits, int32_t encoding);
ORV_API int32_t ORV_CALL Orv_SetAVDataCallBack(int32_t capture, OrvAVDataCallback callback,
                                               void* user);
ORV_API int32_t ORV_CALL Orv_StartCaptureSound(int32_t capture);
ORV_API int32_t ORV_CALL Orv_StopCaptureSound(int32_t capture);
ORV_API int32_t ORV_CALL Orv_CloseCaptureSound(int32_t capture);

/* ---- paced playback control ------------------------------------------------------------- */
/* Orv_SetSpeed, Orv_Pause and Orv_OneByOne give ORV_ERR_FAILED on a live stream. */
/* Changes the frame rate (or, with non-zero fields, the picture size) of an open stream. */
ORV_API int32_t ORV_CALL Orv_SetStreamInfo(int32_t port, const OrvStreamInfo* info);
/* Video frames received but not yet shown (queued or decoded ahead), and the bytes still queued. */
ORV_API int32_t ORV_CALL Orv_GetVideoBufferInfo(int32_t port, int32_t* frames, int32_t* bytes);
/* Drops every buffered frame (after a seek); decoding restarts at the next key frame. */
ORV_API int32_t ORV_CALL Orv_ResetVideoBuffer(int32_t port);
ORV_API int32_t ORV_CALL Orv_SetSpeed(int32_t port, int32_t speedCode);
/* pause 1 holds the picture; 0 goes on. */
ORV_API int32_t ORV_CALL Orv_Pause(int32_t port, int32_t pause);
/* While paused: shows exactly one more frame. Not paused: pauses, then steps one frame. */
ORV_API int32_t ORV_CALL Orv_OneByOne(int32_t port);
/* Stops showing and drops what is buffered (as Orv_ResetVideoBuffer, and no longer paused); the
 * stream stays open and its window keeps the last picture. */
ORV_API int32_t ORV_CALL Orv_Stop(int32_t port);

/* ---- record files of downloads ---------------------------------------------------------- */
/* Opens a file written by remuxing the frames given to Orv_InputRecordData: MP4, or MPEG-TS when
 * the path ends in .ts. info describes the stream (kind ORV_KIND_STREAM_START). */
ORV_API int32_t ORV_CALL Orv_OpenStreamRecord(const char* path, const OrvStreamInfo* info,
                                              int32_t* stream);
/* An empty frame (length 0) is accepted and ignored. */
ORV_API int32_t ORV_CALL Orv_InputRecordData(int32_t stream, const uint8_t* data, int32_t length,
                                             const OrvStreamInfo* info);
/* Finishes the file: complete and playable when this returns 0; ORV_ERR_FAILED when no key
 * frame was ever given (nothing playable was written). */
ORV_API int32_t ORV_CALL Orv_CloseStreamRecord(int32_t stream);

#ifdef __cplusplus
}
#define ORV_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define ORV_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif

ORV_STATIC_ASSERT(sizeof(OrvStreamInfo) == 28, "OrvStreamInfo is 28 bytes");
ORV_STATIC_ASSERT(offsetof(OrvStreamInfo, width) == 8, "width at 8");
ORV_STATIC_ASSERT(offsetof(OrvStreamInfo, timeMs) == 12, "time at 12");
ORV_STATIC_ASSERT(offsetof(OrvStreamInfo, kind) == 16, "kind at 16");
ORV_STATIC_ASSERT(offsetof(OrvStreamInfo, mode) == 18, "mode at 18");
ORV_STATIC_ASSERT(sizeof(OrvRect) == 16, "OrvRect is 16 bytes");

#endif /* MIRELO_MIRELO_H */
