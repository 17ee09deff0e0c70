#include "platform/debug_output.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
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

namespace {

// Formats `prefix` then the caller's text into line (kLineBytes, always NUL-terminated); the
// length written.
size_t FormatLine(char* line, const char* prefix, const char* format, va_list args) {
    int used = std::snprintf(line, kLineBytes, "%s", prefix);
    size_t at = used < 0 ? 0 : std::min(static_cast<size_t>(used), kLineBytes - 1);
    std::vsnprintf(line + at, kLineBytes - at, format, args);
    return std::strlen(line);
}

}  // namespace

void LogLine(LogLevel level, const char* format, ...) {
    char prefix[64];
    std::snprintf(prefix, sizeof prefix, "trelvik [%lu %s]", ThreadId(), LevelName(level));
    char line[kLineBytes];
    va_list args;
    va_start(args, format);
    size_t length = FormatLine(line, prefix, format, args);
    va_end(args);
    if (length + 1 < kLineBytes) {
        line[length] = '\n';
        line[length + 1] = '\0';
    } else {
        line[kLineBytes - 2] = '\n';
    }
    DebugOutput(level, line);
}

void PilvoLine(LogLevel level, const char* function, int sourceLine, const char* format, ...) {
    char prefix[256];
    std::snprintf(prefix, sizeof prefix, "[Pilvo %s:%d]", function, sourceLine);
    char line[kLineBytes];
    va_list args;
    va_start(args, format);
    FormatLine(line, prefix, format, args);
    va_end(args);
    DebugOutput(level, line);
}

}  // namespace platform
