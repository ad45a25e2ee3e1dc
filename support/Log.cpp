#include "support/Log.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <shared_mutex>

#include "support/StringFormat.h"

namespace {

// Shared while a line is being written, exclusive while the sink is replaced:
// replacing it waits for the lines under way, so a sink never runs after it was
// taken out (a capture that ends while another thread logs).
std::shared_mutex& sinkMutex() {
    static std::shared_mutex mutex;
    return mutex;
}

LogSink& currentSink() {
    static LogSink sink;
    return sink;
}

// A line's time stamp, UTC to the millisecond, and the blank after it.
constexpr std::string_view stampExample = "2024-05-01T21:04:09.123Z ";

void writeToStderr(std::string_view line) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm utc{};
    gmtime_r(&now.tv_sec, &utc);
    char stamp[32];
    strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &utc);
    std::fprintf(stderr, "%s.%03ldZ %.*s\n", stamp, now.tv_nsec / 1000000,
                 static_cast<int>(line.size()), line.data());
}

}  // namespace

void logMessage(std::string_view line) {
    const std::shared_lock lock(sinkMutex());
    if (const LogSink& sink = currentSink()) {
        sink(line);
    } else {
        writeToStderr(line);
    }
}

size_t loggedBytes(std::string_view line) {
    return stampExample.size() + line.size() + 1;
}

void logFormat(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string line = stringPrintfV(format, args);
    va_end(args);
    logMessage(line);
}

LogSink setLogSink(LogSink sink) {
    const std::unique_lock lock(sinkMutex());
    LogSink previous = std::move(currentSink());
    currentSink() = std::move(sink);
    return previous;
}

LogCapture::LogCapture() {
    previous_ = setLogSink([this](std::string_view line) {
        std::lock_guard lock(mutex_);
        lines_.emplace_back(line);
    });
}

LogCapture::~LogCapture() {
    setLogSink(std::move(previous_));
}

std::vector<std::string> LogCapture::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

bool LogCapture::contains(std::string_view fragment) const {
    std::lock_guard lock(mutex_);
    for (const auto& line : lines_) {
        if (line.find(fragment) != std::string::npos) {
            return true;
        }
    }
    return false;
}

void LogCapture::clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
}
