// A simulated device started in-process on loopback for one test, with the build's clips.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "devsim/device.h"
#include "support.h"

namespace devsim_test {

inline devsim::DeviceConfig testConfig() {
    devsim::DeviceConfig c;
    c.mediaDir = clipDir();
    c.rtcpIntervalMs = 200;
    c.enableCommandPort = false;
    return c;
}

inline std::unique_ptr<devsim::Device> startDevice(const devsim::DeviceConfig& config) {
    auto d = std::make_unique<devsim::Device>(config);
    std::string error;
    EXPECT_TRUE(d->start(&error)) << error;
    EXPECT_TRUE(d->warnings().empty()) << d->warnings().front();
    return d;
}

}  // namespace devsim_test
