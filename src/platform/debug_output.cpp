#include "platform/debug_output.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/clock.h"

namespace platform {
namespace {

constexpr size_t kLineBytes = 1024;

std::atomic<int> g_level{static_cast<int>(LogLevel::kError)};

// The sink and its user value change together, so they are read and written under one lock;
// the lock also keeps lines from different threads whole and one sink call at a time, and a
// sink change waits for a running call. Recursive: a host sink may log, or change the sink,
// from inside its own call.
std::recursive_mutex g_sinkLock;
LogSink g_sink = nullptr;
void* g_sinkUser = nullptr;

unsigned long ThreadId() { return static_cast<unsigned long>(syscall(SYS_gettid)); }

// Repeats: a place (a format text, or a line written as it stands) writes at most one line per
// kRepeatWindowMs; the lines left out are counted, and the next line written from that place is
// preceded by one line giving the count. A flood of one error costs a table look-up per line and
// no formatting. The table is small and fixed: when it is full, a new place takes over the slot
// of an old one (whose count is then lost).
constexpr uint32_t kRepeatWindowMs = 1000;
constexpr size_t kRepeatSlots = 256;
constexpr size_t kRepeatProbes = 8;
constexpr char kLeftOutText[] = "left out %u lines like the next one\n";

struct RepeatSlot {
    uint64_t place = 0;  // 0: free
    uint32_t windowStart = 0;
    uint32_t leftOut = 0;
};

std::mutex g_repeatLock;  // guards g_repeats
std::array<RepeatSlot, kRepeatSlots> g_repeats;

uint64_t Mix(uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    return x | 1;  // never 0, the mark of a free slot
}

uint64_t PlaceOf(const void* format, int level, int sourceLine) {
    return Mix(reinterpret_cast<uintptr_t>(format) ^ (uint64_t(uint32_t(sourceLine)) << 40) ^
               (uint64_t(uint32_t(level)) << 56));
}

uint64_t PlaceOfText(const char* text, int level) {
    uint64_t hash = 1469598103934665603ULL;  // FNV-1a over the text
    for (const char* c = text; *c != '\0'; ++c)
        hash = (hash ^ static_cast<unsigned char>(*c)) * 1099511628211ULL;
    return Mix(hash ^ (uint64_t(uint32_t(level)) << 56));
}

// True when a line from place may be written now; *leftOut is then the count of lines from
// there left out since its last written line.
bool Admit(uint64_t place, uint32_t* leftOut) {
    *leftOut = 0;
    const uint32_t now = TickCount();
    std::lock_guard<std::mutex> guard(g_repeatLock);
    const size_t home = place % kRepeatSlots;
    RepeatSlot* slot = nullptr;
    for (size_t i = 0; i < kRepeatProbes && slot == nullptr; ++i) {
        RepeatSlot& candidate = g_repeats[(home + i) % kRepeatSlots];
        if (candidate.place == place || candidate.place == 0) slot = &candidate;
    }
    if (slot == nullptr || slot->place != place) {
        if (slot == nullptr) slot = &g_repeats[home];
        *slot = RepeatSlot{place, now, 0};
        return true;
    }
    if (now - slot->windowStart < kRepeatWindowMs) {
        if (slot->leftOut < UINT32_MAX) ++slot->leftOut;
        return false;
    }
    *leftOut = slot->leftOut;
    slot->windowStart = now;
    slot->leftOut = 0;
    return true;
}

// Admit for a line of `level`: per-packet lines of the debug level, which a reader asks for to see
// every packet, are never left out.
bool AdmitAt(LogLevel level, uint64_t place, uint32_t* leftOut) {
    if (level == LogLevel::kDebug) {
        *leftOut = 0;
        return true;
    }
    return Admit(place, leftOut);
}

// The line that gives the count of left-out lines, after prefix; empty when none were left out.
void FormatSummary(char* summary, size_t size, const char* prefix, uint32_t leftOut) {
    summary[0] = '\0';
    if (leftOut == 0) return;
    const int used = std::snprintf(summary, size, "%s", prefix);
    const size_t at = used < 0 ? 0 : std::min(static_cast<size_t>(used), size - 1);
    std::snprintf(summary + at, size - at, kLeftOutText, leftOut);
}

void ForgetRepeats() {
    std::lock_guard<std::mutex> guard(g_repeatLock);
    g_repeats.fill(RepeatSlot{});
}

// Writes the count of left-out lines (when there is one, summary not empty) and the line
// together, so that no other line comes between them.
void Write(LogLevel level, const char* summary, const char* line) {
    std::lock_guard<std::recursive_mutex> guard(g_sinkLock);
    for (const char* text : {summary, line}) {
        if (text == nullptr || text[0] == '\0') continue;
        if (g_sink != nullptr) {
            g_sink(static_cast<int>(level), text, g_sinkUser);
        } else {
            std::fputs(text, stderr);
        }
    }
}

}  // namespace

const char* LevelName(LogLevel level) {
    switch (level) {
        case LogLevel::kError:
            return "error";
        case LogLevel::kInfo:
            return "info";
        case LogLevel::kDebug:
            return "debug";
    }
    return "error";
}

void SetLogSink(LogSink sink, int level, void* user) {
    {
        std::lock_guard<std::recursive_mutex> guard(g_sinkLock);
        g_sink = sink;
        g_sinkUser = user;
        g_level.store(level, std::memory_order_relaxed);
    }
    ForgetRepeats();  // a new reader sees every place afresh
}

bool LogEnabled(LogLevel level) {
    return static_cast<int>(level) <= g_level.load(std::memory_order_relaxed);
}

void DebugOutput(LogLevel level, const char* line) {
    if (!LogEnabled(level) || line == nullptr) return;
    uint32_t leftOut = 0;
    if (!AdmitAt(level, PlaceOfText(line, static_cast<int>(level)), &leftOut)) return;
    char summary[64];
    FormatSummary(summary, sizeof summary, "", leftOut);
    Write(level, summary, line);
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
    if (!LogEnabled(level) || format == nullptr) return;
    uint32_t leftOut = 0;
    if (!AdmitAt(level, PlaceOf(format, static_cast<int>(level), 0), &leftOut)) return;
    char prefix[64];
    std::snprintf(prefix, sizeof prefix, "trelvik [%lu %s]", ThreadId(), LevelName(level));
    char summary[128];
    FormatSummary(summary, sizeof summary, prefix, leftOut);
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
    Write(level, summary, line);
}

void PilvoLine(LogLevel level, const char* function, int sourceLine, const char* format, ...) {
    if (!LogEnabled(level) || format == nullptr) return;
    uint32_t leftOut = 0;
    if (!AdmitAt(level, PlaceOf(format, static_cast<int>(level), sourceLine), &leftOut)) return;
    char prefix[256];
    std::snprintf(prefix, sizeof prefix, "[Pilvo %s:%d]", function, sourceLine);
    char summary[kLineBytes];
    FormatSummary(summary, sizeof summary, prefix, leftOut);
    char line[kLineBytes];
    va_list args;
    va_start(args, format);
    FormatLine(line, prefix, format, args);
    va_end(args);
    Write(level, summary, line);
}

}  // namespace platform
