#include "platform/debug_output.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace platform {
namespace {

constexpr size_t kLineBytes = 1024;

std::atomic<int> g_level{static_cast<int>(LogLevel::kError)};

// The sink and its user value change together, so they are read and written under one lock;
// the lock also keeps lines from different threads whole on stderr.
std::mutex g_sinkLock;
LogSink g_sink = nullptr;
void* g_sinkUser = nullptr;

unsigned long ThreadId() { return static_cast<unsigned long>(syscall(SYS_gettid)); }

}  // namespace

const char* LevelName(LogLevel level) {
    switch (level) {
        case LogLevel::kError: return "error";
        case LogLevel::kInfo: return "info";
        case LogLevel::kDebug: return "debug";
    }
    return "error";
}

void SetLogSink(LogSink sink, int level, void* user) {
    std::lock_guard<std::mutex> guard(g_sinkLock);
    g_sink = sink;
    g_sinkUser = user;
    g_level.store(level, std::memory_order_relaxed);
}

bool LogEnabled(LogLevel level) {
    return static_cast<int>(level) <= g_level.load(std::memory_order_relaxed);
}

void DebugOutput(LogLevel level, const char* line) {
    if (!LogEnabled(level) || line == nullptr) return;
    std::lock_guard<std::mutex> guard(g_sinkLock);
    if (g_sink != nullptr) {
        g_sink(static_cast<int>(level), line, g_sinkUser);
    } else {
        std::fputs(line, stderr);
    }
}

void LogLine(LogLevel level, const char* format, ...) {
    char line[kLineBytes];
    int used = std::snprintf(line, sizeof line, "trelvik [%lu %s]", ThreadId(), LevelName(level));
    if (used < 0) return;
    size_t at = static_cast<size_t>(used) < sizeof line ? static_cast<size_t>(used) : sizeof line - 1;
    va_list args;
    va_start(args, format);
    std::vsnprintf(line + at, sizeof line - at, format, args);
    va_end(args);
    size_t length = std::strlen(line);
    if (length + 1 < sizeof line) {
        line[length] = '\n';
        line[length + 1] = '\0';
    } else {
        line[sizeof line - 2] = '\n';
    }
    DebugOutput(level, line);
}

void PilvoLine(LogLevel level, const char* function, int sourceLine, const char* format, ...) {
    char line[kLineBytes];
    int used = std::snprintf(line, sizeof line, "[Pilvo %s:%d]", function, sourceLine);
    if (used < 0) return;
    size_t at = static_cast<size_t>(used) < sizeof line ? static_cast<size_t>(used) : sizeof line - 1;
    va_list args;
    va_start(args, format);
    std::vsnprintf(line + at, sizeof line - at, format, args);
    va_end(args);
    DebugOutput(level, line);
}

}  // namespace platform
