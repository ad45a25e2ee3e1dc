/*
 * Keeps fuzz findings in a folder. The constructor makes the folder and notes the steady-clock
 * start, and fromEnvironment builds one shared log from VP_FUZZ_FINDINGS. record saves capped
 * copies of inputs and appends a line to "log", using counts in perSignature_ and files_ that last
 * across calls.
 */
#include "tests/fuzz/support/FindingLog.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <system_error>

namespace fuzz {

namespace {

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

FindingLog::FindingLog(std::filesystem::path folder) : folder_(std::move(folder)), start_(now()) {
    std::error_code error;
    std::filesystem::create_directories(folder_, error);
}

FindingLog* FindingLog::fromEnvironment() {
    // The static local is set up once, on the first call, so the clock starts then. Each later
    // call returns the same pointer, or nullptr.
    static const std::unique_ptr<FindingLog> log = []() -> std::unique_ptr<FindingLog> {
        const char* folder = std::getenv("VP_FUZZ_FINDINGS");
        if (folder == nullptr || *folder == '\0') {
            return nullptr;
        }
        return std::make_unique<FindingLog>(folder);
    }();
    return log.get();
}

void FindingLog::record(std::string_view input, const std::string& signature,
                        const std::string& reason) {
    std::string file = "-";
    // operator[] adds a zero count for a signature not seen before.
    size_t& kept = perSignature_[signature];
    if (kept < kPerSignature && files_ < kFiles) {
        ++kept;
        ++files_;
        // Files are numbered from 1, so the third kept input becomes finding-3.
        file = "finding-" + std::to_string(files_);
        std::ofstream(folder_ / file, std::ios::binary)
            .write(input.data(), static_cast<std::streamsize>(input.size()));
    }
    const std::filesystem::path logPath = folder_ / "log";
    std::error_code error;
    // A missing log sets error, so the first record still writes its line.
    const uintmax_t logged = std::filesystem::file_size(logPath, error);
    if (!error && logged >= kLogBytes) {
        return;
    }
    char time[32];
    std::snprintf(time, sizeof time, "%.1f", now() - start_);
    std::ofstream(logPath, std::ios::app)
        << time << " " << inputs_ << " " << file << " " << signature << " | " << reason << "\n";
}

}  // namespace fuzz
