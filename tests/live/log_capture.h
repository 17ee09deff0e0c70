// Captures the library's log lines for the duration of a test (all levels), thread-safe.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/debug_output.h"

namespace live_test {

class LogCapture {
  public:
    LogCapture() {
        Instance() = this;
        platform::SetLogSink(&Sink, static_cast<int>(platform::LogLevel::kDebug), nullptr);
    }
    ~LogCapture() {
        platform::SetLogSink(nullptr, static_cast<int>(platform::LogLevel::kError), nullptr);
        Instance() = nullptr;
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_lines;
    }
    void Clear() {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_lines.clear();
    }
    // Lines whose text after the "trelvik [tid level]" or "[Pilvo f:n]" prefix is exactly `text`.
    int Count(const std::string& text) {
        int n = 0;
        for (const std::string& line : Lines()) {
            const std::size_t close = line.find(']');
            if (close != std::string::npos &&
                line.compare(close + 1, std::string::npos, text) == 0) {
                ++n;
            }
        }
        return n;
    }
    // Lines that contain `part` anywhere.
    int CountContaining(const std::string& part) {
        int n = 0;
        for (const std::string& line : Lines()) n += line.find(part) != std::string::npos;
        return n;
    }

  private:
    static LogCapture*& Instance() {
        static LogCapture* instance = nullptr;
        return instance;
    }
    static void Sink(int, const char* line, void*) {
        LogCapture* self = Instance();
        if (self == nullptr) return;
        std::lock_guard<std::mutex> guard(self->m_mutex);
        self->m_lines.emplace_back(line);
    }

    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

}  // namespace live_test
