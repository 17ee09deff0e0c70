#include "http/device_control.h"

#include <optional>

#include "http/cgi_text.h"
#include "platform/settings.h"

namespace http {

DeviceControl::DeviceControl(const DeviceLoginInfo& login) : cgi_(login) {}

uint32_t DeviceControl::ControlConnectMs() const {
    // The product is formed in 64 bits, as a setting of 3000000 gives 3000000000 ms, beyond int32;
    // the return below then cuts it to INT32_MAX.
    const int64_t ms = int64_t{platform::GlobalSettings().waitTime.load()} * kMsPerWaitTimeUnit;
    if (ms <= 0) return kDefaultControlConnectMs;
    return ms > INT32_MAX ? INT32_MAX : static_cast<uint32_t>(ms);
}

ExchangeDeadline DeviceControl::ControlDeadline() const {
    return ExchangeDeadline(ControlConnectMs() + kHttpExchangeGraceMs);
}

int32_t DeviceControl::OpenControlSocket(const ExchangeDeadline& deadline) {
    if (aborted_) return -1;
    if (controlOpen_) return 0;
    // A socket left by an earlier failed connect is closed here, so every request connects anew.
    control_.Close();
    if (!control_.Create("tcp")) return -1;
    if (ConnectToDevice(control_, login(), ControlConnectMs(), deadline, &aborted_) != 0 ||
        aborted_) {
        control_.Close();
        return -1;
    }
    controlOpen_ = true;
    return 0;
}

int32_t DeviceControl::SetImageParams(int32_t brightness, int32_t contrast, int32_t saturation,
                                      int32_t sharpness, int32_t restoreDefaults) {
    std::lock_guard<std::mutex> lock(controlMutex_);
    const ExchangeDeadline deadline = ControlDeadline();
    if (OpenControlSocket(deadline) != 0) return -1;
    const std::string request =
        BuildImageRequest(brightness, contrast, saturation, sharpness, restoreDefaults, login());
    (void)control_.Send(request.data(), static_cast<int32_t>(request.size()));
    const ReceivedAnswer answer = ReceiveAnswer(
        control_, AnswerLimits{kControlAnswerCap, kControlIdleWaitMs}, deadline, &aborted_);
    const int32_t result =
        !answer.expired && StatusIsOk(AsText(answer.bytes.data(), answer.bytes.size())) ? 0 : -1;
    control_.Close();
    controlOpen_ = false;
    return result;
}

void DeviceControl::GetImageParams(char* brightness, char* contrast, char* saturation,
                                   char* sharpness) {
    struct Output {
        const char* name;
        char* out;
    };
    const Output outputs[] = {{"brightness", brightness},
                              {"contrast", contrast},
                              {"saturation", saturation},
                              {"sharpness", sharpness}};
    std::lock_guard<std::mutex> lock(tableMutex_);
    for (const Output& o : outputs) {
        const std::string& value = imageParams_[o.name];  // a missing name is added, empty
        size_t first = value.find_first_not_of(" \t\r\n\v\f");
        // One text character is copied, not a number: a value of " 128" puts '1' into the output.
        if (first != std::string::npos && o.out != nullptr) *o.out = value[first];
    }
}

void DeviceControl::SetImageParamText(const std::string& name, std::string value) {
    std::lock_guard<std::mutex> lock(tableMutex_);
    imageParams_[name] = std::move(value);
}

void DeviceControl::QueryEncoding(int32_t channel, int32_t subStream) {
    const EncodingQuery query = MakeEncodingQuery(channel, subStream);
    std::optional<std::string> body;
    // A 200 without a body is treated like a failed request, as there is nothing to read values
    // from.
    if (cgi_.HttpGet(query.requestLine, &body) != 0 || !body) {
        frameRate_ = kDefaultFrameRate;
        return;
    }
    const EncodingValues values = ReadEncoding(*body, query);
    // The default is not applied here: a body that lacks the frame rate key stores 0.
    frameRate_ = values.frameRate;
    if (values.hasSize) {
        width_ = values.width;
        height_ = values.height;
    }
}

int32_t DeviceControl::QueryAlarmStatus() {
    std::lock_guard<std::mutex> lock(controlMutex_);
    const ExchangeDeadline deadline = ControlDeadline();
    if (OpenControlSocket(deadline) != 0) return -1;
    const std::string request = BuildAlarmRequest(login());
    (void)control_.Send(request.data(), static_cast<int32_t>(request.size()));
    const ReceivedAnswer answer = ReceiveAnswer(
        control_, AnswerLimits{kControlAnswerCap, kControlIdleWaitMs, kControlSleepMs}, deadline,
        &aborted_);
    control_.Close();
    controlOpen_ = false;
    // A device that drips its answer past the deadline counts as one that stayed silent.
    if (answer.expired) return 0;
    return AlarmStatusFromReply(answer.bytes, answer.lastWait);
}

void DeviceControl::Abort() {
    // The flag is set before the shutdown, so a request woken by it already finds the abort
    // recorded. controlMutex_ is not taken, because a running request holds it until its exchange
    // ends and Abort would have to wait that long.
    aborted_ = true;
    control_.Shutdown();
}

}  // namespace http
