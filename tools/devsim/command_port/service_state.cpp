/*
 * Builds the state that connections share and guards the fault settings, which can be replaced
 * while they run. The constructor loads the clips, drops those without video, and only then builds
 * the catalogue from the rest. Catalogue, pictures and faces get the same start and end in device
 * time.
 */
#include "service_state.h"

namespace devsim {

ServiceState::ServiceState(const CommandServiceConfig& cfg) : config(cfg), faults_(cfg.faults) {
    talkBusy.store(cfg.talkBusy);
    clips.resize(cfg.clips.size());
    for (size_t i = 0; i < cfg.clips.size(); ++i) {
        std::string error;
        // A failed clip only adds its text to loadError and the loop goes on, so two failures read
        // "a; b".
        if (!loadClip(cfg.clipDir, cfg.clips[i], clips[i], error)) {
            if (!loadError.empty()) loadError += "; ";
            loadError += error;
        }
    }
    // Only loaded clips make recordings.
    std::vector<ClipMedia> loaded;
    for (ClipMedia& c : clips)
        if (!c.videoUnits.empty()) loaded.push_back(std::move(c));
    clips = std::move(loaded);
    CatalogueSettings s;
    s.start = deviceTime(cfg.catalogueStart);
    s.end = deviceTime(cfg.catalogueEnd);
    s.channels = cfg.channels;
    s.recordingSeconds = cfg.recordingSeconds;
    s.gapSeconds = cfg.gapSeconds;
    s.types = cfg.recordTypes;
    catalogue = std::make_unique<Catalogue>(s, clips);
    pictures = std::make_unique<PictureSet>(cfg, s.start, s.end);
    faces = std::make_unique<FaceStore>(cfg, s.start, s.end);
}

uint32_t ServiceState::deviceTime(uint32_t utc) const {
    // Signed 64-bit arithmetic lets a negative bias move the time forward: a bias of -60 turns
    // 100000 into 103600.
    return static_cast<uint32_t>(static_cast<int64_t>(utc) - int64_t{config.biasMinutes} * 60);
}

CommandFaults ServiceState::faults() const {
    std::lock_guard<std::mutex> lock(faultMutex_);
    return faults_;
}

void ServiceState::setFaults(const CommandFaults& f) {
    std::lock_guard<std::mutex> lock(faultMutex_);
    faults_ = f;
}

}  // namespace devsim
