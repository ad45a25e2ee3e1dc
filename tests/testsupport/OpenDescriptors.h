#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <system_error>

// Counts the descriptors of this process whose target (as /proc/self/fd shows
// it: a path, "socket:[...]", "pipe:[...]", "anon_inode:...") passes `keep`.
template <typename Keep>
size_t countOpenDescriptors(Keep keep) {
    size_t count = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        if (error) {
            continue;  // closed between listing and reading
        }
        if (keep(target)) {
            ++count;
        }
    }
    return count;
}

// The number of connection-like descriptors this process has open: devices
// (serial ports, pseudo-terminals), sockets, pipes and anonymous inodes (event
// and timer descriptors). Tests compare two counts to show that a connection
// closes what it opened. Plain files are not counted: the sanitizer runtimes
// open and close files of their own (the process's maps, symbol files) at any
// moment, which would make the counts differ for reasons outside the test.
inline size_t openDescriptors() {
    return countOpenDescriptors([](const std::string& target) {
        return target.starts_with("/dev/") || target.starts_with("socket:") ||
               target.starts_with("pipe:") || target.starts_with("anon_inode:");
    });
}

// Every descriptor this process has open, whatever it refers to.
inline size_t allOpenDescriptors() {
    return countOpenDescriptors([](const std::string&) { return true; });
}
