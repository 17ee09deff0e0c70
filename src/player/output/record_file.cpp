/*
 * Remuxes the frames of a download into a container file. Until the first key frame, input() only
 * gathers what the tracks need: the stream description, an ADTS header and the parameter sets.
 * That key frame opens the writer, and later audio and video go straight to it. A failed open or
 * video write sets failed_, after which input() refuses everything; close() completes the file
 * once.
 */
#include "player/output/record_file.h"

#include <cctype>
#include <cstdio>

#include "player/limits.h"

namespace mirelo {
namespace {

bool endsWithTs(const std::string& path) {
    // Without this check the subtraction below would wrap around and substr would throw.
    if (path.size() < 3) return false;
    std::string tail = path.substr(path.size() - 3);
    for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return tail == ".ts";
}

}  // namespace

std::unique_ptr<RecordFile> RecordFile::open(const std::string& path, const OrvStreamInfo& info) {
    if (path.empty()) return nullptr;
    // Mode "wb" also empties an existing file, so a recording that never meets a key frame leaves
    // an empty one.
    std::FILE* probe = std::fopen(path.c_str(), "wb");  // the path must be writable now
    if (probe == nullptr) return nullptr;
    std::fclose(probe);
    auto file = std::make_unique<RecordFile>();
    file->path_ = path;
    file->container_ = endsWithTs(path) ? Container::Ts : Container::Mp4;
    file->description_ = info;
    return file;
}

int32_t RecordFile::input(const uint8_t* data, int32_t length, const OrvStreamInfo& info) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_ || failed_) return ORV_ERR_FAILED;
    if (length == 0) return ORV_OK;  // the end of a download: nothing to write
    if (info.kind == ORV_KIND_STREAM_START) {
        // The tracks are fixed once the writer is open, so a later start no longer changes the
        // description.
        if (!writer_) description_ = info;
        return ORV_OK;
    }
    const size_t size = static_cast<size_t>(length);
    if (info.kind == ORV_KIND_AUDIO) {
        // A code of 0 in the frame means the codec of the stream description.
        const int code = info.audioCodec != 0 ? info.audioCodec : description_.audioCodec;
        AdtsInfo adts;
        // Only the first header that parses is kept. It reaches the audio track only if it comes
        // before the key frame that opens the writer.
        if (adtsHeader_.empty() && isAacCode(code) && parseAdts(data, size, adts)) {
            adtsHeader_.assign(data, data + adts.headerSize);
        }
        // Audio before the first key frame is dropped, as is audio of a codec other than the
        // track's.
        if (writer_ && code == description_.audioCodec) writer_->writeAudio(data, size);
        return ORV_OK;
    }
    if (info.kind != ORV_KIND_VIDEO) return ORV_OK;
    const int code = info.videoCodec != 0 ? info.videoCodec : description_.videoCodec;
    const VideoCodec codec = videoCodecFromCode(code);
    if (codec == VideoCodec::None) return ORV_OK;
    if (info.frameRate > 0) description_.frameRate = info.frameRate;
    const bool key = isKeyFrame(codec, data, size);
    if (!writer_) {
        std::vector<uint8_t> sets = parameterSets(codec, data, size);
        if (!sets.empty()) lastSets_ = std::move(sets);  // they may come in frames of their own
        if (!key) return ORV_OK;                         // a file starts with a key frame
        VideoTrack video;
        video.codec = codec;
        video.frameRate = description_.frameRate > 0 ? description_.frameRate : kDefaultFrameRate;
        video.parameterSets = lastSets_;
        // The sets are put before the frame so that the size is found even when they came in
        // frames of their own. The described size is used where probing finds none.
        std::vector<uint8_t> probe = lastSets_;
        appendWithStartCode(probe, data, size);
        PictureSize probed = probePictureSize(codec, probe.data(), probe.size());
        video.width = probed.width > 0 ? probed.width : description_.width;
        video.height = probed.height > 0 ? probed.height : description_.height;
        AudioTrack audio;
        audio.code = description_.audioCodec;
        audio.adtsHeader = adtsHeader_;
        // Later frames with videoCodec 0 then resolve to the codec the track was opened with.
        description_.videoCodec = static_cast<uint16_t>(code);
        writer_ = MediaWriter::open(path_, container_, video, audio);
        if (!writer_) {
            failed_ = true;
            return ORV_ERR_FAILED;
        }
    }
    // Times of the frames when they carry them; otherwise one frame interval after the last.
    const int rate = description_.frameRate > 0 ? description_.frameRate : kDefaultFrameRate;
    if (firstTime_ < 0) firstTime_ = info.timeMs;
    int64_t pts = 0;
    if (info.timeMs != 0) {
        // Milliseconds to 90 kHz ticks: with a first time of 1000, a frame at 1040 gets 40 * 90 =
        // 3600. An untimed frame at 25 frames a second also moves on by 90000 / 25 = 3600.
        pts = (static_cast<int64_t>(info.timeMs) - firstTime_) * 90;
    } else if (frames_ > 0) {
        pts = lastPts_ + 90000 / rate;
    }
    lastPts_ = pts;
    ++frames_;
    if (!writer_->writeVideo(data, size, pts, key)) {
        failed_ = true;
        return ORV_ERR_FAILED;
    }
    return ORV_OK;
}

int32_t RecordFile::close() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return ORV_ERR_FAILED;
    closed_ = true;
    if (!writer_) return ORV_ERR_FAILED;  // no key frame came: nothing playable was written
    // finish() stands first so that the writer is completed even after a failed frame.
    bool ok = writer_->finish() && !failed_;
    writer_.reset();
    return ok ? ORV_OK : ORV_ERR_FAILED;
}

}  // namespace mirelo
