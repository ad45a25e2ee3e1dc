/*
 * Reads controller program files from a folder and keeps the process-wide source that callers
 * reach through controllerImageSource(). Folder() is resolved at every call, so a source built
 * without a folder follows applicationDataDirectory() as it changes. Read reports problems as
 * short strings. The installed source sits behind a mutex and is handed out as a shared_ptr.
 */
#include "zlk/ControllerImageSource.h"

#include <fstream>
#include <mutex>

#include "support/DataDirectory.h"
#include "support/StringFormat.h"

namespace {

std::mutex& sourceMutex() {
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<const ControllerImageSource>& installedSource() {
    static std::shared_ptr<const ControllerImageSource> source;
    return source;
}

}  // namespace

ControllerImageFolder::ControllerImageFolder(std::optional<std::filesystem::path> folder)
    : folder_(std::move(folder)) {}

std::filesystem::path ControllerImageFolder::Folder() const {
    return folder_ ? *folder_ : applicationDataDirectory();
}

std::string ControllerImageFolder::Where() const {
    return stringPrintf("the folder \"%s\"", Folder().c_str());
}

std::variant<std::vector<uint8_t>, std::string> ControllerImageFolder::Read(
    const ControllerImageFile& file, size_t limit) const {
    const std::filesystem::path path = Folder() / file.fileName;
    std::error_code error;
    // The error_code overloads turn filesystem errors into false instead of exceptions, so a
    // failed check reads as "missing" or "not a file".
    if (!std::filesystem::exists(path, error)) {
        return std::string("the file is missing");
    }
    if (!std::filesystem::is_regular_file(path, error)) {
        return std::string("it is not a file");
    }
    std::ifstream stream(path, std::ios::binary);
    if (!stream) {
        return std::string("the file cannot be read");
    }
    // One byte more than the limit is requested so an oversize file shows as too long. Reaching
    // end of file sets failbit, not badbit, so a 600-byte file with limit 1000 yields its 600
    // bytes after the resize.
    std::vector<uint8_t> bytes(limit + 1);
    stream.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (stream.bad()) {
        return std::string("the file cannot be read");
    }
    bytes.resize(static_cast<size_t>(stream.gcount()));
    return bytes;
}

std::shared_ptr<const ControllerImageSource> controllerImageSource() {
    std::lock_guard lock(sourceMutex());
    // The default folder source is made lazily, including after setControllerImageSource(nullptr).
    if (!installedSource()) {
        installedSource() = std::make_shared<ControllerImageFolder>();
    }
    return installedSource();
}

std::shared_ptr<const ControllerImageSource> setControllerImageSource(
    std::shared_ptr<const ControllerImageSource> source) {
    std::lock_guard lock(sourceMutex());
    // The old source is returned to the caller, and holders of earlier copies keep theirs alive.
    auto previous = std::move(installedSource());
    installedSource() = std::move(source);
    return previous;
}
