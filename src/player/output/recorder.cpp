#include "player/output/recorder.h"

#include "mirelo/mirelo.h"
#include "player/limits.h"

namespace mirelo {

std::unique_ptr<Recorder> Recorder::create(const std::string& path, int type, int frameRate,
                                           int audioCode) {
    if (path.empty() || type < ORV_RECORD_MP4 || type > ORV_RECORD_ES) return nullptr;
    auto recorder = std::make_unique<Recorder>();
    recorder->path_ = path;
    recorder->type_ = type;
    recorder->frameRate_ = frameRate > 0 && frameRate <= 240 ? frameRate : kDefaultFrameRate;
    recorder->audioCode_ = audioCode;
    // The file is created now so that a path that cannot be written fails the start.
    recorder->raw_.reset(std::fopen(path.c_str(), "wb"));
    if (!recorder->raw_) return nullptr;
    if (type != ORV_RECORD_ES) recorder->raw_.reset();  // libavformat opens it again
    return recorder;
}

Recorder::~Recorder() { stop(); }

void Recorder::setAdtsHeader(const uint8_t* data, size_t size) {
    adtsHeader_.assign(data, data + std::min<size_t>(size, 9));
}

Recorder::Result Recorder::writeVideo(VideoCodec codec, const uint8_t* data, size_t size, int width,
                                      int height) {
    if (failed_) return Result::Failed;
    const bool key = isKeyFrame(codec, data, size);
    Result result = Result::Written;
    if (!started_) {
        std::vector<uint8_t> sets = parameterSets(codec, data, size);
        if (!sets.empty()) lastSets_ = std::move(sets);
        if (!key) return Result::Waiting;
        if (type_ != ORV_RECORD_ES) {
            VideoTrack video;
            video.codec = codec;
            video.frameRate = frameRate_;
            video.parameterSets = lastSets_;
            std::vector<uint8_t> probe = lastSets_;
            appendWithStartCode(probe, data, size);
            PictureSize probed = probePictureSize(codec, probe.data(), probe.size());
            video.width = probed.width > 0 ? probed.width : width;
            video.height = probed.height > 0 ? probed.height : height;
            AudioTrack audio;
            audio.code = audioCode_;
            audio.adtsHeader = adtsHeader_;
            writer_ = MediaWriter::open(
                path_, type_ == ORV_RECORD_MP4 ? Container::FragmentedMp4 : Container::Ts, video,
                audio);
            if (!writer_) {
                failed_ = true;
                return Result::Failed;
            }
        }
        started_ = true;
        result = Result::Started;
    }
    bool ok;
    if (type_ == ORV_RECORD_ES) {
        std::vector<uint8_t> unit;
        appendWithStartCode(unit, data, size);
        ok = std::fwrite(unit.data(), 1, unit.size(), raw_.get()) == unit.size() &&
             std::fflush(raw_.get()) == 0;
    } else {
        ok = writer_->writeVideo(data, size, frames_ * 90000 / frameRate_, key);
    }
    ++frames_;
    if (!ok) {
        failed_ = true;
        return Result::Failed;
    }
    return result;
}

void Recorder::writeAudio(int code, const uint8_t* data, size_t size) {
    if (!started_ || failed_ || !writer_ || code != audioCode_) return;
    writer_->writeAudio(data, size);
}

bool Recorder::stop() {
    bool ok = !failed_;
    if (writer_) {
        if (!writer_->finish()) ok = false;
        writer_.reset();
    }
    if (raw_) {
        if (std::fclose(raw_.release()) != 0) ok = false;
    }
    return ok;
}

}  // namespace mirelo
