/*
 * Reads the user-supplied flash loader through the controller image source and accepts it only
 * when it is exactly kFlashLoaderBytes long. Any other outcome becomes one log line naming the
 * file, the source's location and the reason.
 */
#include "zlk/FlashLoader.h"

#include <memory>
#include <string>
#include <variant>

#include "support/Log.h"
#include "support/StringFormat.h"

std::optional<std::vector<uint8_t>> FlashLoaderProgram() {
    const std::shared_ptr<const ControllerImageSource> source = controllerImageSource();
    auto read = source->Read(kFlashLoaderFile, kFlashLoaderBytes);
    std::string problem;
    if (auto* bytes = std::get_if<std::vector<uint8_t>>(&read)) {
        if (bytes->size() == kFlashLoaderBytes) {
            return std::move(*bytes);
        }
        // Each wrong size gets its own reason: empty, longer than the loader, or shorter, with
        // both lengths shown.
        problem = bytes->empty() ? std::string("the file is empty")
                  : bytes->size() > kFlashLoaderBytes
                      ? stringPrintf("the file is longer than %zu bytes", kFlashLoaderBytes)
                      : stringPrintf("the file is %zu bytes long, the loader is %zu", bytes->size(),
                                     kFlashLoaderBytes);
    } else {
        // The read failed, and the variant carries the source's error text.
        problem = std::get<std::string>(read);
    }
    logFormat(
        "ZLK camera: cannot write the boot EEPROM without the flash loader \"%s\" in %s: %s (the "
        "program ships none; the README says where to put it)",
        kFlashLoaderFile.fileName, source->Where().c_str(), problem.c_str());
    return std::nullopt;
}
