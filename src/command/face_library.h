// Face libraries over a DeviceSession: the work behind the thirteen face-library exports. The
// records are handled as their wire bytes (sizes and the few fields read are in
// wire/command_protocol.h); their contents pass through untouched.
//
// Every count or length a device announces is checked against the caller's capacity before it
// sizes a read, and a downloaded picture is never longer than kMaxFacePictureBytes.
//
// Each function connects the session (5000 ms unless it takes a time-out), runs one exchange
// and closes it, on the calling thread. Results: 1 success, 0 failure; SaveFacePictures gives
// the number of files written (and what became of each record).
#pragma once

#include <cstdint>

#include "command/device_session.h"

namespace rtsp_access {

// Largest face picture accepted from a device in a download (the channel's payload bound); a
// longer one fails its item.
constexpr uint32_t kMaxFacePictureBytes = kMaxDevicePayload;

// Adds (code kFaceLibAdd) or deletes (kFaceLibDelete) count 268-byte library records, one
// request each; the first refusal ends the call with 0.
int32_t ChangeFaceLibraries(DeviceSession& session, uint32_t code, const uint8_t* libraries,
                            int32_t count);
// Up to capacity 280-byte library entries; count (may be null) gets how many were read.
int32_t ListFaceLibraries(DeviceSession& session, uint8_t* entries, int32_t capacity,
                          int32_t* count);
// Up to capacity 128-byte face list entries of one library.
int32_t ListFaces(DeviceSession& session, const uint8_t* library, uint8_t* entries,
                  int32_t capacity, int32_t* count);
// Picture 1 of one face into picture (capacity bytes); length (may be null) gets its size.
int32_t GetFacePicture(DeviceSession& session, const uint8_t* faceId, const uint8_t* library,
                       uint8_t* picture, int32_t capacity, int32_t* length);
// The device cuts face pictures out of the picture in request (268 bytes and its data part).
int32_t ExtractFacePictures(DeviceSession& session, const uint8_t* request, uint8_t* info,
                            uint8_t* picture1, uint8_t* picture2, int32_t capacity);
// Adds a face: library record, 96-byte information block, picture 1 and picture 2 (the lengths
// come from the block; a picture 2 length with no picture 2 fails before anything is sent).
int32_t AddFace(DeviceSession& session, const uint8_t* library, const uint8_t* info,
                const uint8_t* picture1, const uint8_t* picture2);
int32_t DeleteFace(DeviceSession& session, const uint8_t* faceId, const uint8_t* library);
// Face picture search: up to capacity 24-byte records; count is required.
int32_t SearchFacePictures(DeviceSession& session, const uint8_t* query, const uint8_t* queryData,
                           uint8_t* records, int32_t capacity, int32_t* count, uint32_t timeoutMs);
// What SaveFacePictures did with one record: a set of these bits (the values of the public
// NET_FACE_* bits).
constexpr int32_t kFaceSavedPicture1 = 0x1;    // picture 1 written whole
constexpr int32_t kFaceSavedPicture2 = 0x2;    // picture 2 written whole
constexpr int32_t kFaceSavedNoPicture2 = 0x4;  // the device has no picture 2 for it
constexpr int32_t kFaceSavedFailed = 0x8;      // its download failed, or was never reached
// Downloads each record's pictures into picture1Names[i] and, when it has a picture 2 and
// picture2Names is given, picture2Names[i]. Each request is answered by the download head
// itself (no header before it; 32 or 256 bytes by the form of the first record), then part 1
// and part 2, each an information block and its picture. Picture 2 is read also without a
// name for it; a file that cannot be written whole is removed and not counted. results (may be
// null; count values) gets each record's kFaceSaved* bits; kFaceSavedFailed alone for a record
// never reached (a failed call, or the loop stopped by a failed reconnection).
int32_t SaveFacePictures(DeviceSession& session, const uint8_t* records, int32_t count,
                         const char* const* picture1Names, const char* const* picture2Names,
                         int32_t* results);
// Face data of the picture in request: the fixed 2580-byte reply into result.
int32_t ExtractFaceData(DeviceSession& session, const uint8_t* request, uint8_t* result);
// Second (276-byte record, length at 4) and third (308-byte record, length at 272) forms of
// adding a face, the picture data following the record.
int32_t AddFaceWithRecord(DeviceSession& session, const uint8_t* record, size_t recordSize,
                          size_t lengthOffset, const uint8_t* data);

}  // namespace rtsp_access
