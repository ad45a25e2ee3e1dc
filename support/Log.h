#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

// The application's log: progress and protocol traffic go here. By default each
// line is written to stderr with a UTC timestamp; tests install a capturing sink.
using LogSink = std::function<void(std::string_view line)>;

void logMessage(std::string_view line);

// The bytes the log gets for a line: its time stamp (such as
// "2024-05-01T21:04:09.123Z"), a blank, the line and its line end. A budget of
// what the log may take counts these.
size_t loggedBytes(std::string_view line);

// printf-style convenience; the format must be a literal of the caller.
void logFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Replaces the sink and returns the previous one. An empty sink restores stderr.
// Waits for the lines other threads are writing to the old sink, so the old sink
// is never called after this returns. A sink must not log or replace the sink.
LogSink setLogSink(LogSink sink);

// Collects every logged line while it lives and restores the previous sink after.
class LogCapture {
  public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const;
    bool contains(std::string_view fragment) const;
    void clear();

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    LogSink previous_;
};
