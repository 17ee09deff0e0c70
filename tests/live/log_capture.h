// Captures the library's log lines for the duration of a test (all levels), thread-safe.
#pragma once

#include <cstdio>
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
    // Clears the lines and sets the sink anew, which also forgets the repeats seen so far: a
    // line from a place that wrote within the last second is written again.
    void Restart() {
        platform::SetLogSink(&Sink, static_cast<int>(platform::LogLevel::kDebug), nullptr);
        Clear();
    }
    // The lines left out just before the lines whose text is `text`: the sum of N over the
    // "left out N lines like the next one" lines written right before them.
    int LeftOutBefore(const std::string& text) {
        const std::vector<std::string> lines = Lines();
        int n = 0;
        for (std::size_t i = 1; i < lines.size(); ++i) {
            if (TextOf(lines[i]) != text) continue;
            unsigned count = 0;
            if (std::sscanf(TextOf(lines[i - 1]).c_str(), "left out %u lines like the next one",
                            &count) == 1)
                n += static_cast<int>(count);
        }
        return n;
    }
    // Lines whose text after the "trelvik [tid level]" or "[Pilvo f:n]" prefix is exactly `text`.
    int Count(const std::string& text) {
        int n = 0;
        for (const std::string& line : Lines()) n += TextOf(line) == text;
        return n;
    }
    // Lines that contain `part` anywhere.
    int CountContaining(const std::string& part) {
        int n = 0;
        for (const std::string& line : Lines()) n += line.find(part) != std::string::npos;
        return n;
    }

  private:
    // The text after the "trelvik [tid level]" or "[Pilvo f:n]" prefix ("" without one).
    static std::string TextOf(const std::string& line) {
        const std::size_t close = line.find(']');
        return close == std::string::npos ? std::string() : line.substr(close + 1);
    }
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
