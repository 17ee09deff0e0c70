// trelvik pictures HOST:PORT --from T --to T [--channel N] [--type N] [--save DIR]: lists the
// pictures the device holds in a time range and optionally downloads them, with a progress
// line; the files are named so that they sort (picture_0000.jpg, ...). The query fields follow the
// simulator's convention: channel + 1 (0: all), type (0: all), start and end time.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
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

// Size of the result buffer and also the limit given to the search.
constexpr int32_t kMostPictures = 10000;
constexpr int32_t kPicturesPerDownload = 25;  // one progress step

}  // namespace

int RunPictures(const Arguments& args) {
    Endpoint endpoint;
    uint32_t from = 0;
    uint32_t to = 0;
    if (args.positional.size() != 1 || !ParseEndpoint(args.positional[0], &endpoint))
        return UsageOf("pictures");
    if (!TimeOption(args, "--from", true, &from) || !TimeOption(args, "--to", true, &to))
        return kExitUsage;
    DeviceLoginInfo login = MakeLogin(endpoint, args, kDefaultCommandPort);
    PictureQuery query;
    std::memset(&query, 0, sizeof query);
    query.fields[0] = static_cast<int32_t>(args.getNumber("--channel", -1) + 1);
    query.fields[1] = static_cast<int32_t>(args.getNumber("--type", 0));
    query.fields[2] = static_cast<int32_t>(from);
    query.fields[3] = static_cast<int32_t>(to);
    std::vector<PictureRecord> records(kMostPictures);
    int32_t count = 0;
    if (NET_SearchPicture(&login, &query, records.data(), kMostPictures, &count, 0) != 1) {
        std::fprintf(stderr, "trelvik: no picture search on %s:%d\n", endpoint.host.c_str(),
                     login.port);
        return kExitNoConnection;
    }
    records.resize(static_cast<size_t>(count));
    std::printf("%-5s %-7s %-4s %-19s %10s\n", "#", "channel", "type", "time", "bytes");
    for (size_t i = 0; i < records.size(); ++i) {
        const PictureRecord& r = records[i];
        std::printf("%-5zu %-7d %-4d %-19s %10u\n", i, r.field2 - 1, r.field5,
                    FormatLocalTime(static_cast<uint32_t>(r.field8)).c_str(), r.size);
    }
    std::printf("%d pictures\n", count);
    if (!args.has("--save") || records.empty()) return kExitOk;

    const std::string dir = args.get("--save");
    std::error_code error;
    std::filesystem::create_directories(dir, error);  // the library writes only into folders
    if (error) {
        std::fprintf(stderr, "trelvik: cannot make %s: %s\n", dir.c_str(), error.message().c_str());
        return kExitUsage;
    }
    std::vector<std::string> names;
    for (size_t i = 0; i < records.size(); ++i)
        names.push_back(dir + "/" + NumberedName("picture_", i, records.size(), ".jpg"));
    int written = 0;
    const bool terminal = isatty(fileno(stderr)) == 1;
    for (size_t first = 0; first < records.size(); first += kPicturesPerDownload) {
        const size_t n =
            std::min(records.size() - first, static_cast<size_t>(kPicturesPerDownload));
        std::vector<const char*> paths;
        for (size_t i = first; i < first + n; ++i) paths.push_back(names[i].c_str());
        written +=
            NET_SavePictureFile(&login, &records[first], static_cast<int32_t>(n), paths.data());
        // Redrawn in place on a terminal, a line per step elsewhere.
        std::fprintf(stderr, "%ssaved %d of %zu pictures to %s%s", terminal ? "\r" : "", written,
                     records.size(), dir.c_str(), terminal ? "" : "\n");
    }
    if (terminal) std::fprintf(stderr, "\n");
    if (written != static_cast<int>(records.size())) {
        std::fprintf(stderr, "trelvik: %zu pictures were not saved\n",
                     records.size() - static_cast<size_t>(written));
        return kExitRequestFailed;
    }
    return kExitOk;
}

}  // namespace cli
