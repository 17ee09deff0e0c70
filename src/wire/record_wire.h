// Wire layout of recorded-file transfer and record search on the device's command port: the
// 68-byte file header, the 32-byte media-frame sub-header, the 24-byte stream information record,
// the control payloads of playback and download, the 32-byte device record entry and the end of
// file messages. Header only; shared by the client library and the device simulator. Plain data
// and pure functions on byte ranges: no state, safe from any thread.
//
// Each struct's natural layout equals its wire layout (checked below), but encode/decode always
// go through explicit little-endian accessors, so they do not depend on the host's byte order.
// Nothing here may change without changing every device that speaks the protocol.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "wire/command_protocol.h"

namespace rtsp_access {

// ---- codes carried in the records below ---------------------------------------------------------
// Video codec codes of the file header and frame sub-header (the player library's own codes).
constexpr uint16_t kWireVideoH264 = 96;
constexpr uint16_t kWireVideoH265 = 150;
// Device audio types of the file header and frame sub-header.
constexpr uint16_t kWireAudioNone = 0;
constexpr uint16_t kWireAudioAlaw = 19;   // G.711 A-law, 8 kHz mono
constexpr uint16_t kWireAudioMulaw = 20;  // G.711 mu-law, 8 kHz mono
constexpr uint16_t kWireAudioAac = 37;    // AAC-LC in ADTS frames (rate in each ADTS header)
constexpr uint16_t kWireAudioPcm = 49;    // signed 16-bit little-endian PCM, 8 kHz mono
// Frame kinds of the sub-header (offset 0).
constexpr int32_t kFrameKindVideo = 0;
constexpr int32_t kFrameKindAudio = 1;
// Kinds of the stream information record (offset 16).
constexpr uint16_t kInfoKindVideo = 0;
constexpr uint16_t kInfoKindAudio = 1;        // new audio parameters
constexpr uint16_t kInfoKindStreamStart = 2;  // opens or re-opens a stream

// ---- RecordFileHeader: payload of 0x1165 / 0x1765, 68 bytes -------------------------------------
struct RecordFileHeader {
    uint16_t videoCodec = 0;       // 0: kWireVideo*, 0 when the file has no video
    uint16_t audioType = 0;        // 2: kWireAudio*, 0 when the file has no audio
    uint16_t frameRate = 0;        // 4: video frames per second
    uint16_t keyInterval = 0;      // 6: frames from one key frame to the next
    uint16_t width = 0;            // 8: picture width in pixels
    uint16_t height = 0;           // 10: picture height in pixels
    uint32_t startTime = 0;        // 12: device time (s since 1970) of the first frame sent
    uint32_t endTime = 0;          // 16: device time of the end of what is sent
    uint32_t audioSampleRate = 0;  // 20: Hz, 0 without audio
    uint16_t audioChannels = 0;    // 24: 1 for mono, 0 without audio
    uint16_t audioBits = 0;        // 26: bits per coded sample (8 G.711, 16 PCM, 0 AAC)
    uint32_t channel = 0;          // 28: channel + 1
    uint32_t recordType = 0;       // 32: device file type of the recording
    uint32_t videoFrames = 0;      // 36: number of video frames that follow
    uint32_t durationMs = 0;       // 40: duration of what is sent
    uint32_t dataSize = 0;         // 44: sum of the data lengths of all frames that follow
    uint32_t version = 0;          // 48: layout version, kRecordFileHeaderVersion
    uint8_t reserved[16] = {};     // 52: zero
};
constexpr size_t kRecordFileHeaderSize = 68;
constexpr uint32_t kRecordFileHeaderVersion = 1;
static_assert(sizeof(RecordFileHeader) == kRecordFileHeaderSize, "file header is 68 bytes");
static_assert(offsetof(RecordFileHeader, audioType) == 2, "layout");
static_assert(offsetof(RecordFileHeader, frameRate) == 4, "layout");
static_assert(offsetof(RecordFileHeader, keyInterval) == 6, "layout");
static_assert(offsetof(RecordFileHeader, width) == 8, "layout");
static_assert(offsetof(RecordFileHeader, height) == 10, "layout");
static_assert(offsetof(RecordFileHeader, startTime) == 12, "layout");
static_assert(offsetof(RecordFileHeader, endTime) == 16, "layout");
static_assert(offsetof(RecordFileHeader, audioSampleRate) == 20, "layout");
static_assert(offsetof(RecordFileHeader, audioChannels) == 24, "layout");
static_assert(offsetof(RecordFileHeader, audioBits) == 26, "layout");
static_assert(offsetof(RecordFileHeader, channel) == 28, "layout");
static_assert(offsetof(RecordFileHeader, recordType) == 32, "layout");
static_assert(offsetof(RecordFileHeader, videoFrames) == 36, "layout");
static_assert(offsetof(RecordFileHeader, durationMs) == 40, "layout");
static_assert(offsetof(RecordFileHeader, dataSize) == 44, "layout");
static_assert(offsetof(RecordFileHeader, version) == 48, "layout");
static_assert(offsetof(RecordFileHeader, reserved) == 52, "layout");

inline void encodeRecordFileHeader(const RecordFileHeader& h, uint8_t* out) {
    std::memset(out, 0, kRecordFileHeaderSize);
    putLe16(out + 0, h.videoCodec);
    putLe16(out + 2, h.audioType);
    putLe16(out + 4, h.frameRate);
    putLe16(out + 6, h.keyInterval);
    putLe16(out + 8, h.width);
    putLe16(out + 10, h.height);
    putLe32(out + 12, h.startTime);
    putLe32(out + 16, h.endTime);
    putLe32(out + 20, h.audioSampleRate);
    putLe16(out + 24, h.audioChannels);
    putLe16(out + 26, h.audioBits);
    putLe32(out + 28, h.channel);
    putLe32(out + 32, h.recordType);
    putLe32(out + 36, h.videoFrames);
    putLe32(out + 40, h.durationMs);
    putLe32(out + 44, h.dataSize);
    putLe32(out + 48, h.version);
}
inline bool decodeRecordFileHeader(const uint8_t* in, size_t size, RecordFileHeader& h) {
    if (in == nullptr || size < kRecordFileHeaderSize) return false;
    h = RecordFileHeader{};
    h.videoCodec = getLe16(in + 0);
    h.audioType = getLe16(in + 2);
    h.frameRate = getLe16(in + 4);
    h.keyInterval = getLe16(in + 6);
    h.width = getLe16(in + 8);
    h.height = getLe16(in + 10);
    h.startTime = getLe32(in + 12);
    h.endTime = getLe32(in + 16);
    h.audioSampleRate = getLe32(in + 20);
    h.audioChannels = getLe16(in + 24);
    h.audioBits = getLe16(in + 26);
    h.channel = getLe32(in + 28);
    h.recordType = getLe32(in + 32);
    h.videoFrames = getLe32(in + 36);
    h.durationMs = getLe32(in + 40);
    h.dataSize = getLe32(in + 44);
    h.version = getLe32(in + 48);
    return true;
}

// ---- MediaFrameHeader: first 32 bytes of the payload of 0x300 -----------------------------------
// The message length is always dataLength + 32. Video data is one access unit in Annex B form
// (start codes included); audio data is one coded audio frame.
struct MediaFrameHeader {
    int32_t kind = 0;          // 0: kFrameKindVideo or kFrameKindAudio
    int32_t dataLength = 0;    // 4: bytes of frame data after this sub-header
    uint16_t codec = 0;        // 8: video kWireVideo*, audio kWireAudio*
    uint16_t frameRate = 0;    // 10: video frames per second; 0 for audio
    uint32_t sequence = 0;     // 12: frame number of this kind, from 0 at the start of the stream
    uint32_t timeMs = 0;       // 16: ms since the start of the stream (the file's start for a
                               //     request by name, the requested start for one by time)
    uint32_t deviceTime = 0;   // 20: device time (s since 1970) of this frame
    uint16_t width = 0;        // 24: video width; audio sample rate in Hz
    uint16_t height = 0;       // 26: video height; audio channel count
    uint8_t flags = 0;         // 28: kFrameFlagKey for a video key frame
    uint8_t reserved[3] = {};  // 29: zero
};
constexpr size_t kMediaFrameHeaderSize = 32;
constexpr uint8_t kFrameFlagKey = 0x01;
static_assert(sizeof(MediaFrameHeader) == kMediaFrameHeaderSize, "frame sub-header is 32 bytes");
static_assert(offsetof(MediaFrameHeader, dataLength) == 4, "layout");
static_assert(offsetof(MediaFrameHeader, codec) == 8, "layout");
static_assert(offsetof(MediaFrameHeader, frameRate) == 10, "layout");
static_assert(offsetof(MediaFrameHeader, sequence) == 12, "layout");
static_assert(offsetof(MediaFrameHeader, timeMs) == 16, "layout");
static_assert(offsetof(MediaFrameHeader, deviceTime) == 20, "layout");
static_assert(offsetof(MediaFrameHeader, width) == 24, "layout");
static_assert(offsetof(MediaFrameHeader, height) == 26, "layout");
static_assert(offsetof(MediaFrameHeader, flags) == 28, "layout");

inline void encodeMediaFrameHeader(const MediaFrameHeader& h, uint8_t* out) {
    std::memset(out, 0, kMediaFrameHeaderSize);
    putLe32(out + 0, static_cast<uint32_t>(h.kind));
    putLe32(out + 4, static_cast<uint32_t>(h.dataLength));
    putLe16(out + 8, h.codec);
    putLe16(out + 10, h.frameRate);
    putLe32(out + 12, h.sequence);
    putLe32(out + 16, h.timeMs);
    putLe32(out + 20, h.deviceTime);
    putLe16(out + 24, h.width);
    putLe16(out + 26, h.height);
    out[28] = h.flags;
}
inline bool decodeMediaFrameHeader(const uint8_t* in, size_t size, MediaFrameHeader& h) {
    if (in == nullptr || size < kMediaFrameHeaderSize) return false;
    h = MediaFrameHeader{};
    h.kind = getLe32s(in + 0);
    h.dataLength = getLe32s(in + 4);
    h.codec = getLe16(in + 8);
    h.frameRate = getLe16(in + 10);
    h.sequence = getLe32(in + 12);
    h.timeMs = getLe32(in + 16);
    h.deviceTime = getLe32(in + 20);
    h.width = getLe16(in + 24);
    h.height = getLe16(in + 26);
    h.flags = in[28];
    return true;
}

// ---- StreamInfoRecord: 24 bytes, the first 24 bytes of OrvStreamInfo (mirelo.h) ----------------
// Built by the client from the file header and frame sub-headers; zero where not named.
struct StreamInfoRecord {
    uint16_t videoCodec = 0;  // 0: player video codec code
    uint16_t audioCodec = 0;  // 2: player audio codec code
    uint16_t frameRate = 0;   // 4
    uint16_t reserved6 = 0;   // 6: zero
    uint16_t width = 0;       // 8
    uint16_t height = 0;      // 10
    uint32_t timeMs = 0;      // 12: frame time in ms
    uint16_t kind = 0;        // 16: kInfoKind*
    uint16_t reserved18 = 0;  // 18: zero
    uint32_t reserved20 = 0;  // 20: zero
};
constexpr size_t kStreamInfoRecordSize = 24;
static_assert(sizeof(StreamInfoRecord) == kStreamInfoRecordSize, "stream info is 24 bytes");
static_assert(offsetof(StreamInfoRecord, audioCodec) == 2, "layout");
static_assert(offsetof(StreamInfoRecord, frameRate) == 4, "layout");
static_assert(offsetof(StreamInfoRecord, width) == 8, "layout");
static_assert(offsetof(StreamInfoRecord, height) == 10, "layout");
static_assert(offsetof(StreamInfoRecord, timeMs) == 12, "layout");
static_assert(offsetof(StreamInfoRecord, kind) == 16, "layout");

inline void encodeStreamInfoRecord(const StreamInfoRecord& r, uint8_t* out) {
    std::memset(out, 0, kStreamInfoRecordSize);
    putLe16(out + 0, r.videoCodec);
    putLe16(out + 2, r.audioCodec);
    putLe16(out + 4, r.frameRate);
    putLe16(out + 8, r.width);
    putLe16(out + 10, r.height);
    putLe32(out + 12, r.timeMs);
    putLe16(out + 16, r.kind);
}
inline bool decodeStreamInfoRecord(const uint8_t* in, size_t size, StreamInfoRecord& r) {
    if (in == nullptr || size < kStreamInfoRecordSize) return false;
    r = StreamInfoRecord{};
    r.videoCodec = getLe16(in + 0);
    r.audioCodec = getLe16(in + 2);
    r.frameRate = getLe16(in + 4);
    r.width = getLe16(in + 8);
    r.height = getLe16(in + 10);
    r.timeMs = getLe32(in + 12);
    r.kind = getLe16(in + 16);
    return true;
}

// ---- control payloads -------------------------------------------------------------------------
// 0x765 download by time, 16 bytes: int32 channel + 1, int32 device file type, int32 start,
// int32 end (device times).
constexpr size_t kTimeDownloadSize = 16;
struct TimeDownloadRequest {
    int32_t channel = 0;     // 0: channel + 1
    int32_t recordType = 0;  // 4: device file type (19: every type)
    uint32_t start = 0;      // 8
    uint32_t end = 0;        // 12
};
inline void encodeTimeDownload(const TimeDownloadRequest& r, uint8_t* out) {
    putLe32(out + 0, static_cast<uint32_t>(r.channel));
    putLe32(out + 4, static_cast<uint32_t>(r.recordType));
    putLe32(out + 8, r.start);
    putLe32(out + 12, r.end);
}
inline TimeDownloadRequest decodeTimeDownload(const uint8_t* in) {
    TimeDownloadRequest r;
    r.channel = getLe32s(in + 0);
    r.recordType = getLe32s(in + 4);
    r.start = getLe32(in + 8);
    r.end = getLe32(in + 12);
    return r;
}

// 0x265 seek, 0x365 resume, 0x665 speed: 16 bytes each; the first int32 is the position (seconds
// from the start of the file or range), 0, or the speed code; the other 12 bytes are zero.
constexpr size_t kStreamRequestSize = 16;
// Speed codes of 0x665: 0 1x, 2 4x, 3 8x, 4 16x; 255 1/2, 254 1/4, 253 1/8, 252 1/16. Code 1
// has no meaning a device is known to give it: the client sends codes below 2 as 0.
constexpr int32_t kSpeedNormal = 0;
constexpr int32_t kSpeedLowestFast = 2;
constexpr int32_t kSpeedFastest = 4;
constexpr int32_t kSpeedSlowest = 252;
constexpr int32_t kSpeedHalf = 255;
// Writes a 16-byte seek, resume or speed payload: value, then 12 zero bytes.
inline void encodeStreamRequest(int32_t value, uint8_t* out16) {
    std::memset(out16, 0, kStreamRequestSize);
    putLe32(out16, static_cast<uint32_t>(value));
}

// 0x10064, 260 bytes: int32 request (2: download the file as fast as possible), then the file
// name, NUL-padded to 256 bytes.
constexpr size_t kStreamControlSize = 260;
constexpr size_t kStreamControlNameSize = 256;
constexpr int32_t kStreamControlDownload = 2;
// Writes the 260-byte payload of 0x10064; a name longer than 255 bytes is cut (the last byte
// stays NUL).
inline void encodeStreamControl(int32_t request, const std::string& name, uint8_t* out260) {
    std::memset(out260, 0, kStreamControlSize);
    putLe32(out260, static_cast<uint32_t>(request));
    std::memcpy(out260 + 4, name.data(), std::min(name.size(), kStreamControlNameSize - 1));
}

// Payload of the acknowledgements 0x1265, 0x1365, 0x1465, 0x1565 and 0xEEEE: int32 value (the
// position, 0, the speed code, the request, or for 0xEEEE the refused command code).
constexpr size_t kAckPayloadSize = 4;

// End of file: 0x10090 (request by name) and 0x10091 (request by time) carry no payload.

// ---- record search results
// ----------------------------------------------------------------------- Device record entry, 32
// bytes, in the payload of 0x10066. The client's file name is
// "%d_%d_%d_%d" of name parts A, B, C, D; this device uses A = channel + 1, B = device file type,
// C = start time, D = end time.
struct DeviceRecordEntry {
    uint16_t nameA = 0;        // 0: channel + 1
    uint16_t nameB = 0;        // 2: device file type
    uint16_t recordType = 0;   // 4: device file type
    uint16_t reserved6 = 0;    // 6: zero
    uint32_t start = 0;        // 8: device time of the first frame
    uint32_t end = 0;          // 12: device time of the end
    uint32_t nameC = 0;        // 16: start time
    uint32_t nameD = 0;        // 20: end time
    uint32_t beginOffset = 0;  // 24: byte offset of the recording on the device's disk
    uint32_t endOffset = 0;    // 28: byte offset of its end (size = end - begin)
};
constexpr size_t kDeviceRecordEntrySize = 32;
static_assert(sizeof(DeviceRecordEntry) == kDeviceRecordEntrySize, "record entry is 32 bytes");
static_assert(offsetof(DeviceRecordEntry, recordType) == 4, "layout");
static_assert(offsetof(DeviceRecordEntry, start) == 8, "layout");
static_assert(offsetof(DeviceRecordEntry, end) == 12, "layout");
static_assert(offsetof(DeviceRecordEntry, nameC) == 16, "layout");
static_assert(offsetof(DeviceRecordEntry, nameD) == 20, "layout");
static_assert(offsetof(DeviceRecordEntry, beginOffset) == 24, "layout");
static_assert(offsetof(DeviceRecordEntry, endOffset) == 28, "layout");

inline void encodeDeviceRecordEntry(const DeviceRecordEntry& e, uint8_t* out) {
    std::memset(out, 0, kDeviceRecordEntrySize);
    putLe16(out + 0, e.nameA);
    putLe16(out + 2, e.nameB);
    putLe16(out + 4, e.recordType);
    putLe32(out + 8, e.start);
    putLe32(out + 12, e.end);
    putLe32(out + 16, e.nameC);
    putLe32(out + 20, e.nameD);
    putLe32(out + 24, e.beginOffset);
    putLe32(out + 28, e.endOffset);
}
inline DeviceRecordEntry decodeDeviceRecordEntry(const uint8_t* in) {
    DeviceRecordEntry e;
    e.nameA = getLe16(in + 0);
    e.nameB = getLe16(in + 2);
    e.recordType = getLe16(in + 4);
    e.start = getLe32(in + 8);
    e.end = getLe32(in + 12);
    e.nameC = getLe32(in + 16);
    e.nameD = getLe32(in + 20);
    e.beginOffset = getLe32(in + 24);
    e.endOffset = getLe32(in + 28);
    return e;
}
// The file name by which the client asks for the entry again (0x165).
inline std::string recordFileName(const DeviceRecordEntry& e) {
    return std::to_string(e.nameA) + "_" + std::to_string(e.nameB) + "_" +
           std::to_string(static_cast<int32_t>(e.nameC)) + "_" +
           std::to_string(static_cast<int32_t>(e.nameD));
}

// Payload of a day status answer 0x1006B (answer to 0x10062) when the day holds recordings:
// uint32 number of recordings that overlap the day. An empty day is answered with length 0.
// The range status answer (to 0x10061) carries no payload: its length field is the day mask
// (bit i: day i of the range holds recordings).
constexpr size_t kDayStatusPayloadSize = 4;

}  // namespace rtsp_access
