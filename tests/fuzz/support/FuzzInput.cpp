#include "tests/fuzz/support/FuzzInput.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <system_error>

#include "support/Log.h"

namespace fuzz {

namespace {

class ScratchFolder {
  public:
    ScratchFolder() {
        std::error_code error;
        const std::filesystem::path base = std::filesystem::is_directory("/dev/shm", error)
                                               ? std::filesystem::path("/dev/shm")
                                               : std::filesystem::temp_directory_path();
        std::string pattern = (base / "velmopilot-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        path_ = pattern;
    }
    ~ScratchFolder() {
        std::error_code error;
        std::filesystem::remove_all(path_, error);
    }
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

}  // namespace

std::filesystem::path inputFile(const uint8_t* data, size_t size, const std::string& name) {
    static const ScratchFolder folder;
    const std::filesystem::path path = folder.path() / name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return path;
}

void silenceLog() {
    static const bool silenced = [] {
        setLogSink([](std::string_view) {});
        return true;
    }();
    (void)silenced;
}

}  // namespace fuzz
