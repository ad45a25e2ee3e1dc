#pragma once

// The process's resident memory, for benchmarks that bound a peak: note
// statusMiB("VmRSS") while idle, call resetPeak(), do the work, and then
// statusMiB("VmHWM") is the peak since the reset. Reads /proc/self (Linux).

#include <fstream>
#include <string>

// The figure of /proc/self/status's line `key` (VmRSS, VmHWM), which the
// kernel gives in kibibytes, in mebibytes; 0 when there is no such line.
inline double statusMiB(const std::string& key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key + ":", 0) == 0) {
            return std::stod(line.substr(key.size() + 1)) / 1024;
        }
    }
    return 0;
}

// Starts the peak (VmHWM) again from the memory held now.
inline void resetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}
