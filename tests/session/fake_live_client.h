// A scripted LiveClient for the live handle's tests: each connection attempt plays the next plan
// of a shared script (report success or failure, then deliver frames) on a thread of its own, as
// the RTSP client's event loop would, and is stopped (joined) when the handle stops it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "live/live_client.h"

namespace trelvik_test {

struct Delivery {
    int kind;         // 0 video, 1 audio
    int payloadType;  // 96 video, 8 A-law ...
    std::vector<uint8_t> bytes;
};

struct ClientPlan {
    bool made = true;                  // the factory makes a client (else it gives none)
    bool startOk = true;               // Start() gives 0
    bool report = true;                // a status report is sent
    int result = 0;                    // its result
    rtsp_access::LiveMediaInfo media;  // what GetMediaInfo answers
    std::vector<Delivery> frames;      // delivered after a success report
    int frameIntervalMs = 2;
    bool lossAfterFrames = false;  // then a failure report (the link was lost)
    bool reportInsideStart = false;  // the report comes from inside Start, before it returns
};

// The script of a test: plans by attempt (the last repeats), and what happened.
class ClientScript {
  public:
    explicit ClientScript(std::vector<ClientPlan> plans) : plans_(std::move(plans)) {}
    ClientPlan PlanFor(int attempt) const {
        return plans_[std::min<size_t>(static_cast<size_t>(attempt), plans_.size() - 1)];
    }
    rtsp_access::LiveClientFactory Factory();

    std::atomic<int> created{0};
    std::atomic<int> stopped{0};
    std::atomic<int> running{0};  // clients whose thread is alive now
    std::mutex mutex;
    std::vector<std::string> urls;       // guarded by mutex
    std::string lastUser, lastPassword;  // guarded by mutex
    int lastTransport = -1;              // guarded by mutex

  private:
    std::vector<ClientPlan> plans_;
};

class FakeLiveClient : public rtsp_access::LiveClient {
  public:
    FakeLiveClient(ClientScript& script, ClientPlan plan)
        : script_(script), plan_(std::move(plan)) {}
    ~FakeLiveClient() override { Stop(); }

    int Configure(const rtsp_access::LiveClientConfig& config) override {
        config_ = config;
        std::lock_guard<std::mutex> g(script_.mutex);
        script_.lastUser = config.user;
        script_.lastPassword = config.password;
        script_.lastTransport = config.transport;
        return 0;
    }
    int Start() override {
        if (!plan_.startOk) return -1;
        if (plan_.reportInsideStart && plan_.report) {
            // The earliest a real client's event loop could report.
            plan_.report = false;
            int result = plan_.result;
            config_.statusCallback(0, &result, config_.owner);
        }
        script_.running++;
        thread_ = std::thread([this] { Play(); });
        return 0;
    }
    int Stop() override {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
            script_.stopped++;
        }
        return 0;
    }
    rtsp_access::LiveMediaInfo GetMediaInfo() override { return plan_.media; }

  private:
    void Play() {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (plan_.report && !stop_) {
            int result = plan_.result;
            config_.statusCallback(0, &result, config_.owner);
        }
        if (plan_.result == 0) {
            for (const Delivery& d : plan_.frames) {
                if (stop_) break;
                config_.frameCallback(d.kind, d.payloadType, d.bytes.data(),
                                      static_cast<int>(d.bytes.size()), nullptr, config_.owner);
                std::this_thread::sleep_for(std::chrono::milliseconds(plan_.frameIntervalMs));
            }
            if (plan_.lossAfterFrames && !stop_) {
                int lost = -1;
                config_.statusCallback(0, &lost, config_.owner);
            }
        }
        script_.running--;
    }

    ClientScript& script_;
    ClientPlan plan_;
    rtsp_access::LiveClientConfig config_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

inline rtsp_access::LiveClientFactory ClientScript::Factory() {
    return [this](const std::string& url) -> std::unique_ptr<rtsp_access::LiveClient> {
        int attempt = created++;
        {
            std::lock_guard<std::mutex> g(mutex);
            urls.push_back(url);
        }
        ClientPlan plan = PlanFor(attempt);
        if (!plan.made) return nullptr;
        return std::make_unique<FakeLiveClient>(*this, std::move(plan));
    };
}

}  // namespace trelvik_test
