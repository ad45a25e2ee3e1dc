#include "indi/devices/INDIFrameFile.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <utility>

INDIFrameFile::INDIFrameFile(std::string path) : path_(std::move(path)) {}

INDIFrameFile INDIFrameFile::none(std::string reason) {
    INDIFrameFile frame;
    frame.failure_ = std::move(reason);
    return frame;
}

INDIFrameFile::INDIFrameFile(INDIFrameFile&& other) noexcept
    : path_(std::exchange(other.path_, std::nullopt)), failure_(std::move(other.failure_)) {}

INDIFrameFile& INDIFrameFile::operator=(INDIFrameFile&& other) noexcept {
    if (this != &other) {
        remove();
        path_ = std::exchange(other.path_, std::nullopt);
        failure_ = std::move(other.failure_);
    }
    return *this;
}

INDIFrameFile::~INDIFrameFile() {
    remove();
}

void INDIFrameFile::keep() {
    if (!path_) {
        return;
    }
    static std::atomic<uint64_t> kept{0};
    const std::filesystem::path file(*path_);
    auto aside = file.parent_path() / ("held-" + std::to_string(++kept) + ".fits");
    std::error_code error;
    std::filesystem::rename(file, aside, error);
    if (error) {
        remove();
        failure_ = "it could not be kept until it was needed: " + error.message();
        return;
    }
    path_ = aside.string();
}

void INDIFrameFile::remove() {
    if (const auto path = std::exchange(path_, std::nullopt)) {
        std::remove(path->c_str());
    }
}
