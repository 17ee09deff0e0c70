// Command-channel benchmark: prints pictures per second and MB/s of a picture download from the
// simulated device on loopback, next to a plain socket copy of the same bytes; small requests per
// second with Nagle's algorithm on (the client as it was) and off (TCP_NODELAY and quick
// acknowledgements, as it is now); and
// the time of listing a library of 10,000 faces.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "command/device_session.h"
#include "command/face_library.h"
#include "command/pictures.h"
#include "command_port/command_service.h"
#include "platform/socket.h"

namespace {

using namespace rtsp_access;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Builds count stand-alone byte blocks that are JPEGs only at their ends: the start marker FF D8
// and the end marker FF D9 frame a plain pattern. bytes must be at least 4, so that the two
// markers stay inside the block and do not overlap.
std::vector<devsim::PictureSpec> Pictures(size_t count, size_t bytes) {
    std::vector<devsim::PictureSpec> pictures(count);
    for (size_t i = 0; i < count; ++i) {
        devsim::PictureSpec& p = pictures[i];
        p.jpeg.resize(bytes);
        // The cast keeps the low eight bits, so picture i = 2 holds (10 * 31 + 2) = 312, stored as
        // 56, at byte 10. Adding i makes neighbouring pictures differ.
        for (size_t j = 0; j < bytes; ++j) p.jpeg[j] = static_cast<uint8_t>(j * 31 + i);
        p.jpeg[0] = 0xFF, p.jpeg[1] = 0xD8, p.jpeg[bytes - 2] = 0xFF, p.jpeg[bytes - 1] = 0xD9;
        p.width = 640, p.height = 360, p.time = 1000 + static_cast<uint32_t>(i);
    }
    return pictures;
}

// Owns a running simulator. Port 0 leaves the choice of a port to the system, so the number that
// start returns is the one to connect to. Declare a Device before the sessions that use it: locals
// are destroyed in reverse order, so the sessions then go first.
struct Device {
    explicit Device(devsim::CommandServiceConfig config) : service(config) {
        port = service.start("127.0.0.1", 0);
    }
    devsim::CommandService service;
    int port = -1;
};

// Fetches the picture records that Download later takes as its work list. capacity is both the
// size of the buffer in records and the limit handed to the search, so the two must stay equal.
std::vector<uint8_t> SearchAll(int port, size_t capacity) {
    std::vector<uint8_t> records(capacity * kPictureRecordSize);
    uint8_t query[kPictureQuerySize] = {};
    // Starts at 0, so a search that stores no count gives an empty list.
    int32_t count = 0;
    DeviceSession session("127.0.0.1", port);
    SearchPictures(session, query, records.data(), static_cast<int32_t>(capacity), &count, 0);
    // Cutting the buffer to the records found matters because Download derives its number of
    // pictures from the size; unused slots would be requested as pictures.
    records.resize(static_cast<size_t>(count) * kPictureRecordSize);
    return records;
}

// Downloads every record into files; pictures per second.
double Download(int port, const std::vector<uint8_t>& records, bool noDelay, int* written) {
    const size_t n = records.size() / kPictureRecordSize;
    std::vector<std::string> names;
    for (size_t i = 0; i < n; ++i)
        names.push_back("/tmp/trelvik_bench_picture_" + std::to_string(i));
    // These pointers refer to the text inside names, so names must be complete first: a later
    // push_back could move the strings and leave the pointers dangling.
    std::vector<const char*> paths;
    for (const std::string& s : names) paths.push_back(s.c_str());
    DeviceSession session("127.0.0.1", port, noDelay);
    const Clock::time_point start = Clock::now();
    *written = SavePictureFiles(session, records.data(), static_cast<int32_t>(n), paths.data());
    // Taken before the files are removed, so the deletions do not count towards the download.
    const double s = Seconds(start);
    for (const std::string& name : names) std::remove(name.c_str());
    return static_cast<double>(n) / s;
}

// The same pictures pushed through one plain loopback connection and written to files: MB/s.
double PlainCopy(size_t count, size_t bytes) {
    // Bind, listen and read back the port in this order, before anything connects. Once the socket
    // listens, the connect below can complete even if the sender thread has not reached its accept
    // yet.
    platform::UniqueSocket listener(platform::OpenStreamSocket(0));
    platform::BindIpv4(listener.get(), platform::ParseIpv4("127.0.0.1"), 0);
    platform::ListenOn(listener.get(), 1);
    std::string host;
    int port = 0;
    platform::LocalIpv4(listener.get(), &host, &port);
    const std::vector<devsim::PictureSpec> pictures = Pictures(count, bytes);
    // The thread uses listener and pictures by reference, so both must outlive it; the join near
    // the end guarantees that.
    std::thread sender([&] {
        platform::UniqueSocket c(platform::AcceptFrom(listener.get(), nullptr, nullptr));
        for (const devsim::PictureSpec& p : pictures) {
            size_t sent = 0;
            // One send may take only part of a picture, so the loop goes on from the first unsent
            // byte.
            while (sent < p.jpeg.size()) {
                const long r =
                    platform::SendBytes(c.get(), p.jpeg.data() + sent, p.jpeg.size() - sent);
                if (r <= 0) return;
                sent += static_cast<size_t>(r);
            }
        }
    });
    platform::UniqueSocket c(platform::OpenStreamSocket(0));
    platform::ConnectIpv4(c.get(), platform::ParseIpv4("127.0.0.1"), static_cast<uint16_t>(port));
    std::vector<uint8_t> buffer(bytes);
    const Clock::time_point start = Clock::now();
    for (size_t i = 0; i < count; ++i) {
        size_t got = 0;
        // A stream socket keeps no picture boundaries. Reading exactly bytes each time splits the
        // stream correctly only because all pictures have the same size.
        while (got < bytes) {
            const long r = platform::ReceiveBytes(c.get(), buffer.data() + got, bytes - got);
            if (r <= 0) break;
            got += static_cast<size_t>(r);
        }
        const std::string name = "/tmp/trelvik_bench_plain_" + std::to_string(i);
        std::FILE* f = std::fopen(name.c_str(), "wb");
        if (f != nullptr) {
            std::fwrite(buffer.data(), 1, got, f);
            std::fclose(f);
        }
        std::remove(name.c_str());
    }
    const double s = Seconds(start);
    sender.join();
    // MB here means 1,000,000 bytes: 200 pictures of 262,144 bytes are 52.4 MB, so 0.5 s gives
    // 104.9 MB/s.
    return static_cast<double>(count * bytes) / s / 1e6;
}

void PictureFigures() {
    constexpr size_t kCount = 200;
    constexpr size_t kBytes = 256 * 1024;
    devsim::CommandServiceConfig config;
    config.pictures = Pictures(kCount, kBytes);
    config.picturesPerMessage = 50;
    Device device(config);
    const std::vector<uint8_t> records = SearchAll(device.port, kCount);
    int written = 0;
    const double perSecond = Download(device.port, records, true, &written);
    // Uses the same decimal megabytes as PlainCopy, so the printed ratio compares like with like:
    // 1000 pictures/s of 256 KiB are 262.1 MB/s.
    const double ours = perSecond * kBytes / 1e6;
    const double plain = PlainCopy(kCount, kBytes);
    std::printf("picture download (%zu x %zu KiB): %.0f pictures/s, %.1f MB/s (%d files)\n", kCount,
                kBytes / 1024, perSecond, ours, written);
    std::printf("plain socket copy of the same bytes: %.1f MB/s; download / plain = %.2f\n", plain,
                ours / plain);
}

// Pictures of 1 KiB keep the transfer itself short, so the waiting between requests shows. Both
// runs use the same device and the same records and differ only in the noDelay argument.
void RequestFigures() {
    constexpr size_t kCount = 100;
    devsim::CommandServiceConfig config;
    config.pictures = Pictures(kCount, 1024);
    config.picturesPerMessage = 50;
    Device device(config);
    const std::vector<uint8_t> records = SearchAll(device.port, kCount);
    int written = 0;
    const double before = Download(device.port, records, false, &written);
    const double after = Download(device.port, records, true, &written);
    std::printf(
        "small picture requests (1 KiB, %zu in one session): Nagle on %.0f requests/s, "
        "TCP_NODELAY and quick acks %.0f requests/s (x%.1f)\n",
        kCount, before, after, after / before);
}

void FaceFigures() {
    constexpr uint32_t kFaces = 10000;
    devsim::CommandServiceConfig config;
    config.faceLibraries = 1;
    config.facesPerLibrary = kFaces;
    config.maxFacesPerLibrary = kFaces;
    config.faceCaptures = 0;
    Device device(config);
    uint8_t library[kFaceLibRecordSize] = {};
    // Only the first four bytes are set, to 1 in little-endian order; the rest of the record stays
    // zero.
    putLe32(library, 1);
    std::vector<uint8_t> entries(kFaces * kFaceListEntrySize);
    int32_t count = 0;
    DeviceSession session("127.0.0.1", device.port);
    const Clock::time_point start = Clock::now();
    // kFaces is the capacity of entries, counted in entries and not in bytes, and must match the
    // allocation above.
    const int32_t ok = ListFaces(session, library, entries.data(), kFaces, &count);
    const double s = Seconds(start);
    std::printf("face listing: %d faces in %.1f ms (result %d), %.0f faces/s\n", count, s * 1000,
                ok, count / s);
}

}  // namespace

// Each part starts its own Device and stops it on return, so no simulator state passes from one
// measurement to the next.
int main() {
    PictureFigures();
    RequestFigures();
    FaceFigures();
    return 0;
}
