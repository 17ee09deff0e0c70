/*
 * Runs the simulated device's life cycle: start() checks the configuration, builds the shared
 * context, then brings up RTSP, HTTP and, if built in and enabled, the command port. Connection
 * handlers work on the context by reference, so stop() shuts the services down but leaves the
 * context in place. The getters and setters use the context once it exists and config_ before
 * that.
 */
#include "devsim/device.h"

#include <random>

#include "devsim/device_context.h"
#include "devsim/http/http_connection.h"
#include "devsim/rtsp/rtsp_connection.h"
#include "devsim/tcp_service.h"

namespace devsim {

constexpr std::size_t kMaxStreamKeyLength = 31;  // a receiver ignores a key of 32 bytes or more

Device::Device(DeviceConfig config) : config_(std::move(config)) {}

Device::~Device() { stop(); }

bool Device::start(std::string* error) {
    if (started_) return true;
    // Every failure goes through here. Before started_ is set, stop() returns at once, so a
    // rejected configuration never reaches the context_ that does not exist yet; after that, it
    // takes down whatever is already running.
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        stop();
        return false;
    };
    if (config_.keyEncryptionKey.size() != 8)
        return fail("key-encryption key must be 8 characters");
    if (config_.streamKeyEnabled &&
        (config_.streamKeyLength == 0 || config_.streamKeyLength > kMaxStreamKeyLength)) {
        return fail("stream key length must be 1 to 31");
    }
    if (config_.maxRtpPayload < 64 || config_.maxRtpPayload > 65000) {
        return fail("maxRtpPayload out of range");
    }
    for (const StreamConfig& s : config_.streams) {
        if (s.fps <= 0 || s.fps > 240) return fail("stream frame rate out of range");
    }
    // The context copies config_, including faults, alarm and image defaults set so far. Streams,
    // nonce and key must be filled in before a service starts, since connections read them without
    // a lock.
    context_ = std::make_unique<DeviceContext>(config_);
    context_->streams = loadStreams(config_.streams, config_.mediaDir, &warnings_);
    std::mt19937 rng(std::random_device{}());
    context_->digestNonce = rtsp::makeNonce(rng);
    if (config_.streamKeyEnabled) {
        context_->key = makeStreamKey(config_.streamKeyLength, config_.streamKey,
                                      config_.keyEncryptionKey, rng);
    }
    DeviceContext& ctx = *context_;
    rtsp_ =
        std::make_unique<TcpService>(ctx.stop, [&ctx](net::UniqueFd fd, const sockaddr_in& peer) {
            rtsp::RtspConnection(ctx, std::move(fd), peer).run();
        });
    http_ = std::make_unique<TcpService>(ctx.stop, [&ctx](net::UniqueFd fd, const sockaddr_in&) {
        http::serveHttpConnection(ctx, std::move(fd));
    });
    // Set before the first bind, not after the last: if HTTP cannot bind, fail() calls stop(),
    // which would otherwise return early and leave the RTSP service running.
    started_ = true;
    std::string why;
    if (!rtsp_->start(config_.bindHost, config_.rtspPort, config_.faults.rtsp.refuse, &why)) {
        return fail("RTSP: " + why);
    }
    if (!http_->start(config_.bindHost, config_.httpPort, config_.faults.http.refuse, &why)) {
        return fail("HTTP: " + why);
    }
    rtspPort_ = rtsp_->port();
    httpPort_ = http_->port();
#ifdef DEVSIM_HAVE_COMMAND
    if (config_.enableCommandPort) {
        // Works on a copy, so the mediaDir fallback does not show up in config().
        CommandServiceConfig cc = config_.command;
        if (cc.clipDir.empty()) cc.clipDir = config_.mediaDir;
        command_ = std::make_unique<CommandService>(cc);
        const int port = command_->start(config_.bindHost, config_.commandPort);
        // A failed bind here fails the whole start and also stops RTSP and HTTP, whereas clips
        // that do not load only add a warning.
        if (port < 0) return fail("command port: cannot bind");
        commandPort_ = static_cast<uint16_t>(port);
        if (!command_->loadError().empty()) warnings_.push_back(command_->loadError());
    }
#endif
    return true;
}

void Device::stop() {
    if (!started_) return;
    started_ = false;
    // The shared stop event is raised before any service is stopped, so RTSP and HTTP connections
    // can already see it while the command port shuts down.
    context_->stop.set();
#ifdef DEVSIM_HAVE_COMMAND
    if (command_) command_->stop();
    command_.reset();
#endif
    if (rtsp_) rtsp_->stop();
    if (http_) http_->stop();
    rtsp_.reset();
    http_.reset();
}

// The port is the one read back after binding, so before a successful start the URL carries port
// 0.
std::string Device::rtspUrl(int selector) const {
    return "rtsp://" + config_.bindHost + ":" + std::to_string(rtspPort_) + "/" +
           std::to_string(selector);
}

std::vector<int> Device::streamSelectors() const {
    std::vector<int> out;
    if (context_) {
        for (const auto& [sel, media] : context_->streams) out.push_back(sel);
    }
    return out;
}

std::vector<uint8_t> Device::streamKey() const {
    return context_ ? context_->key.key : std::vector<uint8_t>{};
}

std::string Device::streamKeyValue() const { return context_ ? context_->key.encoded : ""; }

// Before start() the faults go into config_, from where the context and the listeners pick them
// up. Afterwards the refuse modes must also be handed to each TcpService, as storing them in the
// context does not reach the listeners. The command port's faults are separate and stay unchanged.
void Device::setFaults(const Faults& faults) {
    if (!context_) {
        config_.faults = faults;
        return;
    }
    context_->faults.set(faults);
    if (rtsp_) rtsp_->setRefuse(faults.rtsp.refuse);
    if (http_) http_->setRefuse(faults.http.refuse);
}

Faults Device::faults() const { return context_ ? context_->faults.get() : config_.faults; }

void Device::setAlarm(bool on) {
    if (context_) {
        context_->alarm.store(on);
    } else {
        config_.alarm = on;
    }
}

bool Device::alarm() const { return context_ ? context_->alarm.load() : config_.alarm; }

ImageParams Device::imageParams() const {
    return context_ ? context_->image.get() : config_.imageDefaults;
}

}  // namespace devsim
