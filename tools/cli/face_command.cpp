// trelvik faces HOST:PORT list|add|del|search|save ...: the device's face libraries.
//   list                      the libraries and their face counts
//   list LIB                  the faces of library LIB
// LIB is a library number, FACE a face's id text.
//   add LIB --name NAME       a new library (LIB 0: the device picks the id)
//   add LIB FACE PICTURE      a face picture (a JPEG file) into library LIB
//   del LIB [FACE]            a face of library LIB, or the whole library
//   search [--library LIB] [--from T --to T]   recorded face pictures
//   save DIR [--library LIB] [--from T --to T] the same, downloaded into DIR; a capture whose
//                             face or scene is not written whole is named and fails the run
// The record fields follow the simulator's convention (ids and names as it lays them out).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "commands.h"
#include "local_time.h"
#include "login.h"
#include "numbered_name.h"
#include "option_table.h"
#include "trelvik/netsdk.h"

namespace cli {
namespace {

// Carries out the faces actions against one device. RunFaces checks the endpoint, builds the login
// once and hands it with the arguments to the function of the action, whose own operands start at
// positional[2]. Those functions pack numbers and texts at fixed offsets into zeroed byte records,
// call the library and turn its result into an exit code. Search serves both SearchAndShow and
// Save, so the two take the same filters. Save also judges each record by its result flags.
constexpr int32_t kMostLibraries = 256;
// Each of these limits is both the size of a result buffer and the capacity told to the library,
// so the two uses must stay equal.
constexpr int32_t kMostFaces = 10000;
constexpr int32_t kMostCaptures = 10000;
constexpr size_t kMostNamedFailures = 20;  // records a failed save names one by one

int Usage() { return UsageOf("faces"); }

// The library number LIB of an action; false (after a line saying so) when it is not one.
bool LibraryNumber(const std::string& text, uint32_t* id) {
    char* end = nullptr;
    const unsigned long value = std::strtoul(text.c_str(), &end, 10);
    // An empty text needs its own test, since strtoul then stops at the terminator as it does
    // after a good number. A leading minus is refused because strtoul would wrap it to a large
    // value instead of failing. "12x" fails as the parse stops at the x.
    if (text.empty() || text[0] == '-' || *end != '\0' || value > UINT32_MAX) {
        std::fprintf(stderr, "trelvik: LIB is a library number, got '%s'\n", text.c_str());
        return false;
    }
    *id = static_cast<uint32_t>(value);
    return true;
}

// Reads byte by byte, so neither the alignment of p nor the host's byte order matters: 2c 01 00 00
// gives 300. The casts come before the shifts because a high byte of 0x80 or more would otherwise
// reach the sign bit of an int.
uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
void PutLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
// Stops at the first zero byte or after width bytes, so a field filled to its end without a
// terminator is not read past.
std::string Text(const uint8_t* p, size_t width) {
    const char* c = reinterpret_cast<const char*>(p);
    return std::string(c, strnlen(c, width));
}
// Writes no terminator: the field must be zeroed beforehand, and the last byte is left alone to
// end the text. A field of 64 thus takes 63 bytes, and a longer text is cut without a message.
void PutText(uint8_t* p, size_t width, const std::string& text) {
    std::memcpy(p, text.data(), std::min(text.size(), width - 1));
}

// The id lies at offset 0 and the name in the 128 bytes from offset 4. Callers that only point at
// an existing library pass an empty name.
FaceLibRecord Library(uint32_t id, const std::string& name) {
    FaceLibRecord r;
    std::memset(&r, 0, sizeof r);
    PutLe32(r.bytes, id);
    PutText(r.bytes + 4, 128, name);
    return r;
}

// Returns the exit code so that an action can report and leave in one return statement.
int Failed(const char* what) {
    std::fprintf(stderr, "trelvik: %s failed\n", what);
    return kExitRequestFailed;
}

int List(const DeviceLoginInfo& login, const Arguments& args) {
    // A third positional is LIB and switches from listing the libraries to listing the faces of
    // that one.
    if (args.positional.size() > 2) {
        uint32_t id = 0;
        if (!LibraryNumber(args.positional[2], &id)) return kExitUsage;
        const FaceLibRecord library = Library(id, "");
        std::vector<FaceListEntry> faces(kMostFaces);
        int32_t count = 0;
        if (NET_GetFaceListFromLib(&login, &library, faces.data(), kMostFaces, &count) != 1)
            return Failed("listing the faces");
        std::printf("%-24s %-24s %10s\n", "face", "name", "bytes");
        for (int32_t i = 0; i < count; ++i)
            std::printf("%-24s %-24s %10u\n", Text(faces[i].bytes, 64).c_str(),
                        Text(faces[i].bytes + 64, 32).c_str(), Le32(faces[i].bytes + 104));
        std::printf("%d faces\n", count);
        return kExitOk;
    }
    std::vector<FaceLibEntry> entries(kMostLibraries);
    int32_t count = 0;
    if (NET_GetFaceLibList(&login, entries.data(), kMostLibraries, &count) != 1)
        return Failed("listing the libraries");
    std::printf("%-6s %-24s %6s\n", "id", "name", "faces");
    for (int32_t i = 0; i < count; ++i)
        std::printf("%-6u %-24s %6u\n", Le32(entries[i].bytes),
                    Text(entries[i].bytes + 4, 128).c_str(), Le32(entries[i].bytes + 268));
    std::printf("%d libraries\n", count);
    return kExitOk;
}

int Add(const DeviceLoginInfo& login, const Arguments& args) {
    if (args.positional.size() < 3) return Usage();
    uint32_t id = 0;
    if (!LibraryNumber(args.positional[2], &id)) return kExitUsage;
    const FaceLibRecord library = Library(id, args.get("--name"));
    // The number of positionals picks the form: 3 adds a library, 5 adds a face, and 4 (a face
    // without its picture) gets the usage text.
    if (args.positional.size() == 3) {
        return NET_AddFaceLib(&login, &library, 1) == 1 ? kExitOk : Failed("adding the library");
    }
    if (args.positional.size() != 5) return Usage();
    std::ifstream in(args.positional[4], std::ios::binary);
    const std::vector<uint8_t> picture(std::istreambuf_iterator<char>(in), {});
    // A file that cannot be opened yields no bytes, so this one test covers it as well as an empty
    // file.
    if (picture.empty()) {
        std::fprintf(stderr, "trelvik: cannot read %s\n", args.positional[4].c_str());
        return kExitUsage;
    }
    FaceAddRecord2 record;
    std::memset(&record, 0, sizeof record);
    PutLe32(record.bytes, id);
    // The picture itself travels outside the record as a bare pointer, so this field is where the
    // call gets its length.
    PutLe32(record.bytes + 4, static_cast<uint32_t>(picture.size()));
    PutText(record.bytes + 8, 64, args.positional[3]);
    // Without --name the face is named by its id text. The field starts at 72, right behind the 64
    // bytes of the id at 8.
    PutText(record.bytes + 72, 64, args.get("--name", args.positional[3]));
    return NET_AddFacePic2Lib2(&login, &record, picture.data()) == 1 ? kExitOk
                                                                     : Failed("adding the face");
}

int Delete(const DeviceLoginInfo& login, const Arguments& args) {
    if (args.positional.size() < 3) return Usage();
    uint32_t id = 0;
    if (!LibraryNumber(args.positional[2], &id)) return kExitUsage;
    const FaceLibRecord library = Library(id, "");
    // Leaving out FACE deletes the whole library, and nothing asks for confirmation first.
    if (args.positional.size() == 3)
        return NET_DelFaceLib(&login, &library, 1) == 1 ? kExitOk : Failed("deleting the library");
    FaceId face;
    std::memset(&face, 0, sizeof face);
    PutText(face.bytes, 64, args.positional[3]);
    return NET_DelFacePicFromLib(&login, &face, &library) == 1 ? kExitOk
                                                               : Failed("deleting the face");
}

// Searches recorded face pictures; false (after a message) when the search failed.
bool Search(const DeviceLoginInfo& login, const Arguments& args,
            std::vector<FacePicRecord>* records) {
    FaceSearchQuery query;
    std::memset(&query, 0, sizeof query);
    PutLe32(query.bytes, static_cast<uint32_t>(args.getNumber("--library", 0)));
    uint32_t from = 0, to = 0;
    const bool range = args.has("--from") || args.has("--to");
    // Giving either bound sends both options through TimeOption; with neither, both times stay 0
    // in the query.
    if (range && (!TimeOption(args, "--from", true, &from) || !TimeOption(args, "--to", true, &to)))
        return false;
    PutLe32(query.bytes + 4, static_cast<uint32_t>(from));
    PutLe32(query.bytes + 8, static_cast<uint32_t>(to));
    // The vector is sized to its full capacity first because the library fills it through a plain
    // pointer; it is cut to the number found afterwards, so callers can rely on size().
    records->resize(kMostCaptures);
    int32_t count = 0;
    if (NET_SearchFacePicture(&login, &query, nullptr, records->data(), kMostCaptures, &count, 0) !=
        1) {
        std::fprintf(stderr, "trelvik: no face picture search on %s:%d\n", login.host, login.port);
        return false;
    }
    records->resize(static_cast<size_t>(count));
    return true;
}

int SearchAndShow(const DeviceLoginInfo& login, const Arguments& args) {
    std::vector<FacePicRecord> records;
    if (!Search(login, args, &records)) return kExitNoConnection;
    std::printf("%-5s %-8s %-7s %-19s %-7s %10s\n", "#", "capture", "channel", "time", "library",
                "similarity");
    for (size_t i = 0; i < records.size(); ++i) {
        const uint8_t* r = records[i].bytes;
        // The channel is a 16-bit little-endian field shown one lower than stored: bytes 03 00
        // print as 2. A stored 0 prints as -1, hence the signed format.
        std::printf("%-5zu %-8u %-7d %-19s %-7u %10u\n", i, Le32(r), (r[4] | (r[5] << 8)) - 1,
                    FormatLocalTime(Le32(r + 8)).c_str(), Le32(r + 12), Le32(r + 16));
    }
    std::printf("%zu face pictures\n", records.size());
    return kExitOk;
}

// What is missing of a record NET_SaveFacePictureFileEx did not save whole; empty when it did.
std::string Missing(int32_t result, const std::string& face, const std::string& scene) {
    // The order matters: a failed download is sorted out first, and there the saved face tells a
    // missing scene from a record with nothing. Past it, an unset flag means that a file could not
    // be written. A capture without a scene counts as whole through NET_FACE_NO_PICTURE2.
    if ((result & NET_FACE_DOWNLOAD_FAILED) != 0)
        return (result & NET_FACE_SAVED_PICTURE1) != 0
                   ? "its scene did not arrive (" + face + " was written)"
                   : "its download failed";
    if ((result & NET_FACE_SAVED_PICTURE1) == 0) return face + " could not be written";
    if ((result & (NET_FACE_SAVED_PICTURE2 | NET_FACE_NO_PICTURE2)) == 0)
        return scene + " could not be written";
    return "";
}

int Save(const DeviceLoginInfo& login, const Arguments& args) {
    if (args.positional.size() < 3) return Usage();
    const std::string dir = args.positional[2];
    std::error_code error;
    std::filesystem::create_directories(dir, error);  // the library writes only into folders
    if (error) {
        std::fprintf(stderr, "trelvik: cannot make %s: %s\n", dir.c_str(), error.message().c_str());
        return kExitUsage;
    }
    std::vector<FacePicRecord> records;
    if (!Search(login, args, &records)) return kExitNoConnection;
    std::vector<std::string> faces, scenes;
    for (size_t i = 0; i < records.size(); ++i) {
        faces.push_back(dir + "/" + NumberedName("face_", i, records.size(), ".jpg"));
        scenes.push_back(dir + "/" + NumberedName("scene_", i, records.size(), ".jpg"));
    }
    // The pointers are taken only once both name lists are complete: a growing vector moves its
    // strings and would leave earlier pointers dangling. The lists must stay unchanged until the
    // library call returns.
    std::vector<const char*> facePaths, scenePaths;
    for (size_t i = 0; i < records.size(); ++i) {
        facePaths.push_back(faces[i].c_str());
        scenePaths.push_back(scenes[i].c_str());
    }
    // The file count alone cannot tell a missing scene from a capture that has none.
    std::vector<int32_t> results(records.size(), NET_FACE_DOWNLOAD_FAILED);
    // The results start out as failed downloads, so a record whose entry the call leaves untouched
    // is reported and not taken for saved. With no records the call is skipped and the run
    // succeeds with 0 files.
    const int32_t written = records.empty()
                                ? 0
                                : NET_SaveFacePictureFileEx(
                                      &login, records.data(), static_cast<int32_t>(records.size()),
                                      facePaths.data(), scenePaths.data(), results.data());
    size_t unsaved = 0;
    for (size_t i = 0; i < records.size(); ++i) {
        const std::string missing = Missing(results[i], faces[i], scenes[i]);
        if (missing.empty()) continue;
        // The count goes on past the naming limit: with 25 failures, 20 are named and the line
        // after the loop speaks of 5 more.
        if (++unsaved <= kMostNamedFailures)
            std::fprintf(stderr, "trelvik: face picture %zu not saved: %s\n", i, missing.c_str());
    }
    if (unsaved > kMostNamedFailures)
        std::fprintf(stderr, "trelvik: and %zu more face pictures not saved\n",
                     unsaved - kMostNamedFailures);
    // A single incomplete record fails the run, but the files already written stay in the folder.
    if (unsaved > 0) {
        std::fprintf(stderr,
                     "trelvik: %zu of %zu face pictures were not saved whole (%d files "
                     "written to %s)\n",
                     unsaved, records.size(), written, dir.c_str());
        return kExitRequestFailed;
    }
    std::printf("%d files from %zu face pictures saved to %s\n", written, records.size(),
                dir.c_str());
    return kExitOk;
}

}  // namespace

int RunFaces(const Arguments& args) {
    Endpoint endpoint;
    // The count is tested first, so both positional[0] and the action in positional[1] exist when
    // they are read.
    if (args.positional.size() < 2 || !ParseEndpoint(args.positional[0], &endpoint)) return Usage();
    const DeviceLoginInfo login = MakeLogin(endpoint, args, kDefaultCommandPort);
    const std::string& what = args.positional[1];
    if (what == "list") return List(login, args);
    if (what == "add") return Add(login, args);
    if (what == "del") return Delete(login, args);
    if (what == "search") return SearchAndShow(login, args);
    if (what == "save") return Save(login, args);
    std::fprintf(stderr, "trelvik: faces knows list, add, del, search and save, not '%s'\n",
                 what.c_str());
    return Usage();
}

}  // namespace cli
