// The device's face libraries and recorded face captures, in memory. The record sizes are fixed
// by the protocol (wire/command_protocol.h); the meaning of their fields is this device's
// (all integers little-endian, texts NUL-padded):
//
// library record (268): uint32 library id at 0 (0 in an add: the device picks one), char[128]
//   name at 4, uint32 type at 132, uint32 threshold at 136, char[128] remark at 140.
// library entry (280): the library record, int32 face count at 268, uint32 creation time at 272.
// face identifier (64): the face id text.
// face list entry (128): char[64] face id at 0, char[32] person name at 64, uint32 gender at 96,
//   uint32 age at 100, uint32 picture 1 length at 104, picture 2 length at 108, add time at 112.
// face information block (96): uint32 library id at 0, uint16 width at 4, uint16 height at 6,
//   uint32 format (1 JPEG) at 8, uint32 picture 1 length at 12, char[64] face id at 16, uint32
//   picture 2 length at 80, uint32 gender at 84, uint32 age at 88.
// extended information block (1076): uint32 picture length at 0, uint16 width at 4, uint16
//   height at 6, uint32 format at 8, char[64] face id at 12, uint32 similarity at 76.
// extraction request (268): uint32 data length at 16; the picture follows it.
// face data reply (2580): uint32 status (0) at 0, uint32 feature length (2048) at 4, features.
// addition, second form (276): uint32 library id at 0, uint32 data length at 4, char[64] face
//   id at 8, char[64] person name at 72. Third form (308): uint32 library id at 0, char[64]
//   face id at 4, char[64] person name at 68, uint32 data length at 272.
// search query (372): uint32 library id (0: all) at 0, uint32 start at 4, end at 8 (both 0: any
//   time), uint32 channel + 1 (0: all) at 12, uint32 lowest similarity at 16, uint32 most results
//   (0: no limit) at 20, uint32 data length at 32, char[64] face id (empty: any) at 36.
// face picture record (24): uint32 capture id at 0, uint16 channel + 1 at 4, uint8 form at 6
//   (1: extended), uint32 time at 8, uint32 library id at 12, uint32 similarity at 16.
// download reply: no header of its own; the head comes straight after the request and opens
//   with the shape of one (uint32 length of the rest of the reply at 0, code 0x20110 at 4).
//   Standard head (32): channel + 1 at 8, part 1 length at 12, part 2 length at 16, similarity
//   at 20, capture id at 24, time at 28. Extended (256): capture id at 8, similarity at 12,
//   part 1 length at 16, part 2 length at 20, library id at 24, char[64] face id at 28, time at
//   92, channel + 1 at 96. Each part is an information block then its picture.
//
// Shared by all connection threads; one mutex guards everything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "command_service.h"

namespace devsim {

constexpr size_t kFaceFeatureLength = 2048;

struct Face {
    std::string id;
    std::string name;
    uint32_t gender = 0;
    uint32_t age = 0;
    uint32_t addTime = 0;
    std::vector<uint8_t> picture1;
    std::vector<uint8_t> picture2;
};

class FaceStore {
  public:
    FaceStore(const CommandServiceConfig& config, uint32_t start, uint32_t end);

    // Each operation takes a whole request payload and gives the reply payload; false refuses.
    bool addLibrary(const std::vector<uint8_t>& request);
    bool deleteLibrary(const std::vector<uint8_t>& request);
    std::vector<uint8_t> listLibraries() const;
    bool listFaces(const std::vector<uint8_t>& request, std::vector<uint8_t>& reply) const;
    bool facePicture(const std::vector<uint8_t>& request, std::vector<uint8_t>& reply) const;
    bool addFace(const std::vector<uint8_t>& request);   // 0x20109
    bool addFace2(const std::vector<uint8_t>& request);  // 0x20112, second or third form
    bool deleteFace(const std::vector<uint8_t>& request);
    bool search(const std::vector<uint8_t>& request, std::vector<uint8_t>& reply) const;
    // The reply without the head's first 8 bytes: the handler's reply header is those.
    bool download(const std::vector<uint8_t>& request, std::vector<uint8_t>& reply) const;
    bool extract(const std::vector<uint8_t>& request, std::vector<uint8_t>& reply) const;
    bool extractData(const std::vector<uint8_t>& request, std::vector<uint8_t>& reply) const;

    size_t libraryCount() const;
    // Number of faces in a library, or -1 when there is no such library.
    long faceCount(uint32_t libraryId) const;

  private:
    struct Library {
        uint32_t id = 0;
        std::vector<uint8_t> record;  // 268 bytes, id filled in
        uint32_t createTime = 0;
        std::vector<Face> faces;
    };
    struct Capture {
        uint32_t id = 0;
        uint8_t channel = 0;  // from 0
        uint32_t time = 0;
        uint32_t libraryId = 0;
        uint32_t similarity = 0;
        std::string faceId;
        std::vector<uint8_t> picture1;  // the face
        std::vector<uint8_t> picture2;  // the scene; empty for some captures
    };

    Library* findLibrary(uint32_t id);
    const Library* findLibrary(uint32_t id) const;
    bool insertFace(uint32_t libraryId, Face face);

    const uint32_t maxLibraries_;
    const uint32_t maxFaces_;
    const bool extendedRecords_;
    mutable std::mutex mutex_;  // guards libraries_, nextLibraryId_, nextFace_
    std::vector<Library> libraries_;
    uint32_t nextLibraryId_ = 1;
    uint32_t nextFace_ = 1;
    std::vector<Capture> captures_;  // immutable after construction
};

}  // namespace devsim
