#include "session/message_order.h"

#include "platform/debug_output.h"

namespace rtsp_access {

void MessageOrder::Post(int32_t code, intptr_t parameter) {
    Dispatch(code, parameter, Payload::kNone);
}

void MessageOrder::PostText(int32_t code, const char* text) {
    if (text == nullptr) return Dispatch(code, 0, Payload::kNone);
    Dispatch(code, reinterpret_cast<intptr_t>(text), Payload::kText);
}

void MessageOrder::PostValue(int32_t code, const int32_t* value) {
    if (value == nullptr) return Dispatch(code, 0, Payload::kNone);
    Dispatch(code, reinterpret_cast<intptr_t>(value), Payload::kValue);
}

bool MessageOrder::Idle() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return !delivering_ && queue_.empty();
}

void MessageOrder::Dispatch(int32_t code, intptr_t parameter, Payload payload) {
    bool nested = false;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (delivering_ && deliverer_ != std::this_thread::get_id()) {
            if (queue_.size() >= kMessageQueueLimit) {
                if (!droppedReported_)
                    PILVO_LOG(platform::LogLevel::kError, "MessageOrder",
                              "message 0x%x dropped: %zu messages wait for a host callback\n", code,
                              queue_.size());
                droppedReported_ = true;
                return;
            }
            Message message;
            message.code = code;
            message.payload = payload;
            if (payload == Payload::kText)
                message.text = reinterpret_cast<const char*>(parameter);
            else if (payload == Payload::kValue)
                message.value = *reinterpret_cast<const int32_t*>(parameter);
            else
                message.parameter = parameter;
            queue_.push_back(std::move(message));
            return;
        }
        nested = delivering_;
        if (!nested) {
            delivering_ = true;
            deliverer_ = std::this_thread::get_id();
        }
    }
    deliver_(code, parameter);
    // The host called back into the handle from inside a delivery: delivered at once, inside
    // it; the outer delivery goes on with the queue.
    if (nested) return;
    std::unique_lock<std::mutex> lock(mutex_);
    while (!queue_.empty()) {
        Message message = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        intptr_t value = message.parameter;
        if (message.payload == Payload::kText)
            value = reinterpret_cast<intptr_t>(message.text.c_str());
        else if (message.payload == Payload::kValue)
            value = reinterpret_cast<intptr_t>(&message.value);
        deliver_(message.code, value);
        lock.lock();
    }
    delivering_ = false;
    deliverer_ = std::thread::id();
    droppedReported_ = false;
}

}  // namespace rtsp_access
