/*
 * Owns a received frame's file path and deletes the file when the object holding it is dropped or
 * reassigned.
 */
#include "indi/devices/INDIFrameFile.h"

#include <cstdio>
#include <utility>

INDIFrameFile::INDIFrameFile(std::string path) : path_(std::move(path)) {}

INDIFrameFile INDIFrameFile::none(std::string reason) {
    INDIFrameFile frame;
    frame.failure_ = std::move(reason);
    return frame;
}

// The moved-from object is left with no path, so its destructor deletes nothing.
INDIFrameFile::INDIFrameFile(INDIFrameFile&& other) noexcept
    : path_(std::exchange(other.path_, std::nullopt)), failure_(std::move(other.failure_)) {}

INDIFrameFile& INDIFrameFile::operator=(INDIFrameFile&& other) noexcept {
    if (this != &other) {
        // The file this object held is deleted before it takes the other's path.
        remove();
        path_ = std::exchange(other.path_, std::nullopt);
        failure_ = std::move(other.failure_);
    }
    return *this;
}

INDIFrameFile::~INDIFrameFile() {
    remove();
}

void INDIFrameFile::remove() {
    if (const auto path = std::exchange(path_, std::nullopt)) {
        std::remove(path->c_str());
    }
}
