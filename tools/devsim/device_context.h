// What the services of one Device share while it runs: the configuration and the loaded
// streams (read-only after start), the stream key, the switchable state (faults, alarm, image
// parameters) and the stop event. Owned by the Device; outlives every service thread.
#pragma once

#include <atomic>
#include <mutex>

#include "devsim/device_config.h"
#include "devsim/faults.h"
#include "devsim/media/stream_media.h"
#include "devsim/net/socket.h"
#include "devsim/stream_key.h"

namespace devsim {

class ImageParamStore {
  public:
    explicit ImageParamStore(const ImageParams& defaults)
        : defaults_(defaults), current_(defaults) {}
    ImageParams get() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return current_;
    }
    void set(const ImageParams& p) {
        std::lock_guard<std::mutex> lock(mutex_);
        current_ = p;
    }
    void restoreDefaults() { set(defaults_); }

  private:
    const ImageParams defaults_;
    mutable std::mutex mutex_;  // guards current_
    ImageParams current_;
};

struct DeviceContext {
    explicit DeviceContext(const DeviceConfig& c)
        : config(c), faults(c.faults), alarm(c.alarm), image(c.imageDefaults) {}

    const DeviceConfig config;
    StreamTable streams;      // set before the services start
    StreamKey key;            // empty key: streams are not scrambled and carry no "k="
    std::string digestNonce;  // of the RTSP Digest challenges
    FaultState faults;
    std::atomic<bool> alarm;
    ImageParamStore image;
    net::StopEvent stop;
};

}  // namespace devsim
