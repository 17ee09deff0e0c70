// RecordFile: a download written to a file by remuxing (Orv_OpenStreamRecord): MP4, or MPEG-TS
// when the path ends in .ts. Video starts at the first key frame and is never re-encoded. The
// caller's thread feeds it; the library's table keeps it. One mutex serialises the calls.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "mirelo/mirelo.h"
#include "player/output/media_writer.h"

namespace mirelo {

class RecordFile {
  public:
    RecordFile() = default;  // made by the factory below
    // Null when the file cannot be created.
    static std::unique_ptr<RecordFile> open(const std::string& path, const OrvStreamInfo& info);
    int32_t input(const uint8_t* data, int32_t length, const OrvStreamInfo& info);
    // Complete and playable when it returns ORV_OK.
    int32_t close();

  private:
    std::mutex mutex_;  // guards everything below
    std::string path_;
    Container container_ = Container::Mp4;
    OrvStreamInfo description_{};
    std::vector<uint8_t> adtsHeader_;
    std::vector<uint8_t> lastSets_;  // the last parameter sets before the first key frame
    std::unique_ptr<MediaWriter> writer_;
    bool failed_ = false;
    bool closed_ = false;
    int64_t frames_ = 0;
    int64_t firstTime_ = -1;  // time of the first frame written, ms
    int64_t lastPts_ = 0;
};

}  // namespace mirelo
