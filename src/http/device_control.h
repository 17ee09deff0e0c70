// DeviceControl: the HTTP control requests that a live handle makes of its device: setting the
// image parameters and reading them back, reading the encoder's frame rate and picture size, and
// polling the alarm status.
//
// Ownership and threads: the live handle owns one DeviceControl for its whole life. The image
// and alarm requests share one control socket (controlMutex_), connected at the start of each
// request and closed at its end, so SetImageParams on a host thread and QueryAlarmStatus on the
// live worker may overlap safely (one waits for the other). QueryEncoding uses a socket of its
// own. Abort, from any thread, makes a running request end at once and every later image or
// alarm request fail; the handle's stop calls it before joining its worker. The encoder values
// are atomics; the image parameter table has its own mutex. Nothing is logged (the requests
// carry credentials).
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "http/cgi_client.h"
#include "http/control_requests.h"
#include "http/http_answer.h"
#include "http/login_text.h"
#include "net/socket_object.h"

namespace http {

constexpr int32_t kDefaultFrameRate = 25;     // frame rate when the encoder query fails
constexpr size_t kControlAnswerCap = 20000;   // answer bytes kept by image and alarm requests
constexpr int32_t kControlIdleWaitMs = 3000;  // silence that ends their receive loops
constexpr uint32_t kControlSleepMs = 10;      // pause between alarm receives
// Connect time-out of the control socket: the wait-time setting (seconds) times this. A setting
// of 0 or less would mean an endless blocking connect, so it falls back to the default below.
constexpr int64_t kMsPerWaitTimeUnit = 1000;
constexpr uint32_t kDefaultControlConnectMs = 5000;

class DeviceControl {
  public:
    explicit DeviceControl(const DeviceLoginInfo& login);
    DeviceControl(const DeviceControl&) = delete;
    DeviceControl& operator=(const DeviceControl&) = delete;

    // 0 when the answer's status line has the code 200, -1 otherwise (also when the connect
    // fails). Like the alarm query, the whole exchange is bounded by the control connect time-out
    // plus kHttpExchangeGraceMs, and its reading ends early once a Content-Length answer is whole.
    int32_t SetImageParams(int32_t brightness, int32_t contrast, int32_t saturation,
                           int32_t sharpness, int32_t restoreDefaults);
    // For "brightness", "contrast", "saturation", "sharpness": the first non-blank character of
    // the table's value goes to the output byte; an empty value (or a null output) leaves it.
    void GetImageParams(char* brightness, char* contrast, char* saturation, char* sharpness);
    // Stores a value of the image parameter table (nothing fills it from the device).
    void SetImageParamText(const std::string& name, std::string value);

    // Reads frame rate and picture size of the channel's main (subStream 0) or sub stream. Never
    // fails: without an answer the frame rate becomes 25 and the size stays.
    void QueryEncoding(int32_t channel, int32_t subStream);
    int32_t frameRate() const { return frameRate_.load(); }
    int32_t width() const { return width_.load(); }
    int32_t height() const { return height_.load(); }

    // The alarm status (2 means alarm); 0 when the device stayed silent or did not finish its
    // answer within the deadline, -1 on failure.
    int32_t QueryAlarmStatus();

    void Abort();

    const LoginText& login() const { return cgi_.login(); }
    // A URL start's target: every request goes to these addresses (IPv6 or IPv4) with hostHeader
    // as its Host line. Only before the first request (the handle's start calls it).
    void AimAt(std::string hostHeader, std::vector<platform::SocketAddress> addresses) {
        cgi_.AimAt(std::move(hostHeader), std::move(addresses));
    }

  private:
    // Connects the control socket unless it is open; 0 or -1. controlMutex_ held.
    int32_t OpenControlSocket(const ExchangeDeadline& deadline);
    uint32_t ControlConnectMs() const;
    // The overall budget of one image or alarm exchange, counted from now.
    ExchangeDeadline ControlDeadline() const;

    CgiClient cgi_;
    std::atomic<bool> aborted_{false};
    std::mutex controlMutex_;  // guards the use of control_ by the image and alarm requests
    rtsp_access::CSocketObject control_;
    bool controlOpen_ = false;  // guarded by controlMutex_
    std::atomic<int32_t> frameRate_{kDefaultFrameRate};
    std::atomic<int32_t> width_{0};
    std::atomic<int32_t> height_{0};
    std::mutex tableMutex_;  // guards imageParams_
    std::map<std::string, std::string> imageParams_;
};

}  // namespace http
