// What all connections of one CommandService share: the configuration, the loaded clips, the
// catalogue and pictures (immutable), the face store (its own mutex), the fault settings (a
// mutex) and the flags and counters that tests switch or read (atomics). Owned by the service;
// it outlives every connection thread, which the service joins first.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "catalogue.h"
#include "clip_media.h"
#include "command_service.h"
#include "face_store.h"
#include "picture_set.h"

namespace devsim {

class ServiceState {
  public:
    explicit ServiceState(const CommandServiceConfig& config);

    // Device time of a UTC time: the device keeps its records in its own zone.
    uint32_t deviceTime(uint32_t utc) const;

    CommandFaults faults() const;
    void setFaults(const CommandFaults& faults);

    const CommandServiceConfig config;
    std::vector<ClipMedia> clips;
    std::string loadError;
    std::unique_ptr<Catalogue> catalogue;
    std::unique_ptr<PictureSet> pictures;
    std::unique_ptr<FaceStore> faces;

    std::atomic<bool> stopping{false};
    std::atomic<bool> talkBusy{false};
    std::atomic<uint32_t> talkGeneration{0};  // endTalks() counts up; running talks end
    std::atomic<uint32_t> activeTalks{0};
    std::atomic<uint32_t> activeConnections{0};

  private:
    mutable std::mutex faultMutex_;  // guards faults_
    CommandFaults faults_;
};

}  // namespace devsim
