/*
 * Keeps the latest failure text even when no hook is set to receive it.
 */
#include "rtsp/environment.h"

namespace rtsp {

void Environment::reportError(int errorNumber, const std::string& message) {
    resultMessage_ = message;
    ErrorHook hook = errorHook_;
    if (hook) hook(errorNumber, message);
}

}  // namespace rtsp
