// The diagnostic output channel. Every line of the library goes through DebugOutput: to the
// sink set with SetLogSink (the host's NET_SetLogCallback), else to stderr, and only when its
// level is enabled. The logging macros test the level before formatting anything, so a line
// below the level costs one atomic load (the RTP path writes one per packet).
//
// Repeats are throttled: the same place (a format text, or a line written as it stands) writes
// at most one line a second; the next line written from there is preceded by one line "left out
// N lines like the next one" in the same form. Lines keep their texts. Lines of the debug level
// (one per packet, asked for to see every packet) are never left out.
//
// Two line forms exist: "trelvik [<thread id> <level>]<text>\n" (LogLine, TRELVIK_LOG) and
// "[Pilvo <function>:<line>]<text>" (PilvoLine, PILVO_LOG), formatted into 1024 bytes.
#pragma once

#include <cstdarg>

namespace platform {

enum class LogLevel : int { kError = 0, kInfo = 1, kDebug = 2 };

// Host sink: level, NUL-terminated line (ending in a line feed when the writer gave one), user.
using LogSink = void (*)(int level, const char* line, void* user);

// Sets the sink (null: stderr) and the most verbose level written. Default: errors to stderr.
void SetLogSink(LogSink sink, int level, void* user);

bool LogEnabled(LogLevel level);

// Writes one line as it stands (its text is its place for the throttling of repeats).
void DebugOutput(LogLevel level, const char* line);

// "trelvik [<tid> <level>]" + formatted text + "\n".
void LogLine(LogLevel level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// "[Pilvo <function>:<line>]" + formatted text (the text carries its own line feed).
void PilvoLine(LogLevel level, const char* function, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

const char* LevelName(LogLevel level);

}  // namespace platform

#define TRELVIK_LOG(level, ...)                                                     \
    do {                                                                            \
        if (::platform::LogEnabled(level)) ::platform::LogLine(level, __VA_ARGS__); \
    } while (0)

#define TRELVIK_LOG_ERROR(...) TRELVIK_LOG(::platform::LogLevel::kError, __VA_ARGS__)
#define TRELVIK_LOG_INFO(...) TRELVIK_LOG(::platform::LogLevel::kInfo, __VA_ARGS__)
#define TRELVIK_LOG_DEBUG(...) TRELVIK_LOG(::platform::LogLevel::kDebug, __VA_ARGS__)

// `function` is the qualified name the line reports, e.g. "rtsp_access::CDisplay::Repetition".
#define PILVO_LOG(level, function, ...)                                    \
    do {                                                                   \
        if (::platform::LogEnabled(level))                                 \
            ::platform::PilvoLine(level, function, __LINE__, __VA_ARGS__); \
    } while (0)
