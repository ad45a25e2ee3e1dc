#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

// The RAM images of the USB 2 controllers (ZUR120AR, VIR120ID, DOD130UZ,
// DAZ034AZ). The program ships none of them: the user installs each model's image
// as a file in the device-data folder (applicationDataDirectory(),
// ~/.local/share/VelmoPilot by default), and a camera that needs its image and
// finds none fails to open.
//
// An image has the layout of Zur120Firmware.h: an 8-byte header whose first byte
// is 0xC2, records of {big-endian length, big-endian RAM address, data} of at
// most kZur120RecordMaxBytes data bytes, and the end record 80 01 E6 00 with its
// one data byte as the file's last bytes. Each model's image has a length of its
// own. A file is checked whole before any of it reaches a camera.

// One model's image file.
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

// What is wrong with `bytes` as the image `file` describes, or nothing.
std::optional<std::string> checkControllerImage(const ControllerImageFile& file,
                                                std::span<const uint8_t> bytes);

// Reads and checks the model's image. A file that is missing, unreadable or
// malformed gives none and a log line naming the camera, the file, where it was
// looked for and the fault.
std::optional<std::vector<uint8_t>> loadControllerImage(const char* cameraName,
                                                        const ControllerImageFile& file);
