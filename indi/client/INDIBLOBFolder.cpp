/*
 * Manages a private folder made with mkdtemp and the files written into it through its descriptor.
 * Each file is created exclusively under a hidden name beginning with ".", filled by
 * Writer::append, and renamed to its final name by Writer::finish. A Writer that did not finish
 * unlinks its temporary file when it is destroyed. remove() accepts only paths that finish() could
 * have returned, and the folder's destructor deletes the whole tree. shared() hands out one folder
 * per process, made under a mutex.
 */
#include "indi/client/INDIBLOBFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <vector>

#include "support/DescriptorIO.h"
#include "support/Log.h"
#include "support/SystemError.h"

namespace {

// Longest final name create() accepts; the temporary name adds a dot, a number and a leading dot.
constexpr size_t longestName = 200;
constexpr int temporaryAttempts = 100;

bool isSafeNameByte(char byte) {
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
           (byte >= '0' && byte <= '9') || byte == '.' || byte == '_' || byte == '-';
}

std::filesystem::path defaultParent() {
    // Only an absolute path naming an existing directory is used; an empty or relative value falls
    // back to /tmp.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') {
        std::error_code error;
        if (std::filesystem::is_directory(runtime, error)) {
            return runtime;
        }
    }
    return "/tmp";
}

void logFailure(const char* what, const std::string& path, int error) {
    logFormat("%s %s failed - %s (%d)", what, path.c_str(), systemErrorText(error).c_str(), error);
}

}  // namespace

std::string safeFileName(std::string_view text, size_t maxBytes) {
    // Cut first, then replaced byte by byte, so the result never exceeds maxBytes; each byte of a
    // multibyte character becomes its own "_".
    std::string name(text.substr(0, maxBytes));
    for (char& byte : name) {
        if (!isSafeNameByte(byte)) {
            byte = '_';
        }
    }
    return name;
}

INDIBLOBFolder::INDIBLOBFolder(const std::filesystem::path& parent) {
    std::string pattern = (parent / "VelmoPilot-XXXXXX").string();
    std::vector<char> bytes(pattern.begin(), pattern.end());
    bytes.push_back('\0');
    // mkdtemp rewrites the X characters in place, hence the writable, NUL-terminated copy.
    if (::mkdtemp(bytes.data()) == nullptr) {
        logFailure("mkdtemp", pattern, errno);
        return;
    }
    path_ = bytes.data();
    // O_NOFOLLOW refuses a link in place of the folder; every later file operation goes through
    // this descriptor.
    descriptor_.reset(::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // path_ stays set when this open fails, so the destructor still removes the folder.
    if (!descriptor_) {
        logFailure("open", path_, errno);
    }
}

INDIBLOBFolder::~INDIBLOBFolder() {
    if (path_.empty()) {
        return;
    }
    // Nothing in the folder is followed: links are removed as links.
    std::error_code error;
    // The error_code overload keeps a failure here from throwing out of the destructor.
    std::filesystem::remove_all(path_, error);
}

std::shared_ptr<INDIBLOBFolder> INDIBLOBFolder::shared() {
    static std::mutex mutex;
    // Keeps one reference for the rest of the process, so the folder outlives any single client.
    static std::shared_ptr<INDIBLOBFolder> folder;
    std::lock_guard lock(mutex);
    if (!folder) {
        folder = std::make_shared<INDIBLOBFolder>(defaultParent());
    }
    return folder;
}

std::unique_ptr<INDIBLOBFolder::Writer> INDIBLOBFolder::create(std::string_view name) {
    // A leading "." is refused because temporary names begin with one, so a final name can never
    // meet a temporary one.
    if (!valid() || name.empty() || name.size() > longestName || name.front() == '.' ||
        safeFileName(name, longestName) != name) {
        return nullptr;
    }
    const std::string finalName(name);
    std::string temporaryName;
    UniqueDescriptor file;
    // Whatever already has a temporary name (only this user can put anything
    // here) is left alone: the next number is tried.
    for (int attempt = 0; attempt < temporaryAttempts && !file; ++attempt) {
        // Name "1-CCD.fits" with number 7 gives ".1-CCD.fits.7".
        temporaryName = "." + finalName + "." + std::to_string(uniqueNumber());
        file.reset(::openat(descriptor_.get(), temporaryName.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        // Only EEXIST earns another number; any other error stops at once and is logged with its
        // errno.
        if (!file && errno != EEXIST) {
            break;
        }
    }
    if (!file) {
        logFailure("open", path_ + "/" + temporaryName, errno);
        return nullptr;
    }
    return std::unique_ptr<Writer>(
        new Writer(*this, finalName, std::move(temporaryName), std::move(file)));
}

std::optional<std::string> INDIBLOBFolder::write(std::string_view name,
                                                 std::span<const uint8_t> bytes) {
    const auto writer = create(name);
    if (!writer || !writer->append(bytes)) {
        return std::nullopt;
    }
    return writer->finish();
}

INDIBLOBFolder::Writer::Writer(INDIBLOBFolder& folder, std::string name, std::string temporaryName,
                               UniqueDescriptor file)
    : folder_(folder),
      name_(std::move(name)),
      temporaryName_(std::move(temporaryName)),
      file_(std::move(file)) {}

INDIBLOBFolder::Writer::~Writer() {
    // An open file means finish never ran, and failed_ covers a failed write or close; after a
    // successful finish neither holds, so the renamed file stays.
    if (!temporaryName_.empty() && (file_ || failed_)) {
        ::unlinkat(folder_.descriptor_.get(), temporaryName_.c_str(), 0);
    }
}

bool INDIBLOBFolder::Writer::append(std::span<const uint8_t> bytes) {
    if (failed_ || !file_) {
        return false;
    }
    const std::string_view content(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (const int error = writeAll(file_.get(), content); error != 0) {
        fail("write", error);
        return false;
    }
    return true;
}

std::optional<std::string> INDIBLOBFolder::Writer::finish() {
    if (failed_ || !file_) {
        return std::nullopt;
    }
    // release() hands the descriptor to close, so file_ is empty from here on whatever close
    // returns.
    if (::close(file_.release()) != 0) {
        fail("write", errno);
        return std::nullopt;
    }
    // Within the one folder; an existing file of the final name is replaced.
    if (::renameat(folder_.descriptor_.get(), temporaryName_.c_str(), folder_.descriptor_.get(),
                   name_.c_str()) != 0) {
        fail("write", errno);
        return std::nullopt;
    }
    return folder_.path_ + "/" + name_;
}

void INDIBLOBFolder::Writer::fail(const char* what, int error) {
    failed_ = true;
    file_.reset();
    logFailure(what, folder_.path_ + "/" + name_, error);
}

void INDIBLOBFolder::remove(std::string_view path) {
    // Accepts only path_ + "/" + a non-empty name.
    if (!valid() || path.size() <= path_.size() + 1 || !path.starts_with(path_) ||
        path[path_.size()] != '/') {
        return;
    }
    const std::string name(path.substr(path_.size() + 1));
    // A name with a separator or a leading "." is refused, so neither nested paths nor temporary
    // files are removed through here.
    if (name.front() == '.' || safeFileName(name, longestName) != name) {
        return;
    }
    ::unlinkat(descriptor_.get(), name.c_str(), 0);
}
