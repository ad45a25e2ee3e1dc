#pragma once

// Where a fuzz target that finds differences (an oracle) can keep them and fuzz
// on, to measure how long it takes to find each kind: with the environment
// variable VP_FUZZ_FINDINGS naming a folder, each finding is written there and
// a line is added to its file "log":
//
//   <seconds since the first input> <inputs run> <file> <signature> | <reason>
//
// At most kPerSignature files are kept for one signature and kFiles in all; the
// log holds at most kLogBytes. Without the variable there is no log, and the
// target stops at its first finding as usual.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace fuzz {

class FindingLog {
  public:
    static constexpr size_t kPerSignature = 40;
    static constexpr size_t kFiles = 2000;
    static constexpr uintmax_t kLogBytes = 32 << 20;

    // The log the environment asks for, or nullptr. The first call starts the
    // clock of the log's times.
    static FindingLog* fromEnvironment();

    // Counts an input run (call it for each).
    void countInput() { ++inputs_; }

    // Keeps the input that made the finding.
    void record(std::string_view input, const std::string& signature, const std::string& reason);

    // A log in this folder (made when missing); its clock starts now.
    explicit FindingLog(std::filesystem::path folder);

  private:
    std::filesystem::path folder_;
    double start_ = 0;
    uint64_t inputs_ = 0;
    size_t files_ = 0;
    std::map<std::string, size_t> perSignature_;
};

}  // namespace fuzz
