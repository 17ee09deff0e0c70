// Picture search and download over a DeviceSession: the work behind NET_SearchPicture,
// NET_GetPictureData and NET_SavePictureFile. Records are handled as their wire bytes
// (PictureQuery 28, PictureRecord 24, PictureInfo 28; wire/command_protocol.h); the picture
// bytes are moved, never interpreted.
//
// Every length a device announces is checked before it sizes a read or a buffer: a list is read
// only up to the caller's capacity, a picture only up to the size the caller's record names
// (and never more than kMaxPictureBytes).
//
// Each function runs on the calling thread on the session it is given, which it connects and
// closes itself.
#pragma once

#include <cstddef>
#include <cstdint>

#include "command/device_session.h"

namespace rtsp_access {

// Largest picture accepted from a device (the channel's payload bound); a longer one fails its
// item.
constexpr uint32_t kMaxPictureBytes = kMaxDevicePayload;
// Buffer of a download whose record gives no size.
constexpr uint32_t kUnsizedPictureBytes = 0x100000;
// Records read from the connection per step while a list block arrives.
constexpr size_t kPictureListStepRecords = 2048;

// 1 when the request was sent and the reply read (count and records then hold what arrived),
// else 0 with count and records untouched. records holds capacity 24-byte records; bytes 3 and
// 4 of each are never written. timeoutMs 0 means 5000. The whole search ends within timeoutMs
// plus kCommandExchangeGraceMs, however the device keeps sending; the records read by then are
// kept.
int32_t SearchPictures(DeviceSession& session, const uint8_t* query, uint8_t* records,
                       int32_t capacity, int32_t* count, uint32_t timeoutMs);

// 1 when the whole picture arrived. data holds at least the record's picture size; a device
// that announces more fails the call before any picture byte is read. info (28 bytes) gets the
// PictureInfo as far as it arrived, zero elsewhere, on every failure (a failed connect too).
int32_t GetPictureData(DeviceSession& session, const uint8_t* record, uint8_t* info, uint8_t* data);

// Downloads records[i] into fileNames[i] for i < count; the number of files written. A failed
// item is skipped after a reconnection; a failed reconnection ends the download.
int32_t SavePictureFiles(DeviceSession& session, const uint8_t* records, int32_t count,
                         const char* const* fileNames);

}  // namespace rtsp_access
