#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

// The programs the USB 2 controllers run that the program cannot ship: each
// model's controller RAM image (zlk/models/ControllerImage.h) and the flash
// loader (FlashLoader.h). The user installs them as files in the device-data
// folder (applicationDataDirectory(), ~/.local/share/VelmoPilot by default); a
// camera that needs one and finds none fails the step that needs it.

// One program file.
struct ControllerImageFile {
    // The file's name in the folder, e.g. "zlk-zur120ar-firmware.bin".
    const char* fileName = "";
    // Its exact length in bytes.
    size_t bytes = 0;
};

// Where the images are read from. Implementations may be called from any
// thread that opens a camera.
class ControllerImageSource {
  public:
    virtual ~ControllerImageSource() = default;
    // The file's bytes (at most `limit` + 1 of them, so that a longer file shows
    // as too long), or what is wrong ("the file is missing", ...).
    virtual std::variant<std::vector<uint8_t>, std::string> Read(const ControllerImageFile& file,
                                                                 size_t limit) const = 0;
    // Where the files are, for messages.
    virtual std::string Where() const = 0;
};

// The images in a folder; the default source reads applicationDataDirectory()
// at each read.
class ControllerImageFolder : public ControllerImageSource {
  public:
    // Without a folder: applicationDataDirectory() as it is at each read.
    explicit ControllerImageFolder(std::optional<std::filesystem::path> folder = std::nullopt);
    std::variant<std::vector<uint8_t>, std::string> Read(const ControllerImageFile& file,
                                                         size_t limit) const override;
    std::string Where() const override;

  private:
    std::filesystem::path Folder() const;
    std::optional<std::filesystem::path> folder_;
};

// The process-wide source. Setting null puts the default folder back; returns
// the source before (tests put theirs in and restore it).
std::shared_ptr<const ControllerImageSource> controllerImageSource();
std::shared_ptr<const ControllerImageSource> setControllerImageSource(
    std::shared_ptr<const ControllerImageSource> source);
