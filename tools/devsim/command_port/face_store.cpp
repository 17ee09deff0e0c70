/*
 * Answers the face commands from memory: request payloads are checked, decoded and turned into
 * reply payloads byte by byte. The constructor fills the store from the configuration, so equal
 * settings give equal contents. Operations on libraries and faces check the request's size first
 * and then work under the mutex. Captures do not change after construction, so search and download
 * read them without a lock, and the two extraction operations use nothing stored at all. Search
 * and download form a pair: a record from a search reply is itself the download request.
 */
#include "face_store.h"

#include <algorithm>
#include <cstring>

#include "jpeg_maker.h"
#include "picture_set.h"
#include "wire/command_protocol.h"

namespace devsim {

using namespace rtsp_access;

namespace {

// A capture's id is this base plus its index in captures_, so download finds it without a search:
// id 1003 is captures_[3].
constexpr uint32_t kCaptureIdBase = 1000;
constexpr uint32_t kFormatJpeg = 1;
constexpr size_t kNameSize = 128;
constexpr size_t kPersonNameSize = 32;

// Stops at the first NUL or at max, so a text that fills its field without a terminator is
// accepted. The caller must have checked that max bytes are there.
std::string readText(const uint8_t* p, size_t max) {
    size_t n = 0;
    while (n < max && p[n] != 0) ++n;
    return std::string(reinterpret_cast<const char*>(p), n);
}

// Clears the whole field and copies at most max - 1 bytes, so the last byte stays NUL: a 64-byte
// field holds 63 characters and a longer text is cut. max must be at least 1.
void writeText(uint8_t* p, size_t max, const std::string& text) {
    std::memset(p, 0, max);
    std::memcpy(p, text.data(), std::min(text.size(), max - 1));
}

void append(std::vector<uint8_t>& out, const std::vector<uint8_t>& bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// Width and height from a baseline JPEG's SOF0 segment; 0 when there is none.
void jpegSize(const std::vector<uint8_t>& j, uint16_t& w, uint16_t& h) {
    // Cleared first, so each early return below leaves 0 x 0.
    w = h = 0;
    // Starts behind the two-byte start marker. The bound keeps every read, up to j[i + 8], inside
    // the buffer.
    for (size_t i = 2; i + 9 < j.size();) {
        if (j[i] != 0xFF) return;
        const uint8_t m = j[i + 1];
        const size_t len = (static_cast<size_t>(j[i + 2]) << 8) | j[i + 3];
        if (m == 0xC0) {
            h = static_cast<uint16_t>((j[i + 5] << 8) | j[i + 6]);
            w = static_cast<uint16_t>((j[i + 7] << 8) | j[i + 8]);
            return;
        }
        // A segment length counts its own two bytes, so a smaller value means a broken segment.
        if (len < 2) return;
        // Two marker bytes plus the length: a segment at 2 with length 16 is followed by one at
        // 20.
        i += 2 + len;
    }
}

// Width and height come from picture 1 alone; of picture 2 only the length is written. A caller
// that does not send picture 2 after the block must pass it empty, or the announced length would
// not match the bytes that follow.
void encodeInfo(uint8_t* out, uint32_t libraryId, const std::string& faceId,
                const std::vector<uint8_t>& p1, const std::vector<uint8_t>& p2, uint32_t gender,
                uint32_t age) {
    std::memset(out, 0, kFaceInfoSize);
    uint16_t w = 0, h = 0;
    jpegSize(p1, w, h);
    putLe32(out + 0, libraryId);
    putLe16(out + 4, w);
    putLe16(out + 6, h);
    putLe32(out + 8, kFormatJpeg);
    putLe32(out + kFaceInfoPic1LengthOffset, static_cast<uint32_t>(p1.size()));
    writeText(out + 16, kFaceIdSize, faceId);
    putLe32(out + kFaceInfoPic2LengthOffset, static_cast<uint32_t>(p2.size()));
    putLe32(out + 84, gender);
    putLe32(out + 88, age);
}

// Describes a single picture, so there is no second length. Everything behind the similarity stays
// zero.
void encodeExtInfo(uint8_t* out, const std::vector<uint8_t>& picture, const std::string& faceId,
                   uint32_t similarity) {
    std::memset(out, 0, kFaceInfoExtSize);
    uint16_t w = 0, h = 0;
    jpegSize(picture, w, h);
    putLe32(out + 0, static_cast<uint32_t>(picture.size()));
    putLe16(out + 4, w);
    putLe16(out + 6, h);
    putLe32(out + 8, kFormatJpeg);
    writeText(out + 12, kFaceIdSize, faceId);
    putLe32(out + 76, similarity);
}

}  // namespace

// Libraries are seeded before captures because each capture takes its library and face from them.
FaceStore::FaceStore(const CommandServiceConfig& config, uint32_t start, uint32_t end)
    : maxLibraries_(config.maxFaceLibraries),
      maxFaces_(config.maxFacesPerLibrary),
      extendedRecords_(config.extendedFaceRecords) {
    // The configured limits also cap the seeded content, so a store can start full and refuse
    // additions.
    for (uint32_t i = 0; i < config.faceLibraries && i < maxLibraries_; ++i) {
        Library lib;
        lib.id = nextLibraryId_++;
        lib.record.assign(kFaceLibRecordSize, 0);
        putLe32(lib.record.data(), lib.id);
        writeText(lib.record.data() + 4, kNameSize, "library " + std::to_string(lib.id));
        putLe32(lib.record.data() + 132, 1);
        putLe32(lib.record.data() + 136, 80);
        lib.createTime = start;
        for (uint32_t j = 0; j < config.facesPerLibrary && j < maxFaces_; ++j) {
            Face f;
            // Library 2's third face is "L2F3", which keeps seeded ids distinct across libraries.
            // Ids made up later by insertFace start with "N".
            f.id = "L" + std::to_string(lib.id) + "F" + std::to_string(j + 1);
            f.name = "person " + std::to_string(j + 1);
            f.gender = j % 2;
            f.age = 20 + j;
            f.addTime = start;
            f.picture1 = makeJpeg(32, 32, "face " + f.id);
            f.picture2 = makeJpeg(64, 48, "scene " + f.id);
            lib.faces.push_back(std::move(f));
        }
        libraries_.push_back(std::move(lib));
    }
    // 64 bits wide because span * k below can exceed 32 bits. An end at or before start gives 0,
    // and then all captures carry the start time.
    const uint64_t span = end > start ? end - start : 0;
    const uint32_t n = config.faceCaptures;
    // Zero channels count as one, since the modulo below cannot take 0.
    const uint32_t channels = config.channels == 0 ? 1 : config.channels;
    for (uint32_t k = 0; k < n; ++k) {
        Capture c;
        c.id = kCaptureIdBase + k;
        c.channel = static_cast<uint8_t>(k % channels);
        // Spreads the captures evenly from start, without reaching end: with a span of 86400 and
        // 20 captures, number 5 is at start + 21600.
        c.time = static_cast<uint32_t>(start + span * k / n);
        // With two libraries k runs through 0, 1, 2: the first two pick a library, the third
        // equals the library count and leaves library id 0 and an empty face id. A library without
        // faces gives the same result.
        const size_t lib = k % (libraries_.size() + 1);  // the last turn: a stranger
        if (lib < libraries_.size() && !libraries_[lib].faces.empty()) {
            c.libraryId = libraries_[lib].id;
            c.faceId = libraries_[lib].faces[k % libraries_[lib].faces.size()].id;
        }
        // Runs from 60 to 99 and starts over, so a similarity limit in a search splits the
        // captures.
        c.similarity = 60 + k % 40;
        c.picture1 = makeJpeg(24, 24, "capture " + std::to_string(c.id) + " face");
        if (k % 5 != 4) c.picture2 = makeJpeg(64, 32, "capture " + std::to_string(c.id));
        captures_.push_back(std::move(c));
    }
}

// The caller must hold mutex_; locking here would deadlock, as the callers already have it. The
// pointer is good only until libraries_ changes, so it must not be used after the lock is
// released.
FaceStore::Library* FaceStore::findLibrary(uint32_t id) {
    for (Library& l : libraries_)
        if (l.id == id) return &l;
    return nullptr;
}

const FaceStore::Library* FaceStore::findLibrary(uint32_t id) const {
    for (const Library& l : libraries_)
        if (l.id == id) return &l;
    return nullptr;
}

size_t FaceStore::libraryCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return libraries_.size();
}

long FaceStore::faceCount(uint32_t libraryId) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const Library* l = findLibrary(libraryId);
    return l ? static_cast<long>(l->faces.size()) : -1;
}

// Keeps the record as sent, so name, type, threshold and remark come back unchanged in the lists
// without being decoded. The creation time stays 0; only seeded libraries have one.
bool FaceStore::addLibrary(const std::vector<uint8_t>& req) {
    if (req.size() != kFaceLibRecordSize) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    if (libraries_.size() >= maxLibraries_) return false;
    uint32_t id = getLe32(req.data());
    // Requests may bring their own ids, so the counter skips those in use: if it stands at 3 and 3
    // was added explicitly, the new library gets 4.
    if (id == 0) {
        while (findLibrary(nextLibraryId_)) ++nextLibraryId_;
        id = nextLibraryId_++;
    } else if (findLibrary(id)) {
        return false;
    }
    Library lib;
    lib.id = id;
    lib.record = req;
    // Puts the chosen id into the stored record, which the lists copy out; otherwise a request
    // with id 0 would be listed as 0.
    putLe32(lib.record.data(), id);
    libraries_.push_back(std::move(lib));
    return true;
}

// Only the id in the record is compared. The library's faces go with it, but captures keep their
// library and face ids, so searches still find them.
bool FaceStore::deleteLibrary(const std::vector<uint8_t>& req) {
    if (req.size() != kFaceLibRecordSize) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    const uint32_t id = getLe32(req.data());
    const auto it = std::find_if(libraries_.begin(), libraries_.end(),
                                 [id](const Library& l) { return l.id == id; });
    if (it == libraries_.end()) return false;
    libraries_.erase(it);
    return true;
}

// The lock covers sizing and filling, so the announced count and the entries agree.
std::vector<uint8_t> FaceStore::listLibraries() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<uint8_t> out(kFaceLibCountBlockSize + libraries_.size() * kFaceLibEntrySize, 0);
    putLe32(out.data(), static_cast<uint32_t>(libraries_.size()));
    // The limit follows the count, which lets a client work out how many libraries it can still
    // add.
    putLe32(out.data() + 4, maxLibraries_);
    uint8_t* p = out.data() + kFaceLibCountBlockSize;
    for (const Library& l : libraries_) {
        std::memcpy(p, l.record.data(), kFaceLibRecordSize);
        putLe32(p + kFaceLibEntryCountOffset, static_cast<uint32_t>(l.faces.size()));
        putLe32(p + 272, l.createTime);
        p += kFaceLibEntrySize;
    }
    return out;
}

// An empty library is answered with its entry and a count of 0; only a wrong size or an unknown id
// is refused. Pictures are listed by length, and facePicture delivers picture 1.
bool FaceStore::listFaces(const std::vector<uint8_t>& req, std::vector<uint8_t>& reply) const {
    if (req.size() != kFaceLibRecordSize) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    const Library* l = findLibrary(getLe32(req.data()));
    if (!l) return false;
    reply.assign(kFaceLibEntrySize + l->faces.size() * kFaceListEntrySize, 0);
    std::memcpy(reply.data(), l->record.data(), kFaceLibRecordSize);
    putLe32(reply.data() + kFaceLibEntryCountOffset, static_cast<uint32_t>(l->faces.size()));
    putLe32(reply.data() + 272, l->createTime);
    uint8_t* p = reply.data() + kFaceLibEntrySize;
    for (const Face& f : l->faces) {
        writeText(p, kFaceIdSize, f.id);
        // This field is shorter than the 64 bytes addFace2 reads a name from, so a name is cut to
        // 31 characters here while the stored one stays whole.
        writeText(p + 64, kPersonNameSize, f.name);
        putLe32(p + 96, f.gender);
        putLe32(p + 100, f.age);
        putLe32(p + 104, static_cast<uint32_t>(f.picture1.size()));
        putLe32(p + 108, static_cast<uint32_t>(f.picture2.size()));
        putLe32(p + 112, f.addTime);
        p += kFaceListEntrySize;
    }
    return true;
}

// The request is a library record, of which only the id is used, followed by the face id.
bool FaceStore::facePicture(const std::vector<uint8_t>& req, std::vector<uint8_t>& reply) const {
    if (req.size() != kFaceLibAndIdSize) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    const Library* l = findLibrary(getLe32(req.data()));
    if (!l) return false;
    const std::string id = readText(req.data() + kFaceLibRecordSize, kFaceIdSize);
    for (const Face& f : l->faces) {
        if (f.id != id) continue;
        reply.assign(kFaceInfoSize, 0);
        // Only picture 1 follows this block, so it announces no picture 2.
        encodeInfo(reply.data(), l->id, f.id, f.picture1, {}, f.gender, f.age);
        append(reply, f.picture1);
        return true;
    }
    return false;
}

// Takes the mutex itself, so callers must not hold it; addFace and addFace2 decode the request
// before calling. Ids must be unique within a library, but two libraries may hold the same one.
bool FaceStore::insertFace(uint32_t libraryId, Face face) {
    std::lock_guard<std::mutex> lock(mutex_);
    Library* l = findLibrary(libraryId);
    if (!l || l->faces.size() >= maxFaces_ || face.picture1.empty()) return false;
    if (face.id.empty()) face.id = "N" + std::to_string(nextFace_++);
    for (const Face& f : l->faces)
        if (f.id == face.id) return false;
    l->faces.push_back(std::move(face));
    return true;
}

bool FaceStore::addFace(const std::vector<uint8_t>& req) {
    if (req.size() < kFaceAddSize) return false;
    const uint8_t* info = req.data() + kFaceLibRecordSize;
    // Held in 64 bits so that the sum below cannot wrap: 0xFFFFFFFF + 2 would be 1 in 32 bits and
    // could pass for a short request.
    const uint64_t len1 = getLe32(info + kFaceInfoPic1LengthOffset);
    const uint64_t len2 = getLe32(info + kFaceInfoPic2LengthOffset);
    // The exact match is what allows picture 2 to be taken as everything from the end of picture 1
    // to the end of the request.
    if (len1 == 0 || kFaceAddSize + len1 + len2 != req.size()) return false;
    Face f;
    f.id = readText(info + 16, kFaceIdSize);
    f.gender = getLe32(info + 84);
    f.age = getLe32(info + 88);
    const auto p1 = req.begin() + static_cast<long>(kFaceAddSize);
    f.picture1.assign(p1, p1 + static_cast<long>(len1));
    f.picture2.assign(p1 + static_cast<long>(len1), req.end());
    return insertFace(getLe32(req.data()), std::move(f));
}

// Both forms arrive under one command and are told apart by which length field explains the total
// size. With a 1000-byte picture the second form is 1276 bytes with 1000 at offset 4, the third
// 1308 bytes with 1000 at offset 272. The size test comes first so that the length field is inside
// the request, and it demands at least one picture byte. Neither form fills gender, age or picture
// 2.
bool FaceStore::addFace2(const std::vector<uint8_t>& req) {
    Face f;
    size_t dataOffset = 0;
    if (req.size() > kFaceAdd2Size &&
        kFaceAdd2Size + uint64_t{getLe32(req.data() + kFaceAdd2LengthOffset)} == req.size()) {
        f.id = readText(req.data() + 8, kFaceIdSize);
        f.name = readText(req.data() + 72, kFaceIdSize);
        dataOffset = kFaceAdd2Size;
    } else if (req.size() > kFaceAdd3Size &&
               kFaceAdd3Size + uint64_t{getLe32(req.data() + kFaceAdd3LengthOffset)} ==
                   req.size()) {
        f.id = readText(req.data() + 4, kFaceIdSize);
        f.name = readText(req.data() + 68, kFaceIdSize);
        dataOffset = kFaceAdd3Size;
    } else {
        return false;
    }
    f.picture1.assign(req.begin() + static_cast<long>(dataOffset), req.end());
    return insertFace(getLe32(req.data()), std::move(f));
}

bool FaceStore::deleteFace(const std::vector<uint8_t>& req) {
    if (req.size() != kFaceLibAndIdSize) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    Library* l = findLibrary(getLe32(req.data()));
    if (!l) return false;
    const std::string id = readText(req.data() + kFaceLibRecordSize, kFaceIdSize);
    const auto it =
        std::find_if(l->faces.begin(), l->faces.end(), [&id](const Face& f) { return f.id == id; });
    if (it == l->faces.end()) return false;
    l->faces.erase(it);
    return true;
}

// A capture must pass every filter that is set. No match is still a success with an empty reply;
// false means a malformed request. The data behind the query has its length checked but is not
// read.
bool FaceStore::search(const std::vector<uint8_t>& req, std::vector<uint8_t>& reply) const {
    if (req.size() < kFaceSearchQuerySize) return false;
    const uint8_t* q = req.data();
    if (kFaceSearchQuerySize + uint64_t{getLe32(q + kFaceSearchDataLengthOffset)} != req.size())
        return false;
    const uint32_t library = getLe32(q + 0);
    const uint32_t start = getLe32(q + 4);
    const uint32_t end = getLe32(q + 8);
    const uint32_t channel = getLe32(q + 12);
    const uint32_t similarity = getLe32(q + 16);
    const uint32_t most = getLe32(q + 20);
    const std::string faceId = readText(q + 36, kFaceIdSize);
    reply.clear();
    for (const Capture& c : captures_) {
        // Counts the records already written, so the limit applies to matches and not to captures
        // looked at.
        if (most != 0 && reply.size() / kFacePictureRecordSize >= most) break;
        if (library != 0 && c.libraryId != library) continue;
        // Both ends are inclusive. Only start and end both being 0 lifts the filter; a single 0 is
        // compared as a time.
        if ((start != 0 || end != 0) && (c.time < start || c.time > end)) continue;
        if (channel != 0 && channel != c.channel + 1u) continue;
        if (c.similarity < similarity) continue;
        if (!faceId.empty() && c.faceId != faceId) continue;
        uint8_t r[kFacePictureRecordSize] = {};
        putLe32(r + 0, c.id);
        putLe16(r + 4, static_cast<uint16_t>(c.channel + 1));
        // The client returns this byte in its download request, where it selects the standard or
        // extended reply.
        r[kFacePictureFormOffset] = extendedRecords_ ? kFaceFormExtended : 0;
        putLe32(r + 8, c.time);
        putLe32(r + 12, c.libraryId);
        putLe32(r + 16, c.similarity);
        reply.insert(reply.end(), r, r + kFacePictureRecordSize);
    }
    return true;
}

// Only the capture id and the form byte of the returned record are used.
bool FaceStore::download(const std::vector<uint8_t>& req, std::vector<uint8_t>& reply) const {
    if (req.size() != kFacePictureRecordSize) return false;
    const uint32_t id = getLe32(req.data());
    // The lower bound is tested first, because the unsigned subtraction would wrap for smaller
    // ids.
    if (id < kCaptureIdBase || id - kCaptureIdBase >= captures_.size()) return false;
    const Capture& c = captures_[id - kCaptureIdBase];
    const bool extended = req[kFacePictureFormOffset] == kFaceFormExtended;
    const size_t headSize = extended ? kFaceHeadExtSize : kFaceHeadSize;
    const size_t infoSize = extended ? kFaceInfoExtSize : kFaceInfoSize;
    // A part's length covers its information block and its picture: 96 + 900 gives 996 in the
    // standard form. A part 2 length of 0 tells the client that no second part follows.
    const uint32_t part1 = static_cast<uint32_t>(infoSize + c.picture1.size());
    const uint32_t part2 =
        c.picture2.empty() ? 0 : static_cast<uint32_t>(infoSize + c.picture2.size());
    // The reply is the head itself, which opens with the shape of a header {length of the rest,
    // code}: the handler's header is those first bytes, and the fields below sit at their head
    // offsets minus the header.
    reply.assign(headSize - kCommandHeaderSize, 0);
    // Takes offsets as the head layout gives them: at(8) is the first byte of reply. Smaller
    // offsets would point before the buffer.
    auto at = [&](size_t headOffset) { return reply.data() + headOffset - kCommandHeaderSize; };
    if (extended) {
        putLe32(at(8), c.id);
        putLe32(at(12), c.similarity);
        putLe32(at(kFaceHeadExtPart1Offset), part1);
        putLe32(at(kFaceHeadExtPart2Offset), part2);
        putLe32(at(24), c.libraryId);
        writeText(at(28), kFaceIdSize, c.faceId);
        putLe32(at(28 + kFaceIdSize), c.time);
        putLe32(at(32 + kFaceIdSize), c.channel + 1u);
    } else {
        putLe32(at(8), c.channel + 1u);
        putLe32(at(kFaceHeadPart1Offset), part1);
        putLe32(at(kFaceHeadPart2Offset), part2);
        putLe32(at(20), c.similarity);
        putLe32(at(24), c.id);
        putLe32(at(28), c.time);
    }
    auto addPart = [&](const std::vector<uint8_t>& picture) {
        // An offset and not a pointer, since the resize may move the buffer.
        const size_t at = reply.size();
        reply.resize(at + infoSize);
        if (extended) {
            encodeExtInfo(reply.data() + at, picture, c.faceId, c.similarity);
        } else {
            encodeInfo(reply.data() + at, c.libraryId, c.faceId, picture, {}, 0, 0);
        }
        append(reply, picture);
    };
    // The head gives lengths but no positions, so the parts must follow in this order.
    addPart(c.picture1);
    if (!c.picture2.empty()) addPart(c.picture2);
    return true;
}

// Library id 0 and an empty face id mark a face that is not in the store. The two lengths in the
// block tell the client where the thumbnail ends and the submitted picture begins.
bool FaceStore::extract(const std::vector<uint8_t>& req, std::vector<uint8_t>& reply) const {
    if (req.size() <= kFaceExtractRequestSize) return false;
    const uint64_t len = getLe32(req.data() + kFaceExtractDataLengthOffset);
    if (len == 0 || kFaceExtractRequestSize + len != req.size()) return false;
    // No face detection here: picture 1 is a face thumbnail named after the picture's checksum,
    // picture 2 the submitted picture itself.
    const uint8_t* data = req.data() + kFaceExtractRequestSize;
    const std::vector<uint8_t> scene(data, data + len);
    const std::vector<uint8_t> face =
        makeJpeg(32, 32, "extracted face " + std::to_string(fnv1a(data, len)));
    reply.assign(kFaceInfoSize, 0);
    encodeInfo(reply.data(), 0, "", face, scene, 0, 0);
    append(reply, face);
    append(reply, scene);
    return true;
}

// Accepts the same request as extract. The features are pseudo-random bytes seeded by the
// picture's checksum, so the same picture gives the same features each time.
bool FaceStore::extractData(const std::vector<uint8_t>& req, std::vector<uint8_t>& reply) const {
    if (req.size() <= kFaceExtractRequestSize) return false;
    const uint64_t len = getLe32(req.data() + kFaceExtractDataLengthOffset);
    if (len == 0 || kFaceExtractRequestSize + len != req.size()) return false;
    reply.assign(kFaceExtractDataReplySize, 0);
    putLe32(reply.data() + 0, 0);
    putLe32(reply.data() + 4, static_cast<uint32_t>(kFaceFeatureLength));
    // The lowest bit is forced on because xorshift never leaves 0, which would make every feature
    // byte 0.
    uint32_t x = fnv1a(req.data() + kFaceExtractRequestSize, len) | 1u;  // xorshift32 seed
    for (size_t i = 0; i < kFaceFeatureLength; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        reply[8 + i] = static_cast<uint8_t>(x);
    }
    return true;
}

}  // namespace devsim
