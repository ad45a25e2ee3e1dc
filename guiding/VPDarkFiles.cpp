/*
 * Turns a camera name, binning index and duration into the stem that names a master dark's
 * settings key and its FITS file. darkFrameKey and darkFramePath add suffixes to that stem, and
 * saveDarkFrame creates the folder before writing.
 */
#include "guiding/VPDarkFiles.h"

#include <array>
#include <charconv>
#include <system_error>

#include "image/FITSImage.h"
#include "support/Log.h"

std::string darkDurationText(double seconds) {
    std::array<char, 64> buffer{};
    // to_chars in general form with a precision is "%.*g" in the C locale.
    const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), seconds,
                                            std::chars_format::general, 15);
    std::string text(buffer.data(), error == std::errc() ? end : buffer.data());
    // A whole number such as 2 prints as "2" and becomes "2.0". Text with a point, an exponent, or
    // the n of nan or inf stays as it is.
    if (text.find_first_of(".en") == std::string::npos) {
        text += ".0";
    }
    return text;
}

std::optional<std::string> darkFrameStem(std::string_view cameraName, int binningIndex,
                                         double duration) {
    // A name beginning with a dot gets no stem, and so no key and no file.
    if (cameraName.starts_with('.')) {
        return std::nullopt;
    }
    std::string name(cameraName);
    for (char& character : name) {
        if (character == '/' || character == '\0') {
            character = '_';
        }
    }
    return name + "_" + std::to_string(binningIndex) + "_" + darkDurationText(duration);
}

std::string darkFrameKey(std::string_view stem) {
    return std::string(stem) + ".darkFrame";
}

std::filesystem::path darkFramePath(const std::filesystem::path& folder, std::string_view stem) {
    return folder / (std::string(stem) + ".fits");
}

std::optional<std::string> saveDarkFrame(const FITSImage& dark, const std::filesystem::path& folder,
                                         std::string_view stem) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        logFormat("Cannot create the folder %s for master dark frames: %s", folder.c_str(),
                  error.message().c_str());
        return std::nullopt;
    }
    return dark.saveTo(darkFramePath(folder, stem).string(), true);
}
