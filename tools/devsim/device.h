// devsim::Device: a simulated network video device on loopback. It serves RTSP (live streams
// from clips, with the device's SDP extensions and packet scrambling), the HTTP CGI pages and,
// when built with it, the command port. Tests start one in-process with port 0 for every
// service and read the bound ports back; the binary trelvik-devsim wraps one.
//
// Threads: start() binds every listener before it returns (connects queue from then on) and
// starts one accept thread per service and one thread per connection. stop() (also run by the
// destructor) ends and joins all of them. The setters may be called from any thread while the
// device runs; connections read the new state at their next decision.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "devsim/device_config.h"

#ifdef DEVSIM_HAVE_COMMAND
#include "devsim/command_port/command_service.h"
#endif

namespace devsim {

struct DeviceContext;
class TcpService;

class Device {
  public:
    explicit Device(DeviceConfig config);
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // Loads the clips, makes the stream key, binds and starts the services. False (with the
    // reason in *error) when a port cannot be bound or the configuration is unusable. Clips
    // that cannot be read leave their stream out (warnings()).
    bool start(std::string* error = nullptr);
    void stop();

    uint16_t rtspPort() const { return rtspPort_; }
    uint16_t httpPort() const { return httpPort_; }
    uint16_t commandPort() const { return commandPort_; }  // 0 without command service
    // "rtsp://host:port/<selector>" (no credentials).
    std::string rtspUrl(int selector) const;
    const std::vector<std::string>& warnings() const { return warnings_; }
    // Selectors that have their clips loaded.
    std::vector<int> streamSelectors() const;

    // The stream key packets are scrambled with (empty when switched off) and its "k=" value.
    std::vector<uint8_t> streamKey() const;
    std::string streamKeyValue() const;

    void setFaults(const Faults& faults);
    Faults faults() const;
    void setAlarm(bool on);
    bool alarm() const;
    ImageParams imageParams() const;

    const DeviceConfig& config() const { return config_; }

#ifdef DEVSIM_HAVE_COMMAND
    // The command port service (null before start or when disabled).
    CommandService* commandService() { return command_.get(); }
#endif

  private:
    DeviceConfig config_;
    std::unique_ptr<DeviceContext> context_;
    std::unique_ptr<TcpService> rtsp_;
    std::unique_ptr<TcpService> http_;
#ifdef DEVSIM_HAVE_COMMAND
    std::unique_ptr<CommandService> command_;
#endif
    std::vector<std::string> warnings_;
    uint16_t rtspPort_ = 0;
    uint16_t httpPort_ = 0;
    uint16_t commandPort_ = 0;
    bool started_ = false;
};

}  // namespace devsim
