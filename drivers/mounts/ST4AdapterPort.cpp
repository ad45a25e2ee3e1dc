#include "drivers/mounts/ST4AdapterPort.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>
#include <tuple>

namespace {

constexpr std::string_view kPrefix = "ttyACM";

// Orders "ttyACM2" before "ttyACM10", and both before "ttyACMx".
std::tuple<uint64_t, std::string> sortKey(const std::string& name) {
    const std::string_view suffix = std::string_view(name).substr(kPrefix.size());
    uint64_t number = std::numeric_limits<uint64_t>::max();
    uint64_t parsed = 0;
    const auto [end, error] = std::from_chars(suffix.data(), suffix.data() + suffix.size(), parsed);
    if (!suffix.empty() && error == std::errc() && end == suffix.data() + suffix.size()) {
        number = parsed;
    }
    return {number, name};
}

}  // namespace

std::optional<std::filesystem::path> findST4AdapterPort(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    if (error) {
        return std::nullopt;
    }
    std::optional<std::tuple<uint64_t, std::string>> best;
    for (; entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        if (error) {
            break;
        }
        const std::string name = entries->path().filename().string();
        if (!name.starts_with(kPrefix)) {
            continue;
        }
        auto key = sortKey(name);
        if (!best || key < *best) {
            best = std::move(key);
        }
    }
    if (!best) {
        return std::nullopt;
    }
    return folder / std::get<std::string>(*best);
}
