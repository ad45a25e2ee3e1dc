/*
 * Formats tagged lines into a fixed 256-byte stack buffer only while an atomic flag is on, then
 * hands each line to the installed sink, or to standard output when none is set. Swapping the sink
 * and delivering a line take the same mutex, so no line meets a half-replaced sink.
 */
#include "zlk/DebugPrint.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace {

// Room for the terminating zero included.
constexpr size_t kLineBytes = 256;

std::atomic<bool> debugEnabled{false};

std::mutex& sinkMutex() {
    // Function-local statics are built on first use, so a call made during static initialisation
    // still finds them.
    static std::mutex mutex;
    return mutex;
}

DebugSink& installedSink() {
    static DebugSink sink;
    return sink;
}

}  // namespace

bool DebugEnabled() {
    return debugEnabled.load(std::memory_order_relaxed);
}

void SetDebugEnabled(bool enabled) {
    debugEnabled.store(enabled, std::memory_order_relaxed);
}

DebugSink SetDebugSink(DebugSink sink) {
    std::lock_guard lock(sinkMutex());
    DebugSink previous = std::move(installedSink());
    installedSink() = std::move(sink);
    return previous;
}

void DebugPrintf(const char* tag, const char* format, ...) {
    if (!DebugEnabled() || !format) {
        return;
    }
    char line[kLineBytes];
    int used = std::snprintf(line, sizeof line, "[%s]: ", tag ? tag : "");
    if (used < 0) {
        return;
    }
    // When the prefix alone fills the buffer, for example a 300-character tag (snprintf reports
    // 303), the message is skipped and only the cut prefix goes out.
    if (static_cast<size_t>(used) < sizeof line - 1) {
        va_list arguments;
        va_start(arguments, format);
        std::vsnprintf(line + used, sizeof line - used, format, arguments);
        va_end(arguments);
    }
    const std::string_view text(line);
    std::lock_guard lock(sinkMutex());
    if (installedSink()) {
        installedSink()(text);
    } else {
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    }
}
