#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "support/UniqueDescriptor.h"

// A folder of this process's own for the BLOB files that INDI clients write:
// made with mkdtemp (mode 0700) when the object is made, emptied and removed
// when it goes. Only this user can create, replace or read anything in it,
// and files are written through the folder's own descriptor, so neither
// links planted by others nor a renamed path can redirect a write.
class INDIBLOBFolder {
  public:
    // Makes a folder "VelmoPilot-XXXXXX" in parent. When that fails, valid()
    // is false and every write fails; the failure is logged.
    explicit INDIBLOBFolder(const std::filesystem::path& parent);
    ~INDIBLOBFolder();
    INDIBLOBFolder(const INDIBLOBFolder&) = delete;
    INDIBLOBFolder& operator=(const INDIBLOBFolder&) = delete;

    // The folder of the process, made in $XDG_RUNTIME_DIR when that names a
    // folder, else in /tmp, on first use; it goes when the process ends and
    // no INDI client holds it any more.
    static std::shared_ptr<INDIBLOBFolder> shared();

    bool valid() const { return static_cast<bool>(descriptor_); }
    // The folder's absolute path, without a trailing separator.
    const std::string& path() const { return path_; }

    // A number no other caller of this folder gets, for names that must not
    // meet those of another connection.
    uint64_t uniqueNumber() { return ++numbers_; }

    // A file of the folder written in pieces: it is created exclusively
    // (never through a link) under a temporary name, and takes its own name,
    // replacing an earlier file of that name, only once it is complete. One
    // that is dropped unfinished, or whose write failed, leaves nothing behind.
    class Writer {
      public:
        Writer(const Writer&) = delete;
        Writer& operator=(const Writer&) = delete;
        ~Writer();

        // Appends the bytes; false (logged once) once a write has failed.
        bool append(std::span<const uint8_t> bytes);
        // Closes the file and renames it into place. Returns its path, or
        // nullopt when anything failed (logged). Once only.
        std::optional<std::string> finish();

      private:
        friend class INDIBLOBFolder;
        Writer(INDIBLOBFolder& folder, std::string name, std::string temporaryName,
               UniqueDescriptor file);
        void fail(const char* what, int error);

        INDIBLOBFolder& folder_;
        const std::string name_;
        const std::string temporaryName_;
        UniqueDescriptor file_;
        bool failed_ = false;
    };

    // Starts the file of that name in the folder. The name must be a safe
    // file name (safeFileName) that does not begin with "."; those are the
    // temporary files'. Null when the name is not one or the file cannot be
    // made (logged).
    std::unique_ptr<Writer> create(std::string_view name);

    // Writes the bytes as the file of that name in one piece, as a Writer
    // does. Returns the file's path, or nullopt when anything fails (logged),
    // leaving no temporary file behind.
    std::optional<std::string> write(std::string_view name, std::span<const uint8_t> bytes);

    // Removes the file at the path when it is one of this folder's (a path
    // write() returned); anything else is left alone.
    void remove(std::string_view path);

  private:
    std::string path_;
    UniqueDescriptor descriptor_;
    std::atomic<uint64_t> numbers_{0};
};

// The text with every byte outside A-Z a-z 0-9 "." "_" "-" replaced by "_",
// cut to at most maxBytes bytes: a name that stays one plain component of a
// path and that no program reads as more than a name.
std::string safeFileName(std::string_view text, size_t maxBytes);
