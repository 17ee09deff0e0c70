// The live handle's client of each connection attempt: OrvRtspClient behind the LiveClient
// interface.
#include <memory>

#include "live/live_client.h"
#include "live/orv_rtsp_client.h"

namespace rtsp_access {
namespace {

// Forwards each call to the one client it owns and gathers that client's separate media getters
// into one LiveMediaInfo. It adds no locking or state, so the client's rules on threads and
// calling order apply unchanged.
class OrvLiveClient : public LiveClient {
  public:
    // The client must not be null: the methods and the destructor use it unchecked.
    explicit OrvLiveClient(std::unique_ptr<OrvRtspClient> client) : client_(std::move(client)) {}
    ~OrvLiveClient() override { client_->Close(); }

    int Configure(const LiveClientConfig& config) override {
        // These three are not parameters of the client's Configure, and they have to be in place
        // before Start.
        client_->SetFailureCallback(config.failureCallback);
        client_->SetTlsFingerprint(config.tlsFingerprint);
        client_->SetFrameWriter(config.frameWriter);
        return client_->Configure(config.user, config.password, config.transport, config.owner,
                                  config.frameCallback, config.statusCallback);
    }
    int Start() override { return client_->Start(); }
    int Stop() override { return client_->Stop(); }
    LiveMediaInfo GetMediaInfo() override {
        LiveMediaInfo info;
        client_->GetMediaInformation(&info.videoCodec, &info.audioCodec, &info.value3, &info.value4,
                                     &info.value1, &info.value2);
        // Reads what GetMediaInformation has just collected, so it has to come second.
        client_->GetSdpPictureSize(&info.spsWidth, &info.spsHeight);
        return info;
    }

  private:
    std::unique_ptr<OrvRtspClient> client_;
};

}  // namespace

std::unique_ptr<LiveClient> CreateOrvRtspClient(const std::string& url, rtsp::LoopPool& pool) {
    std::unique_ptr<OrvRtspClient> client = OrvRtspClient::Create(url, pool);
    if (!client) return nullptr;
    return std::make_unique<OrvLiveClient>(std::move(client));
}

std::unique_ptr<LiveClient> CreateOrvRtspClient(const std::string& url) {
    return CreateOrvRtspClient(url, rtsp::EventLoops());
}

}  // namespace rtsp_access
