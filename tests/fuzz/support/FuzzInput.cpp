/*
 * Writes each fuzz input either to a file in a per-process scratch folder or into a local socket
 * pair, and installs quiet logging and scratch-backed settings once per process. The scratch
 * folder is a function-local static created on first use and removed by its destructor at process
 * exit. Both inputFile and useScratchSettings place their files in it.
 */
#include "tests/fuzz/support/FuzzInput.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <system_error>

#include "support/Log.h"
#include "support/Settings.h"

namespace fuzz {

namespace {

class ScratchFolder {
  public:
    ScratchFolder() {
        std::error_code error;
        // The error_code overload keeps is_directory from throwing when /dev/shm cannot be
        // examined.
        const std::filesystem::path base = std::filesystem::is_directory("/dev/shm", error)
                                               ? std::filesystem::path("/dev/shm")
                                               : std::filesystem::temp_directory_path();
        std::string pattern = (base / "velmopilot-fuzz-XXXXXX").string();
        // mkdtemp rewrites the six X's in place, so pattern becomes the created folder's path;
        // without a folder no input can be written, hence the abort.
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        path_ = pattern;
    }
    ~ScratchFolder() {
        std::error_code error;
        // The error_code overload keeps a failed removal from throwing out of a destructor run at
        // exit.
        std::filesystem::remove_all(path_, error);
    }
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

const ScratchFolder& scratch() {
    // Built on the first call from any function here; its destruction at process exit removes the
    // folder and everything written in it.
    static const ScratchFolder folder;
    return folder;
}

}  // namespace

std::filesystem::path inputFile(const uint8_t* data, size_t size, const std::string& name) {
    const std::filesystem::path path = scratch().path() / name;
    // trunc makes a shorter input fully replace a longer earlier one written under the same name.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return path;
}

int readableInput(const uint8_t* data, size_t size) {
    constexpr size_t kLargest = 64 * 1024;  // fits the socket's buffer
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        std::abort();
    }
    // Inputs longer than kLargest are cut to it, so every send below completes before anyone reads
    // the other end.
    size = std::min(size, kLargest);
    size_t written = 0;
    while (written < size) {
        const ssize_t count = ::send(ends[1], data + written, size - written, MSG_NOSIGNAL);
        if (count <= 0) {
            std::abort();
        }
        written += static_cast<size_t>(count);
    }
    ::close(ends[1]);
    // Closing the write end lets the reader see end of stream right after the bytes; the read end
    // is returned.
    return ends[0];
}

bool inputEnded(int descriptor) {
    char byte;
    // A peek without waiting consumes nothing; it returns 0 only at end of stream, 1 while bytes
    // remain, and -1 when none are buffered yet, so only the first gives true.
    return ::recv(descriptor, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

void useScratchSettings() {
    static const bool installed = [] {
        auto settings = std::make_shared<Settings>(scratch().path() / "defaults.json");
        // One second, so reads that wait on a line end quickly.
        settings->setInteger("serialTimeout", 1);
        setStandardDefaults(std::move(settings));
        return true;
    }();
    (void)installed;
}

void silenceLog() {
    static const bool silenced = [] {
        setLogSink([](std::string_view) {});
        return true;
    }();
    (void)silenced;
}

}  // namespace fuzz
