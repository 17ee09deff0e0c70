/*
 * netsdk.h - the Trelvik client library for network video devices. The only header a host
 * includes (link with -ltrelvik: pkg-config trelvik, or find_package(trelvik) for
 * trelvik::trelvik).
 *
 * Calling order: NET_Startup once before anything that shows video, settings at any time, any
 * number of handles and synchronous calls, NET_Cleanup once after every handle is stopped.
 *
 * Results: each export says what it returns. Most return 1 for success and 0 for failure; start
 * exports return a handle or -1 (NET_ClientStart with a null login returns 0); NET_Startup and
 * NET_SetIfUseHiCodec always return 0. Handles are
 * 32-bit values, never 0 or -1; every export that takes a handle treats 0, -1, a stopped handle
 * and a value it never handed out as "no handle" and returns its failure value without touching
 * anything. The host owns a handle from its start export to its stop export. Why a call failed:
 * NET_GetLastError (per thread) and NET_GetClientLastError (per live handle), extensions below.
 *
 * Threads of the callbacks: a live handle's work runs on the library's shared workers, two
 * pools of threads for all handles: one for the streams and connections (as many threads as the
 * CPUs the process may run on, at least 2), one for the device queries of the alarm poll (2).
 * Each adds spare threads, 64 in all at most, while all its threads are busy and a handle has
 * waited 20 ms, and ends them after 3 s without work, so a host callback that blocks holds up
 * only its own handle. The RTSP connections of all handles run on event-loop threads, one per
 * CPU the process may run on. A StreamCallback runs on the event-loop thread that read its frame
 * (no thread switch on the way), after that thread's round; one that takes longer than 20 ms has
 * its loop taken over by a new thread at once, so that the other handles there go on, and the
 * handle's later frames come on a shared worker. Keep the StreamCallback short: each one holds up
 * the frames of the handles that share its loop until it returns or is taken over. All these
 * threads end at NET_Cleanup once no handle is left.
 *   MessageCallback  link messages (MSG_LINK_*) and MSG_ALARM on a shared worker;
 *                    MSG_SNAPSHOT_OK / _FAILED on the caller's thread, inside
 *                    NET_ClientCapturePicture (of a live stream nothing decodes: later, on a
 *                    shared worker); player messages on the player's threads;
 *                    playback and download messages on the record stream worker.
 *   StreamCallback   on an event-loop thread (see above) or a shared worker, one call at a
 *                    time, in stream order.
 *   DrawCallback, DecodeCallback  on the player's threads of the handle's stream.
 *   LogCallback      on any thread of the library, one line at a time.
 * Calls of one callback of one handle never overlap (they may come on different threads one
 * after the other), but callbacks of different handles run at the same time: a host that shares
 * data between them locks it. The
 * messages of one handle come one at a time in the order they were sent: a message sent while
 * another of the handle's messages is being delivered waits for it and is then delivered on the
 * thread that delivered it (no sender waits; pointer parameters point at a copy valid during the
 * call). A message sent from inside one of the handle's messages (an export called there) comes
 * at once, inside it.
 *
 * Inside a callback: keep it short (it holds up the stream) and never block on another of the
 * same handle's callbacks. Allowed: every export of other handles; on the handle itself the
 * read-only exports (NET_GetClientLinkState, NET_GetBitStreamInfo, NET_GetClientParam,
 * NET_GetClientLastError) and its stop export: a stop
 * from inside one of the handle's own callbacks (the draw callback on the player's shared display
 * thread too) returns at once and is finished on a library thread; no callback of that handle
 * starts once it returned (one already running on another thread may still finish).
 * A stop called from outside returns only after the handle's in-flight callbacks have returned,
 * and no callback of that handle comes after it returns. NET_Cleanup must not be called from a
 * callback.
 *
 * Exports that block the caller:
 *   NET_ClientStart      its HTTP encoding query first: up to the wait time for the connection
 *                        (default 5 s) plus 3 s of silence; the RTSP exchange then runs on the
 *                        handle's threads, so the result does not say the stream is up (watch
 *                        MSG_LINK_OK or NET_GetClientLinkState).
 *   NET_ClientStartUrl   the host name look-up (at most the wait time), then as NET_ClientStart
 *                        (no HTTP query when the login's HTTP port is 0).
 *   NET_GetDeviceInfo and the other HTTP requests: up to 5 s to connect plus 3 s of silence.
 *   NET_ClientStop       ends the handle's work on the shared workers, waiting for a callback
 *                        of the handle that runs on another thread (typically well under a
 *                        second; the TEARDOWN is sent without waiting for its answer), without
 *                        a time limit: a callback that waits for the stopping thread (a lock the
 *                        host holds around the stop) never returns, and neither does the stop.
 *   record search, playback/download start, pictures, faces, talk: one command-port exchange,
 *                        each bounded by the wait time (connects) and the time-outs they take.
 * Defaults: answer time-out (wait time) 5 s; reconnect budget 3 failed attempts, then
 * MSG_LINK_FAILED; reconnect pause 10 s (+3 s) between attempts; a live stream without data for
 * 10 s is a lost link; alarm polling on, every 1000 ms.
 *
 * Record layouts, export names and arguments never change without a new major version.
 * Extensions (marked as such) are this library's own additions; they never change what the
 * other exports do.
 */
#ifndef TRELVIK_NETSDK_H
#define TRELVIK_NETSDK_H

#include <stddef.h>
#include <stdint.h>

/* The version of this header; NET_GetVersion gives the same numbers as "major.minor.patch". */
#define TRELVIK_VERSION_MAJOR 0
#define TRELVIK_VERSION_MINOR 1
#define TRELVIK_VERSION_PATCH 0

#if defined(_WIN32)
#if defined(_M_IX86) || defined(__i386__)
#define NET_CALL __stdcall
#else
#define NET_CALL
#endif
#if defined(TRELVIK_BUILDING)
#define NET_API __declspec(dllexport)
#else
#define NET_API __declspec(dllimport)
#endif
#else
#define NET_CALL
#define NET_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#define NET_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define NET_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif

/* ---- message codes (MessageCallback) ---------------------------------------------------- */
/* Parameter 0 unless the code says otherwise. */
#define MSG_LINK_OK 0         /* live link up: description received, display (re)started */
#define MSG_LINK_CONNECTING 1 /* a reconnection attempt was issued */
#define MSG_LINK_RECONNECT 2  /* a lost live link is about to be reconnected */
#define MSG_LINK_FAILED 3     /* a lost live link was given up: reconnect budget used up */
#define MSG_ALARM 0x200       /* the device's alarm query answered "alarm" */
/* MSG_SNAPSHOT_OK: parameter points to the NUL-terminated path written, valid during the call. */
#define MSG_SNAPSHOT_OK 0x300
#define MSG_SNAPSHOT_FAILED 0x301 /* the player could not write the snapshot */
/* A local recording goes on after a reconnection, in a new file next to the first (live.mp4,
 * then live-2.mp4, live-3.mp4, ...); parameter: pointer to the NUL-terminated path of the new
 * file, valid during the call. */
#define MSG_RECORD_NEXT_FILE 0x302
/* Player messages passed on to the host with the player's parameter (mirelo.h, ORV_MSG_*):
 *   256 first picture decoded, parameter (width << 16) | height
 *   257 picture size changed, parameter (width << 16) | height
 *   259 a frame could not be decoded, parameter: decode errors so far
 *   260 a local recording wrote its first frame
 *   261 a local recording failed and was stopped, or NET_ClientStopRecord could not finish
 *       its file (once per recording)
 *   263 a frame was dropped (unsupported or corrupt), parameter: frames dropped so far */
#define MSG_PLAYBACK_STARTED 0x800 /* playback handle: the file's player stream is open */
#define MSG_PLAYBACK_END 0x801     /* playback handle: end of the file, everything was shown */
#define MSG_DOWNLOAD_STARTED 0x900 /* download handle: the device started sending */
#define MSG_DOWNLOAD_DONE 0x901    /* download handle: finished (parameter: percentage pointer) */
/* MSG_PLAYBACK_LOST: playback or download handle: connection lost (broken, or no message from
 * the device for 3 wait times of NET_SetWaitTime while not paused), or the download's file
 * cannot be written; NET_GetClientLastError gives which. */
#define MSG_PLAYBACK_LOST 0x902
/* MSG_DOWNLOAD_PROGRESS: download handle; parameter points to the int32 percentage. */
#define MSG_DOWNLOAD_PROGRESS 0x903

/* Link states (NET_GetClientLinkState). */
#define LINK_STATE_CONNECTED 0
#define LINK_STATE_CONNECTING 1
#define LINK_STATE_RECONNECTING 2
#define LINK_STATE_FAILED 3
#define LINK_STATE_NO_HANDLE (-1) /* extension: no such handle (stopped, or never handed out) */

/* Local record types (NET_ClientStartRecord). */
#define NET_RECORD_MP4 0 /* fragmented MP4, playable even when cut off */
#define NET_RECORD_TS 1  /* MPEG transport stream */
#define NET_RECORD_ES 2  /* raw video elementary stream */

/* Log levels (NET_SetLogCallback). */
#define NET_LOG_ERROR 0
#define NET_LOG_INFO 1
#define NET_LOG_DEBUG 2

/* Failure reasons (extensions: NET_GetLastError, NET_GetClientLastError, NET_GetErrorText). */
typedef enum NetError {
    NET_ERR_NONE = 0,          /* no failure */
    NET_ERR_BAD_ARGUMENT = 1,  /* a null or out-of-range argument */
    NET_ERR_BAD_ADDRESS = 2,   /* the host, port or URL cannot be used (or the name not found) */
    NET_ERR_REFUSED = 3,       /* the device refused the connection (nothing listens there) */
    NET_ERR_TIMEOUT = 4,       /* no connection or no answer within the wait time */
    NET_ERR_UNAUTHORIZED = 5,  /* the device answered 401: wrong user name or password */
    NET_ERR_NOT_FOUND = 6,     /* the device answered 404: no such stream or page */
    NET_ERR_NO_MEDIA = 7,      /* the stream has no video or audio this library can receive */
    NET_ERR_NO_RESOURCES = 8,  /* out of memory, threads or sockets */
    NET_ERR_CLOSED = 9,        /* the device closed the connection before it answered */
    NET_ERR_PROTOCOL = 10,     /* the device's answer could not be understood */
    NET_ERR_TLS = 11,          /* extension, rtsps://: the TLS handshake failed or the server's
                                  certificate was not accepted (the log line names the cause) */
    NET_ERR_FILE = 12,         /* a file of the download cannot be created or written */
    NET_ERR_NO_HANDLE = 13,    /* no such handle: stopped, or never handed out */
    NET_ERR_STATUS_BASE = 1000 /* 1000 + status: the device answered another status (e.g. 1454) */
} NetError;
/* The RTSP or HTTP status carried by a NET_ERR_STATUS_BASE code, else 0. */
#define NET_ERR_STATUS_OF(code)                                       \
    ((code) > NET_ERR_STATUS_BASE && (code) < 2 * NET_ERR_STATUS_BASE \
         ? (code) % NET_ERR_STATUS_BASE                               \
         : 0)

/* ---- callbacks -------------------------------------------------------------------------- */

/* handle, message code MSG_*, parameter (0, or a pointer for the messages that say so), the
 * user value of DeviceLoginInfo. */
typedef void(NET_CALL* MessageCallback)(int32_t handle, int32_t code, intptr_t parameter,
                                        uint32_t user);

/* handle, data, length, the 24-byte StreamInfoBlock describing it, the user value of
 * DeviceLoginInfo. The first call of a live stream carries the stream's header block (data and
 * info both point to it, length 24, kind 2); then every frame: video one call per picture, its
 * NAL units (delimiter, parameter sets, SEI, slices) each after 00 00 00 01, audio as it came;
 * the block gives the frame's presentation time. The data is valid only during the call. Runs on
 * a shared worker, one call at a time. */
typedef void(NET_CALL* StreamCallback)(int32_t handle, const uint8_t* data, int32_t length,
                                       const void* info24, uint32_t user);

/* The player's draw callback, called with the player's arguments unchanged (see OrvDrawCallback
 * in mirelo.h): port, pixels (B, G, R, X), width, height, stride in bytes, the user value of
 * DeviceLoginInfo. */
typedef void(NET_CALL* DrawCallback)(int32_t port, uint8_t* pixels, int32_t width, int32_t height,
                                     int32_t stride, void* user);

/* handle, then the player's six decode values unchanged (port, data, size, width, height, type;
 * see OrvDecodeCallback in mirelo.h), then the user value given to NET_SetDecodeCallback. */
typedef void(NET_CALL* DecodeCallback)(int32_t handle, int32_t port, const uint8_t* data,
                                       int32_t size, int32_t width, int32_t height, int32_t type,
                                       uint32_t user);

/* Diagnostic lines: level NET_LOG_*, the NUL-terminated line, the user value. May run on any
 * thread of the library, one line at a time. */
typedef void(NET_CALL* LogCallback)(int32_t level, const char* line, void* user);

/* ---- records ---------------------------------------------------------------------------- */

#pragma pack(push, 4)
/* DeviceLoginInfo: names a device, its credentials and the live stream. Copied whole by every
 * export that takes it; later changes by the host have no effect on existing handles. Text
 * fields are read up to their width; a field that fills its width without a NUL is cut there. */
typedef struct DeviceLoginInfo {
    char host[128];         /* 0: device address: dotted IPv4 text or a host name (IPv4) */
    int32_t port;           /* 128: RTSP port and command port; 0 makes NET_ClientStart fail */
    int32_t stream;         /* 132: stream selector: RTSP path; tens = channel, units = sub */
    char user[32];          /* 136: user name (HTTP Basic, RTSP) */
    char password[32];      /* 168: password */
    int32_t window;         /* 200: X11 window id for video; 0 or -1 for none */
    uint8_t transport;      /* 204: 1 = RTP inside the RTSP TCP connection, else RTP over UDP
                               (NET_ClientStartUrl: 2 = RTSP over HTTP) */
    uint8_t reserved205[5]; /* 205: not read */
    uint16_t httpPort; /* 210: port of the device's HTTP interface (0: none, for a URL start) */
    uint8_t reserved212[4];          /* 212: not read */
    uint32_t userValue;              /* 216: handed back as the last argument of every callback */
    MessageCallback messageCallback; /* 220: may be null: then no messages are delivered */
} DeviceLoginInfo;
#pragma pack(pop)

/* ClientParam: the live stream's parameters (NET_GetClientParam). */
typedef struct ClientParam {
    uint16_t width;     /* 0: picture width */
    uint16_t height;    /* 2: picture height */
    uint16_t frameRate; /* 4: frame rate */
    uint8_t videoCodec; /* 6: video codec code (low byte: 96 H.264, 150 H.265) */
    uint8_t audioCodec; /* 7: audio codec code */
    int32_t videoInfo4; /* 8: fourth value of the stream's video information line */
} ClientParam;

/* DeviceInfoRecord: device information (NET_GetDeviceInfo), NUL-terminated texts as sent. */
typedef struct DeviceInfoRecord {
    char networkAddress[16];  /* 0: "netip=" */
    char macAddress[18];      /* 16: "mac=" */
    char softwareVersion[50]; /* 34: "getsoftwareversion=" */
    char deviceName[50];      /* 84: "getdevname=" */
    char channelCount[16];    /* 134: "getsyschannum=", decimal text */
} DeviceInfoRecord;

/* Codec codes of StreamInfoBlock, StreamHeader, FrameInfo and ClientParam.
 * Video: 96 H.264, 150 H.265; any other value is the stream's RTP payload type (not decoded).
 * Audio: 0 none; 1 G.711 A-law; 2 G.711 mu-law; 4, 5, 6, 7 G.726 at 16, 24, 32, 40 kbit/s;
 *   33..39 AAC at 8000, 16000, 22050, 24000, 32000, 44100, 48000 Hz; any other value is the
 *   stream's RTP payload type. */

/* StreamInfoBlock: the 24-byte block given with every StreamCallback call. */
typedef struct StreamInfoBlock {
    uint16_t videoCodec; /* 0: video codec code */
    uint16_t audioCodec; /* 2: audio codec code (audio frames) */
    uint16_t frameRate;  /* 4: frame rate (video frames and the header) */
    uint16_t reserved6;  /* 6: 0 */
    uint16_t width;      /* 8: picture width (header): from the device's HTTP answer, else the
                            stream description's video information; 0 when neither gave it */
    uint16_t height;     /* 10: picture height (header), as the width */
    uint32_t timeUsLow;  /* 12: frames: the presentation time (see below), low 32 bits; header 0 */
    uint16_t kind;       /* 16: 0 video, 1 audio, 2 stream header */
    uint16_t reserved18; /* 18: 0 */
    uint32_t timeUsHigh; /* 20: frames: the presentation time, high 32 bits; header 0 */
} StreamInfoBlock;
/* The presentation time of a frame (an extension in bytes once reserved): microseconds since
 * 1970 UTC as a 64-bit value, timeUsLow | (uint64_t)timeUsHigh << 32. It comes from the stream's
 * RTP timestamps: the sender's wall clock of its RTCP sender reports where it sends them, else
 * the arrival of the stream's first packet. A video frame is one whole picture; its time is that
 * picture's, audio frames have their own on the same time line. 0 when the stream gave none. */

/* StreamHeader / FrameInfo: the 28-byte records the library gives the player (OrvStreamInfo). */
typedef struct StreamHeader {
    uint16_t videoCodec; /* 0: video codec code */
    uint16_t audioCodec; /* 2: audio codec code */
    uint16_t frameRate;  /* 4: frame rate, 25 when unknown */
    uint16_t reserved6;  /* 6: 0 */
    uint16_t width;      /* 8: picture width */
    uint16_t height;     /* 10: picture height */
    uint32_t reserved12; /* 12: 0 */
    uint16_t kind;       /* 16: header 2; frames 0 video, 1 audio */
    uint16_t mode;       /* 18: header 4 (live); frames 0 */
    uint8_t timeUs[8];   /* 20: frames: the presentation time as StreamInfoBlock gives it, a
                            little-endian 64-bit count of microseconds; header 0 */
} StreamHeader;
typedef StreamHeader FrameInfo;

/* Display area of NET_ShowRect, in picture pixels; right and bottom exclusive. */
typedef struct NetRect {
    int32_t left;   /* first column */
    int32_t top;    /* first row */
    int32_t right;  /* one past the last column */
    int32_t bottom; /* one past the last row */
} NetRect;

/* PictureQuery: picture search request, seven device-defined fields sent as given. */
typedef struct PictureQuery {
    int32_t fields[7]; /* 0..24: device-defined */
} PictureQuery;

#pragma pack(push, 1)
/* PictureRecord: one picture stored on the device (search result and fetch request). */
typedef struct PictureRecord {
    uint16_t field0;      /* 0: device-defined */
    uint8_t field2;       /* 2: device-defined */
    uint8_t reserved3[2]; /* 3: not carried: never written by a search, sent as zero */
    uint16_t field5;      /* 5: device-defined */
    uint8_t field7;       /* 7: device-defined */
    int32_t field8;       /* 8: device-defined */
    uint32_t size;        /* 12: size of the picture in bytes */
    int32_t field16;      /* 16: device-defined */
    int32_t field20;      /* 20: device-defined */
} PictureRecord;
#pragma pack(pop)

/* PictureInfo: sent by the device ahead of the picture bytes. */
typedef struct PictureInfo {
    uint16_t field0; /* 0: device-defined */
    uint16_t field2; /* 2: device-defined */
    int32_t field4;  /* 4: device-defined */
    int32_t field8;  /* 8: device-defined */
    uint32_t length; /* 12: number of picture bytes that follow */
    int32_t field16; /* 16: device-defined */
    int32_t field20; /* 20: device-defined */
    int32_t field24; /* 24: device-defined */
} PictureInfo;

/* RecordSearchRequest: record search and record status request. */
typedef struct RecordSearchRequest {
    uint8_t channel;      /* 0: channel, counting from 0 */
    uint8_t reserved1;    /* 1: not read */
    uint16_t recordType;  /* 2: record type selector (1, 2, 3, 8, 16, ..., 1024, 1025) */
    uint8_t reserved4[8]; /* 4: not read */
    uint32_t startTime;   /* 12: start, seconds since 1970, host time */
    uint32_t endTime;     /* 16: end, seconds since 1970, host time */
} RecordSearchRequest;

/* RecordFileInfo: one recording found by NET_SearchRecordFile, and what playback and download
 * take back. */
/* A download by time range (both times set) asks for channel searchChannel - 1 when
 * searchChannel is set (as in every entry NET_SearchRecordFile gives), else for channel stream;
 * a download or playback by name asks for the file name, which names its channel itself. */
typedef struct RecordFileInfo {
    uint8_t stream;        /* 0: low byte of the login's stream field */
    uint8_t searchChannel; /* 1: channel + 1 of the search that found it; 0: not from a search */
    uint16_t recordType;   /* 2: record type selector (7 for types without one) */
    int32_t namePartB;     /* 4: second part of the file name */
    uint32_t startTime;    /* 8: start, host time */
    uint32_t endTime;      /* 12: end, host time */
    uint32_t size;         /* 16: size in bytes */
    char fileName[128];    /* 20: "%d_%d_%d_%d" name that playback sends back to the device */
    int32_t startPosition; /* 148: playback: start position sent with the first seek */
} RecordFileInfo;

/* RecordDayStatus: whether one day holds recordings. */
typedef struct RecordDayStatus {
    int32_t channel;       /* 0: channel of the request */
    int32_t day;           /* 4: day of month, 1..31 */
    int32_t month;         /* 8: month, 0..11 */
    int32_t year;          /* 12: years since 1900 */
    int32_t reserved16;    /* 16: not written */
    int32_t hasRecords;    /* 20: 1 when the day holds recordings, else 0 */
    int32_t reserved24[2]; /* 24: not written */
} RecordDayStatus;

/* Face records: device-defined contents that the library passes through; only the fields named
 * in each comment are read by the library (int32, little-endian). */
typedef struct FaceLibRecord {
    uint8_t bytes[268];
} FaceLibRecord; /* face library */
typedef struct FaceLibEntry {
    uint8_t bytes[280];
} FaceLibEntry; /* int32 at 268: faces */
typedef struct FaceListEntry {
    uint8_t bytes[128];
} FaceListEntry; /* one face of a library */
typedef struct FaceId {
    uint8_t bytes[64];
} FaceId; /* face identifier */
typedef struct FaceInfo {
    uint8_t bytes[96];
} FaceInfo; /* int32 at 12, 80: picture lengths */
typedef struct FaceInfoExt {
    uint8_t bytes[1076];
} FaceInfoExt; /* extended information */
typedef struct FaceSearchQuery {
    uint8_t bytes[372];
} FaceSearchQuery; /* int32 at 32: data length */
typedef struct FacePicRecord {
    uint8_t bytes[24];
} FacePicRecord; /* byte 6: 1 = extended */
typedef struct FaceAddRecord2 {
    uint8_t bytes[276];
} FaceAddRecord2; /* int32 at 4: data length */
typedef struct FaceAddRecord3 {
    uint8_t bytes[308];
} FaceAddRecord3; /* int32 at 272: data length */
typedef struct FaceExtractResult {
    uint8_t bytes[2580];
} FaceExtractResult; /* extraction reply */
/* An extraction request is 268 bytes followed directly by its data part (length: int32 at 16). */

/* ---- start-up and settings -------------------------------------------------------------- */
/* Starts the player library. 0. */
NET_API int32_t NET_CALL NET_Startup(void);
/* Ends the player library (after every handle is stopped): the player's result, 0 on success. */
NET_API int32_t NET_CALL NET_Cleanup(void);
/* waitTime: answer time-out in seconds (also connect time-outs, see the documentation; 0 or
 * below: the default, 5, wherever it bounds a command-port connect or wait, talk included);
 * reconnectBudget: failed attempts before MSG_LINK_FAILED, -1 unlimited; reconnectPause: s. A
 * handle looks at the pause at least every 500 ms: a changed pause (shorter too) takes
 * effect within one such step. */
NET_API void NET_CALL NET_SetWaitTime(int32_t waitTime, int32_t reconnectBudget,
                                      int32_t reconnectPause);
/* Alarm polling of connected live handles (MSG_ALARM): on/off and the least interval. The poll
 * looks at both at least every 500 ms: a change takes effect within one such step. */
NET_API void NET_CALL NET_SetAlarm(int32_t pollingOn, int32_t intervalMs);
/* Flag handed to the player for each new display (low byte). 0. */
NET_API int32_t NET_CALL NET_SetIfUseHiCodec(int32_t flag);
/* Does nothing: messages go to the callback of DeviceLoginInfo. */
NET_API void NET_CALL NET_SetMessageCallBack(int32_t unused1, uint32_t unused2);

/* ---- device information ----------------------------------------------------------------- */
/* HTTP requests to the device (NET_GetDeviceInfo, the encoder query of NET_ClientStart, the
 * image parameters and the alarm poll) each end within their connect time-out plus 10 s,
 * however slowly the device answers; one cut off this way fails as one never answered. The
 * connect time-out is 5 s for the first two and the wait time (s) for the others. */
/* Reads the device's information page over HTTP (login host and HTTP port). 1, or 0 (info
 * untouched); NET_GetLastError tells a wrong password, a refused port and a silent device apart. */
NET_API int32_t NET_CALL NET_GetDeviceInfo(const DeviceLoginInfo* login, DeviceInfoRecord* info);

/* ---- live client ------------------------------------------------------------------------ */
/* Starts a live handle on rtsp://host:port/stream of the login record (callback may be null).
 * The host is dotted IPv4 text or a name looked up to an IPv4 address at the start. The live
 * handle, -1 when it cannot start (port 0, a host that is neither), 0 for a null login. The
 * link comes up later: MSG_LINK_OK, link state 0. */
NET_API int32_t NET_CALL NET_ClientStart(const DeviceLoginInfo* login, StreamCallback callback);
/* Stops and frees a live or talk handle. 1; 0 for no handle. */
NET_API int32_t NET_CALL NET_ClientStop(int32_t handle);
/* Shows the handle's video in an X11 window, kept for later displays (0 or -1: none). 1 when a
 * display showed it, else 0. */
NET_API int32_t NET_CALL NET_ClientSetWnd(int32_t handle, int32_t window);
/* Redraws the last picture. 1, or 0 without a display. */
NET_API int32_t NET_CALL NET_ClientRefreshWnd(int32_t handle);
/* LINK_STATE_*: 1 right after the start and while an attempt is pending or waits for its
 * retry, 0 once connected, 2 as soon as a connected stream stalled (and while a lost link is
 * being reconnected), 3 when given up (and for talk handles); LINK_STATE_NO_HANDLE (-1) for no
 * handle, as NET_GetClientLastError then says (NET_ERR_NO_HANDLE). */
NET_API int32_t NET_CALL NET_GetClientLinkState(int32_t handle);
/* The bit rate (Kibit/s) and frame rate of the display's last measuring window (about 3 s of
 * stream, counted in whole seconds; the first window is not measured, so 0 and 0 for about the
 * first 6 s). 1, or 0 without a display. */
NET_API int32_t NET_CALL NET_GetBitStreamInfo(int32_t handle, int32_t* kbitPerSecond,
                                              int32_t* framesPerSecond);
NET_API int32_t NET_CALL NET_ClientSetVideoParam(int32_t handle, int32_t brightness,
                                                 int32_t contrast, int32_t saturation,
                                                 int32_t sharpness, int32_t restoreDefaults);
/* Writes ONE character into each non-null buffer: the first non-blank character of the value the
 * handle keeps for that parameter (nothing is asked of the device; a value never stored leaves
 * the buffer untouched), no NUL after it. 1; 0 for no handle. */
NET_API int32_t NET_CALL NET_ClientGetVideoParam(int32_t handle, char* brightness, char* contrast,
                                                 char* saturation, char* sharpness);
/* Sound on / off (kept across reconnections). 1, or 0 without a display or when it failed. */
NET_API int32_t NET_CALL NET_ClientPlayAudio(int32_t handle);
NET_API int32_t NET_CALL NET_ClientStopAudio(int32_t handle);
/* Writes a snapshot (JPEG, or PNG/BMP by the extension), creating the path's folders. 1, or 0;
 * MSG_SNAPSHOT_OK / _FAILED come on the calling thread before it returns, unless another message
 * of the handle is being delivered then: it follows that one, on that thread (with a copy of the
 * path). A live stream is fed to the player only while something uses its pictures (a window, a
 * decode or draw callback, sound, a recording). While nothing decodes it (no window, no decode
 * callback) the snapshot is kept: 1 at once (0 when its folder cannot be written), the player is
 * fed from the next key frame, and the first picture decoded after the request is written (never
 * one held from earlier feeding); MSG_SNAPSHOT_OK (or _FAILED) comes then, within one group of
 * pictures, on a shared worker. A kept snapshot fails (MSG_SNAPSHOT_FAILED) when no
 * picture came within 10 s or the connection ends first. While it decodes, the snapshot is of the
 * last picture decoded (0 before the first). */
NET_API int32_t NET_CALL NET_ClientCapturePicture(int32_t handle, const char* path, int32_t unused);
/* Records locally (NET_RECORD_*), creating the path's folders. 1 when the recording was
 * accepted: it starts at the next key frame (when no stream is up yet, at the first key frame of
 * the first) with ORV_MSG_RECORD_STARTED (260), its frames timed by their presentation times, and
 * never waits for the frame-rate measurement of NET_GetBitStreamInfo. 0 when it cannot start
 * (no handle, no path, the file cannot be made). After a reconnection it goes on in a new file
 * (MSG_RECORD_NEXT_FILE). */
NET_API int32_t NET_CALL NET_ClientStartRecord(int32_t handle, const char* path,
                                               int32_t recordType);
/* 1, whether or not a recording ran. A recording that ran and whose file could not be finished
 * (its last writes failed) is reported with the player's record error (261), on the calling
 * thread before this returns unless another message of the handle is being delivered then (it
 * follows that one, on that thread); never when no recording ran. */
NET_API int32_t NET_CALL NET_ClientStopRecord(int32_t handle);
/* The stream's parameters; width and height from the player once it decoded a picture. 1; 0
 * for no handle. */
NET_API int32_t NET_CALL NET_GetClientParam(int32_t handle, ClientParam* param);
NET_API void NET_CALL NET_SetDrawCallback(int32_t handle, DrawCallback callback);
NET_API void NET_CALL NET_SetRestoreFrame(int32_t handle, int32_t value);
NET_API void NET_CALL NET_ShowRect(int32_t handle, const NetRect* rect);
NET_API void NET_CALL NET_SetDecodeCallback(int32_t handle, DecodeCallback callback, uint32_t user);

/* ---- record search, playback and download ----------------------------------------------- */
/* Times are host time (seconds since 1970); the device gets and gives its local wall time, each
 * time converted with the host zone's bias at that time (daylight saving time included). Day
 * status steps by local calendar day, so every day of the range appears once. Each of the three
 * searches ends within the wait time (NET_SetWaitTime) plus 10 s, however the device keeps
 * sending: what has not arrived by then counts as not answered (no entry, flag 0). */
NET_API int32_t NET_CALL NET_SearchRecordFile(const DeviceLoginInfo* login,
                                              const RecordSearchRequest* request,
                                              RecordFileInfo* entries, int32_t maxEntries,
                                              int32_t* total, int32_t flag);
NET_API int32_t NET_CALL NET_SearchRecordStatus(const DeviceLoginInfo* login,
                                                const RecordSearchRequest* request,
                                                RecordDayStatus* days, int32_t maxDays);
NET_API int32_t NET_CALL NET_SearchRecordStatus2(const DeviceLoginInfo* login,
                                                 const RecordSearchRequest* request,
                                                 RecordDayStatus* days, int32_t maxDays);
NET_API int32_t NET_CALL NET_DownloadRecordFileStart(const DeviceLoginInfo* login,
                                                     const RecordFileInfo* record,
                                                     const char* path);
NET_API void NET_CALL NET_DownloadRecordFileStop(int32_t handle);
NET_API int32_t NET_CALL NET_PlayBackStart(const DeviceLoginInfo* login,
                                           const RecordFileInfo* record, int32_t unused);
NET_API void NET_CALL NET_PlayBackStop(int32_t handle);
/* The controls: 1, or 0 for no handle and once the playback ended (MSG_PLAYBACK_END,
 * MSG_PLAYBACK_LOST; from inside those messages too). Pause and single frames act on the player
 * stream, which is open from MSG_PLAYBACK_STARTED on (controls from inside that message work),
 * and give 0 before it. */
NET_API int32_t NET_CALL NET_PlayBackPause(int32_t handle, int32_t pause);
/* speed 0..4: 1x..16x; 10..13: 1/2..1/16 (the player's pace; other values fail). The device is
 * sent the same code, except that 0 and 1 both go out as 0 (normal pace): a device's meaning of
 * code 1 is not known. So NET_PlayBackSpeed(h, 1) asks the device for its normal pace and sets
 * the player to 2x, which shows pictures as fast as the device sends them. */
NET_API int32_t NET_CALL NET_PlayBackSpeed(int32_t handle, int32_t speed);
NET_API int32_t NET_CALL NET_PlayBackSeek(int32_t handle, int32_t position);
NET_API int32_t NET_CALL NET_PlayBackByFrame(int32_t handle);

/* ---- two-way talk ----------------------------------------------------------------------- */
NET_API int32_t NET_CALL NET_TalkGetHandle(const DeviceLoginInfo* login);
/* 0 on success; -1 no handle, no connection or an unexpected reply; -2 device busy; else the
 * player's result for opening the microphone. Start and stop of one talk (the talk stop and the
 * handle's stop too) may be called from several threads at once: each runs after the other (a
 * start ends a running talk first; a stop during a start waits for it, at most its connect and
 * answer time), and a talk is ended once. A talk whose connection is lost ends its sending at
 * once and says why through NET_GetClientLastError (NET_ERR_CLOSED, NET_ERR_TIMEOUT) until the
 * next start; it still takes NET_ClientStopTalk or NET_ClientStop to release it. */
NET_API int32_t NET_CALL NET_ClientStartTalk(int32_t handle);
NET_API void NET_CALL NET_ClientStopTalk(int32_t handle);

/* ---- pictures --------------------------------------------------------------------------- */
/* Ends within timeoutMs (0: 5000) plus 10 s, however the device keeps sending. */
NET_API int32_t NET_CALL NET_SearchPicture(const DeviceLoginInfo* login, const PictureQuery* query,
                                           PictureRecord* records, int32_t capacity, int32_t* count,
                                           int32_t timeoutMs);
/* data must hold at least record->size bytes; a picture announced larger fails the call. info
 * is written on every result: what arrived of it, zero elsewhere (all zero when the connect
 * failed). */
NET_API int32_t NET_CALL NET_GetPictureData(const DeviceLoginInfo* login,
                                            const PictureRecord* record, PictureInfo* info,
                                            uint8_t* data);
NET_API int32_t NET_CALL NET_SavePictureFile(const DeviceLoginInfo* login,
                                             const PictureRecord* records, int32_t count,
                                             const char* const* fileNames);

/* ---- face libraries --------------------------------------------------------------------- */
NET_API int32_t NET_CALL NET_GetFaceLibList(const DeviceLoginInfo* login, FaceLibEntry* entries,
                                            int32_t capacity, int32_t* count);
NET_API int32_t NET_CALL NET_AddFaceLib(const DeviceLoginInfo* login,
                                        const FaceLibRecord* libraries, int32_t count);
NET_API int32_t NET_CALL NET_DelFaceLib(const DeviceLoginInfo* login,
                                        const FaceLibRecord* libraries, int32_t count);
NET_API int32_t NET_CALL NET_GetFaceListFromLib(const DeviceLoginInfo* login,
                                                const FaceLibRecord* library,
                                                FaceListEntry* entries, int32_t capacity,
                                                int32_t* count);
NET_API int32_t NET_CALL NET_GetFacePicFromLib(const DeviceLoginInfo* login, const FaceId* face,
                                               const FaceLibRecord* library, uint8_t* picture,
                                               int32_t capacity, int32_t* length);
NET_API int32_t NET_CALL NET_ExtraFacePic(const DeviceLoginInfo* login, const uint8_t* request,
                                          FaceInfo* info, uint8_t* picture1, uint8_t* picture2,
                                          int32_t capacity);
NET_API int32_t NET_CALL NET_AddFacePic2Lib(const DeviceLoginInfo* login,
                                            const FaceLibRecord* library, const FaceInfo* info,
                                            const uint8_t* picture1, const uint8_t* picture2);
NET_API int32_t NET_CALL NET_DelFacePicFromLib(const DeviceLoginInfo* login, const FaceId* face,
                                               const FaceLibRecord* library);
NET_API int32_t NET_CALL NET_SearchFacePicture(const DeviceLoginInfo* login,
                                               const FaceSearchQuery* query,
                                               const uint8_t* queryData, FacePicRecord* records,
                                               int32_t capacity, int32_t* count, int32_t timeoutMs);
NET_API int32_t NET_CALL NET_SaveFacePictureFile(const DeviceLoginInfo* login,
                                                 const FacePicRecord* records, int32_t count,
                                                 const char* const* picture1Names,
                                                 const char* const* picture2Names);
NET_API int32_t NET_CALL NET_ExtraFacePic2(const DeviceLoginInfo* login, const uint8_t* request,
                                           FaceExtractResult* result);
NET_API int32_t NET_CALL NET_AddFacePic2Lib2(const DeviceLoginInfo* login,
                                             const FaceAddRecord2* record, const uint8_t* data);
NET_API int32_t NET_CALL NET_AddFacePic2LibNew2(const DeviceLoginInfo* login,
                                                const FaceAddRecord3* record, const uint8_t* data);

/* ---- extensions ------------------------------------------------------------------------- */
/* Diagnostic lines at or above `level` (NET_LOG_*) go to callback; null sends them to stderr.
 * Default: errors to stderr. */
NET_API void NET_CALL NET_SetLogCallback(LogCallback callback, int32_t level, void* user);
/* The 8-character key that decrypts devices' stream keys (default "40127364"); 1 when set, 0
 * when key is null or shorter than 8 characters. */
NET_API int32_t NET_CALL NET_SetKeyEncryptionKey(const char* key8);
/* "major.minor.patch": TRELVIK_VERSION_MAJOR, _MINOR and _PATCH of the library that runs. */
NET_API const char* NET_CALL NET_GetVersion(void);
/* Starts a live handle on any RTSP URL: rtsp://[user[:password]@]host[:port]/path[?query] or
 * rtsps://... (RTSP over TLS, port 322 by default, the certificate verified against the system's
 * trust store and the host; see NetUrlOptions to pin one). The host may be a name (looked up,
 * IPv6 and IPv4, within the wait time here and off the event loop for each reconnection), a
 * dotted IPv4 address or an IPv6 address in brackets; RTSP, RTP and RTCP then go over IPv6. The
 * port defaults to 554, and percent-encoded credentials in the URL replace the login record's;
 * credentials with a control character fail the start (NET_ERR_BAD_ADDRESS in the URL,
 * NET_ERR_UNAUTHORIZED in the record). The login record (may be null: all fields zero) gives the
 * callbacks, user value, window, transport and HTTP port (its stream field names only the
 * channel and stream of the HTTP encoding query); its host and port are not read. Transport 1: RTP
 * inside the RTSP connection; 2: RTSP over HTTP (the GET/POST tunnel on the URL's port); other
 * values: RTP over UDP, set up again over TCP once when the server answers 461 or no RTP comes
 * within 3 s of PLAY (rtsps:// always keeps RTP inside TLS). A DESCRIBE answered 301/302 is
 * followed (at most 3, never from rtsps:// to rtsp://, credentials only to the same host). The HTTP
 * queries (the start's encoding query, the alarm poll, NET_ClientSetVideoParam) go to the URL's
 * host at the login's HTTP port, IPv6 or IPv4, each address the name gave tried in turn, with the
 * URL's credentials and the URL's host as the Host line (an IPv6 address in brackets). HTTP port 0
 * sends no HTTP query: the stream's own description gives picture size and rate. What stays IPv4,
 * as the device's protocols say: the command port and the DeviceLoginInfo hosts of NET_ClientStart
 * and the other device exports. Everything else is as NET_ClientStart. Result: the live handle, or
 * -1 (NET_GetLastError says why). */
NET_API int32_t NET_CALL NET_ClientStartUrl(const char* url, const DeviceLoginInfo* login,
                                            StreamCallback callback);
/* Extension: how a URL start reaches the camera beyond the URL itself. */
typedef struct NetUrlOptions {
    /* rtsps:// only: the SHA-256 fingerprint of the camera's certificate (its DER bytes), as 64
     * hex digits, ":" between the bytes allowed, NUL-terminated. Set, a certificate with this
     * fingerprint is accepted whoever signed it and whatever host it names (cameras with
     * self-signed certificates); any other fails with NET_ERR_TLS. Empty: the certificate must
     * chain to the system's trust store (OpenSSL's; SSL_CERT_FILE / SSL_CERT_DIR name others)
     * and name the URL's host or address. */
    char tlsFingerprint[100];
    uint8_t reserved[156]; /* zero */
} NetUrlOptions;
/* NET_ClientStartUrl with options (may be null: as NET_ClientStartUrl). An unusable fingerprint
 * text fails the start with NET_ERR_BAD_ARGUMENT. */
NET_API int32_t NET_CALL NET_ClientStartUrlEx(const char* url, const DeviceLoginInfo* login,
                                              StreamCallback callback,
                                              const NetUrlOptions* options);
/* The reason (NET_ERR_*) of the last failure of NET_ClientStart, NET_ClientStartUrl or
 * NET_GetDeviceInfo on the calling thread; NET_ERR_NONE when the last of them succeeded. */
NET_API int32_t NET_CALL NET_GetLastError(void);
/* The reason (NET_ERR_*) of the live handle's last failed connection attempt, set as soon as
 * the attempt failed (NET_ERR_TIMEOUT also for a stream that stalled); NET_ERR_NONE once an
 * attempt succeeded; NET_ERR_NO_HANDLE for no handle. On a talk handle (and on a live handle
 * without a link failure): why its talk was lost, set as soon as it was: NET_ERR_CLOSED when the
 * device closed or broke the connection (a send or a receive failed), NET_ERR_TIMEOUT when the
 * device took no audio for the wait time; NET_ERR_NONE while the talk runs and from each start
 * on (a stop keeps the reason of a loss before it). On a playback or download handle:
 * why it ended with MSG_PLAYBACK_LOST, set before that message is sent (NET_ERR_FILE when the
 * download's file could not be created, written or finished; NET_ERR_TIMEOUT when the device
 * went silent; NET_ERR_CLOSED when the connection broke), NET_ERR_NONE before. */
NET_API int32_t NET_CALL NET_GetClientLastError(int32_t handle);
/* A short English text for a NET_ERR_* code; never null, valid for the life of the library. */
NET_API const char* NET_CALL NET_GetErrorText(int32_t code);
/* What NET_SaveFacePictureFileEx did with one record: a set of these bits. The record is saved
 * whole when it has PICTURE1, and PICTURE2 or NO_PICTURE2, and not DOWNLOAD_FAILED. */
#define NET_FACE_SAVED_PICTURE1 0x1  /* picture 1 written whole into its file */
#define NET_FACE_SAVED_PICTURE2 0x2  /* picture 2 written whole into its file */
#define NET_FACE_NO_PICTURE2 0x4     /* the device has no picture 2 for the record */
#define NET_FACE_DOWNLOAD_FAILED 0x8 /* its download broke off, or was never reached */
/* NET_SaveFacePictureFile (same result, the number of files written) that also puts each
 * record's NET_FACE_* bits into results[i] (count values; may be null). A file that cannot be
 * opened or written whole is removed and its bit stays clear. */
NET_API int32_t NET_CALL NET_SaveFacePictureFileEx(const DeviceLoginInfo* login,
                                                   const FacePicRecord* records, int32_t count,
                                                   const char* const* picture1Names,
                                                   const char* const* picture2Names,
                                                   int32_t* results);

#ifdef __cplusplus
}
#endif

/* ---- layout checks ---------------------------------------------------------------------- */
NET_STATIC_ASSERT(offsetof(DeviceLoginInfo, port) == 128, "port at 128");
NET_STATIC_ASSERT(offsetof(DeviceLoginInfo, stream) == 132, "stream at 132");
NET_STATIC_ASSERT(offsetof(DeviceLoginInfo, user) == 136, "user at 136");
NET_STATIC_ASSERT(offsetof(DeviceLoginInfo, password) == 168, "password at 168");
NET_STATIC_ASSERT(offsetof(DeviceLoginInfo, window) == 200, "window at 200");
NET_STATIC_ASSERT(offsetof(DeviceLoginInfo, transport) == 204, "transport at 204");
NET_STATIC_ASSERT(offsetof(DeviceLoginInfo, httpPort) == 210, "http port at 210");
NET_STATIC_ASSERT(offsetof(DeviceLoginInfo, userValue) == 216, "user value at 216");
NET_STATIC_ASSERT(offsetof(DeviceLoginInfo, messageCallback) == 220, "callback at 220");
NET_STATIC_ASSERT(sizeof(DeviceLoginInfo) == 220 + sizeof(void*), "224 or 228 bytes");
NET_STATIC_ASSERT(sizeof(ClientParam) == 12, "ClientParam is 12 bytes");
NET_STATIC_ASSERT(sizeof(NetUrlOptions) == 256, "NetUrlOptions is 256 bytes");
NET_STATIC_ASSERT(offsetof(ClientParam, videoCodec) == 6, "video codec at 6");
NET_STATIC_ASSERT(offsetof(ClientParam, videoInfo4) == 8, "fourth value at 8");
NET_STATIC_ASSERT(offsetof(DeviceInfoRecord, macAddress) == 16, "mac at 16");
NET_STATIC_ASSERT(offsetof(DeviceInfoRecord, softwareVersion) == 34, "version at 34");
NET_STATIC_ASSERT(offsetof(DeviceInfoRecord, deviceName) == 84, "name at 84");
NET_STATIC_ASSERT(offsetof(DeviceInfoRecord, channelCount) == 134, "channels at 134");
NET_STATIC_ASSERT(sizeof(StreamInfoBlock) == 24, "StreamInfoBlock is 24 bytes");
NET_STATIC_ASSERT(offsetof(StreamInfoBlock, width) == 8, "width at 8");
NET_STATIC_ASSERT(offsetof(StreamInfoBlock, kind) == 16, "kind at 16");
NET_STATIC_ASSERT(sizeof(StreamHeader) == 28, "StreamHeader is 28 bytes");
NET_STATIC_ASSERT(offsetof(StreamHeader, height) == 10, "height at 10");
NET_STATIC_ASSERT(offsetof(StreamHeader, kind) == 16, "kind at 16");
NET_STATIC_ASSERT(offsetof(StreamHeader, mode) == 18, "mode at 18");
NET_STATIC_ASSERT(sizeof(PictureQuery) == 28, "PictureQuery is 28 bytes");
NET_STATIC_ASSERT(sizeof(PictureRecord) == 24, "PictureRecord is 24 bytes");
NET_STATIC_ASSERT(offsetof(PictureRecord, field5) == 5, "field at 5");
NET_STATIC_ASSERT(offsetof(PictureRecord, field7) == 7, "field at 7");
NET_STATIC_ASSERT(offsetof(PictureRecord, size) == 12, "size at 12");
NET_STATIC_ASSERT(offsetof(PictureRecord, field20) == 20, "field at 20");
NET_STATIC_ASSERT(sizeof(PictureInfo) == 28, "PictureInfo is 28 bytes");
NET_STATIC_ASSERT(offsetof(PictureInfo, length) == 12, "length at 12");
NET_STATIC_ASSERT(sizeof(RecordSearchRequest) == 20, "RecordSearchRequest is 20 bytes");
NET_STATIC_ASSERT(offsetof(RecordSearchRequest, recordType) == 2, "type at 2");
NET_STATIC_ASSERT(offsetof(RecordSearchRequest, startTime) == 12, "start at 12");
NET_STATIC_ASSERT(offsetof(RecordSearchRequest, endTime) == 16, "end at 16");
NET_STATIC_ASSERT(sizeof(RecordFileInfo) == 152, "RecordFileInfo is 152 bytes");
NET_STATIC_ASSERT(offsetof(RecordFileInfo, namePartB) == 4, "name part B at 4");
NET_STATIC_ASSERT(offsetof(RecordFileInfo, startTime) == 8, "start at 8");
NET_STATIC_ASSERT(offsetof(RecordFileInfo, size) == 16, "size at 16");
NET_STATIC_ASSERT(offsetof(RecordFileInfo, fileName) == 20, "file name at 20");
NET_STATIC_ASSERT(offsetof(RecordFileInfo, startPosition) == 148, "start position at 148");
NET_STATIC_ASSERT(sizeof(RecordDayStatus) == 32, "RecordDayStatus is 32 bytes");
NET_STATIC_ASSERT(offsetof(RecordDayStatus, hasRecords) == 20, "flag at 20");
NET_STATIC_ASSERT(sizeof(FaceLibRecord) == 268 && sizeof(FaceLibEntry) == 280, "face libraries");
NET_STATIC_ASSERT(sizeof(FaceListEntry) == 128 && sizeof(FaceId) == 64, "face entries");
NET_STATIC_ASSERT(sizeof(FaceInfo) == 96 && sizeof(FaceInfoExt) == 1076, "face information");
NET_STATIC_ASSERT(sizeof(FaceSearchQuery) == 372 && sizeof(FacePicRecord) == 24, "face search");
NET_STATIC_ASSERT(sizeof(FaceAddRecord2) == 276 && sizeof(FaceAddRecord3) == 308, "face add");
NET_STATIC_ASSERT(sizeof(FaceExtractResult) == 2580, "face extraction result");
NET_STATIC_ASSERT(sizeof(NetRect) == 16, "NetRect is 16 bytes");

#endif /* TRELVIK_NETSDK_H */
