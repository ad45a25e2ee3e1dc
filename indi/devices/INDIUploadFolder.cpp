/*
 * Supplies the process-wide folder for local-upload frames and checks server-reported paths
 * against it. uploadedFilePath resolves both paths with realpath before comparing, so a link or
 * ".." cannot pass a file from elsewhere.
 */
#include "indi/devices/INDIUploadFolder.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "indi/client/INDIBLOBFolder.h"

namespace {

std::optional<std::string> resolved(const std::string& path) {
    char buffer[PATH_MAX];
    // realpath fails on a missing path; an empty path is refused before it is tried.
    if (path.empty() || ::realpath(path.c_str(), buffer) == nullptr) {
        return std::nullopt;
    }
    return std::string(buffer);
}

}  // namespace

std::shared_ptr<INDIBLOBFolder> indiUploadFolder() {
    // The static is made once, on the first call, and every later call returns that same folder.
    static const auto folder = [] {
        std::error_code error;
        auto parent = std::filesystem::temp_directory_path(error);
        if (error) {
            parent = "/tmp";
        }
        return std::make_shared<INDIBLOBFolder>(parent);
    }();
    return folder;
}

std::optional<std::string> uploadedFilePath(const std::string& reported,
                                            const std::string& folder) {
    const auto file = resolved(reported);
    const auto home = resolved(folder);
    if (!file || !home) {
        return std::nullopt;
    }
    // Only the direct parent is compared, so a file in a subfolder fails.
    if (std::filesystem::path(*file).parent_path() != std::filesystem::path(*home)) {
        return std::nullopt;
    }
    struct stat status {};
    if (::stat(file->c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return std::nullopt;
    }
    return file;
}
