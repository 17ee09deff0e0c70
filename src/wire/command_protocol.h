// Wire layout of the device's binary command port: the 8-byte CommandHeader, every command code,
// and the sizes and named field offsets of the fixed records carried by picture, face-library and
// talk messages. Header only; shared by the client library and the device simulator. Everything
// here is plain data and pure functions on byte ranges: no state, safe from any thread.
//
// All integers on this channel are little-endian. Nothing here may change without changing every
// device that speaks the protocol.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rtsp_access {

// ---- little-endian accessors on byte ranges ---------------------------------------------------
// The caller guarantees that the range holds the bytes read or written.

inline uint16_t getLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t getLe32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline int32_t getLe32s(const uint8_t* p) { return static_cast<int32_t>(getLe32(p)); }
inline void putLe16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void putLe32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// ---- CommandHeader ----------------------------------------------------------------------------
// Offset 0: uint32 number of payload bytes that follow (the header itself is not counted).
// Offset 4: uint32 command code (cmd:: below).
struct CommandHeader {
    uint32_t length = 0;
    uint32_t command = 0;
};
constexpr size_t kCommandHeaderSize = 8;
constexpr size_t kCommandHeaderLengthOffset = 0;
constexpr size_t kCommandHeaderCommandOffset = 4;

// Writes the 8 header bytes at out (which holds at least 8 bytes).
inline void encodeCommandHeader(const CommandHeader& header, uint8_t* out) {
    putLe32(out + kCommandHeaderLengthOffset, header.length);
    putLe32(out + kCommandHeaderCommandOffset, header.command);
}

// Reads a header from the first 8 bytes of [data, data + size). False when fewer than 8 bytes.
inline bool decodeCommandHeader(const uint8_t* data, size_t size, CommandHeader& header) {
    if (data == nullptr || size < kCommandHeaderSize) return false;
    header.length = getLe32(data + kCommandHeaderLengthOffset);
    header.command = getLe32(data + kCommandHeaderCommandOffset);
    return true;
}

// ---- command codes ----------------------------------------------------------------------------
// Direction: "out" is client to device, "in" device to client.
namespace cmd {
// Record stream (playback and download).
constexpr uint32_t kPlayByName = 0x165;       // out: file name text, no NUL
constexpr uint32_t kSeek = 0x265;             // out: SeekRequest (16 bytes)
constexpr uint32_t kResume = 0x365;           // out: 16 zero bytes
constexpr uint32_t kSpeed = 0x665;            // out: SpeedRequest (16 bytes)
constexpr uint32_t kDownloadByTime = 0x765;   // out: TimeDownloadRequest (16 bytes)
constexpr uint32_t kMediaFrame = 0x300;       // in: 32-byte frame sub-header, then frame data
constexpr uint32_t kFileHeader = 0x1165;      // in: 68-byte file header, answer to 0x165
constexpr uint32_t kFileHeaderTime = 0x1765;  // in: 68-byte file header, answer to 0x765
constexpr uint32_t kAckSeek = 0x1265;         // in: acknowledgement of 0x265
constexpr uint32_t kAckResume = 0x1365;       // in: acknowledgement of 0x365
constexpr uint32_t kAckSpeed = 0x1465;        // in: acknowledgement of 0x665
constexpr uint32_t kAckDownload = 0x1565;     // in: acknowledgement of 0x10064
constexpr uint32_t kAckRejected = 0xEEEE;     // in: a request was not understood or refused
constexpr uint32_t kStreamControl = 0x10064;  // out: DownloadStartRequest (260 bytes)
constexpr uint32_t kEndOfFile = 0x10090;      // in: end of a file requested by name (no payload)
constexpr uint32_t kEndOfRange = 0x10091;     // in: end of a time-range download (no payload)

// Record search and status.
constexpr uint32_t kRangeStatus = 0x10061;    // out: 20-byte search payload
constexpr uint32_t kDayStatus = 0x10062;      // out: 20-byte search payload
constexpr uint32_t kSearchRecords = 0x10063;  // out: 20-byte search payload
constexpr uint32_t kSearchResults = 0x10066;  // in: n x 32-byte device record entries
constexpr uint32_t kSearchEnd = 0x10067;      // in: no payload
constexpr uint32_t kStatusAnswer = 0x1006B;   // in: day status payload, or range day mask
constexpr uint32_t kStatusEnd = 0x1006C;      // in: no payload

// Pictures.
constexpr uint32_t kPictureSearch = 0x1006D;   // out: PictureQuery (28 bytes)
constexpr uint32_t kPictureList = 0x1006E;     // in: whole number of 24-byte PictureRecords
constexpr uint32_t kPictureListEnd = 0x10070;  // in: length 0
constexpr uint32_t kPictureRequest = 0x10071;  // out: PictureRecord (24 bytes)
constexpr uint32_t kPictureData = 0x10072;     // in: PictureInfo (28 bytes) then picture bytes
constexpr uint32_t kPictureDataEnd = 0x10073;  // in: no payload

// Face libraries (replies carry the request's own code; 0xEEEE refuses).
constexpr uint32_t kFaceLibAdd = 0x20101;
constexpr uint32_t kFaceLibDelete = 0x20103;
constexpr uint32_t kFaceLibList = 0x20104;
constexpr uint32_t kFaceList = 0x20105;
constexpr uint32_t kFacePicture = 0x20106;
constexpr uint32_t kFaceExtract = 0x20108;
constexpr uint32_t kFaceAdd = 0x20109;
constexpr uint32_t kFaceDelete = 0x2010A;
constexpr uint32_t kFaceSearch = 0x2010E;
constexpr uint32_t kFaceDownload = 0x20110;
constexpr uint32_t kFaceExtractData = 0x20111;
constexpr uint32_t kFaceAdd2 = 0x20112;

// Two-way talk.
constexpr uint32_t kTalkRequest = 0x22001;   // out: 44 zero bytes
constexpr uint32_t kTalkAccepted = 0x22002;  // in: no payload
constexpr uint32_t kTalkBusy = 0x22003;      // in: no payload
constexpr uint32_t kTalkAudio = 0x22004;     // both: 44-byte audio header, then audio bytes
constexpr uint32_t kTalkEnd = 0x22005;       // both: no payload
}  // namespace cmd

// ---- record search payload (0x10061, 0x10062, 0x10063) -----------------------------------------
// int32 start (device time), int32 end, int32 channel + 1, int32 device file type, int32 0.
constexpr size_t kSearchPayloadSize = 20;
constexpr size_t kSearchStartOffset = 0;
constexpr size_t kSearchEndOffset = 4;
constexpr size_t kSearchChannelOffset = 8;
constexpr size_t kSearchTypeOffset = 12;

// ---- pictures ---------------------------------------------------------------------------------
constexpr size_t kPictureQuerySize = 28;         // seven int32, device-defined
constexpr size_t kPictureRecordSize = 24;        // see the offsets below
constexpr size_t kPictureRecordSizeOffset = 12;  // uint32 picture size in bytes
constexpr size_t kPictureRecordGapOffset = 3;    // bytes 3 and 4: not carried, zero in requests
constexpr size_t kPictureInfoSize = 28;
constexpr size_t kPictureInfoLengthOffset = 12;  // uint32 number of picture bytes that follow

// ---- face libraries ---------------------------------------------------------------------------
constexpr size_t kFaceLibRecordSize = 268;
constexpr size_t kFaceLibEntrySize = 280;
constexpr size_t kFaceLibEntryCountOffset = 268;  // int32 number of faces in the library
constexpr size_t kFaceLibCountBlockSize = 12;     // int32 at 0: number of libraries
constexpr size_t kFaceListEntrySize = 128;
constexpr size_t kFaceIdSize = 64;
constexpr size_t kFaceInfoSize = 96;
constexpr size_t kFaceInfoPic1LengthOffset = 12;
constexpr size_t kFaceInfoPic2LengthOffset = 80;
constexpr size_t kFaceInfoExtSize = 1076;
constexpr size_t kFaceExtractRequestSize = 268;      // followed by its data part
constexpr size_t kFaceExtractDataLengthOffset = 16;  // int32 length of the data part
constexpr size_t kFaceExtractDataReplySize = 2580;   // fixed reply of 0x20111
constexpr size_t kFaceAddSize = 364;                 // library record 268 + face info 96
constexpr size_t kFaceAdd2Size = 276;                // second form of 0x20112
constexpr size_t kFaceAdd2LengthOffset = 4;
constexpr size_t kFaceAdd3Size = 308;  // third form of 0x20112
constexpr size_t kFaceAdd3LengthOffset = 272;
constexpr size_t kFaceLibAndIdSize = kFaceLibRecordSize + kFaceIdSize;  // 332
constexpr size_t kFaceSearchQuerySize = 372;
constexpr size_t kFaceSearchDataLengthOffset = 32;  // int32 length of the data part after it
constexpr size_t kFacePictureRecordSize = 24;
constexpr size_t kFacePictureFormOffset = 6;  // uint8: 1 selects the extended download form
constexpr uint8_t kFaceFormExtended = 1;
constexpr size_t kFaceHeadSize = 32;  // standard download head
constexpr size_t kFaceHeadPart1Offset = 12;
constexpr size_t kFaceHeadPart2Offset = 16;
constexpr size_t kFaceHeadExtSize = 256;  // extended download head
constexpr size_t kFaceHeadExtPart1Offset = 16;
constexpr size_t kFaceHeadExtPart2Offset = 20;

// ---- talk -------------------------------------------------------------------------------------
constexpr size_t kTalkRequestSize = 44;  // zero bytes
constexpr size_t kTalkAudioHeaderSize = 44;
constexpr size_t kTalkAudioTypeOffset = 4;   // int32 audio type (19: G.711 A-law)
constexpr size_t kTalkAudioCountOffset = 8;  // int32 number n of audio bytes that follow
constexpr uint32_t kTalkAudioTypeAlaw = 19;
constexpr size_t kTalkMaxSendAudio = 972;    // the client builds frames in 1024 bytes
constexpr size_t kTalkReceiveBuffer = 1024;  // the client reads device messages into this

}  // namespace rtsp_access
