#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "guiding/VPGuideLogFormat.h"
#include "support/UniqueDescriptor.h"

// One open CSV guide log file. Every write goes to the file at once (no buffer in
// the process), so each line reaches the file as it is written; the file is
// closed when the object goes.
class VPGuideLog {
  public:
    // The most copies of one second's name that are tried.
    static constexpr int kMaxCopies = 999;

    // Creates a new log in the folder, named after the local time. An existing
    // file is never replaced: the next free copy of the name is taken. Nothing,
    // with the reason in `error`, when no file can be created there.
    static std::unique_ptr<VPGuideLog> create(const std::filesystem::path& folder,
                                              std::chrono::system_clock::time_point time,
                                              std::string& error);

    // Takes an open descriptor (tests use one that fails its writes).
    VPGuideLog(UniqueDescriptor descriptor, std::filesystem::path path);

    // Writes all of the text, continuing after short writes. False, with the
    // reason in `error`, when the write fails; part of the text may then be in the
    // file.
    bool write(std::string_view text, std::string& error);

    const std::filesystem::path& path() const { return path_; }

  private:
    UniqueDescriptor descriptor_;
    std::filesystem::path path_;
};
