#pragma once

#include <cstddef>
#include <filesystem>

// The number of descriptors this process has open (counting the one that the
// count itself opens), for tests that a connection closes what it opened.
inline size_t openDescriptors() {
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}
