/*
 * Finds a simulator resource file by name, first in the data folder of an installation holding the
 * running program, then in the build's resource folder. The first regular file found wins, and
 * nothing is returned when neither folder has one.
 */
#include "simulators/SimulatorResources.h"

#include <system_error>
#include <vector>

namespace {

// The installation prefix, when the running program lies in its binary folder.
std::optional<std::filesystem::path> installedDataFolder() {
    std::error_code error;
    // Any failure to read the link to the running executable leaves only the build folder to
    // search.
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        return std::nullopt;
    }
    std::filesystem::path prefix = executable.parent_path();
    // Goes up one parent per real folder of the install bin path; an executable in /opt/vp/bin
    // with bin path "bin" gives the prefix /opt/vp.
    for (const auto& part : std::filesystem::path(VP_INSTALL_BIN_DIR)) {
        if (!part.empty() && part != ".") {
            prefix = prefix.parent_path();
        }
    }
    return prefix / VP_INSTALL_DATA_DIR;
}

bool isFile(const std::filesystem::path& path) {
    std::error_code error;
    // The error_code form reports missing or unreadable paths as false instead of throwing.
    return std::filesystem::is_regular_file(path, error);
}

}  // namespace

std::optional<std::filesystem::path> simulatorResourcePath(std::string_view fileName) {
    std::vector<std::filesystem::path> folders;
    if (const auto installed = installedDataFolder()) {
        folders.push_back(*installed);
    }
    folders.emplace_back(VP_BUILD_RESOURCE_DIR);
    for (const auto& folder : folders) {
        const std::filesystem::path candidate = folder / fileName;
        if (isFile(candidate)) {
            return candidate;
        }
    }
    return std::nullopt;
}
