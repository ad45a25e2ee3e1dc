#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

class FITSImage;

// How master dark frames are named and kept: one FITS file per camera, binning and
// exposure duration in the data folder, and one settings key per combination that
// remembers the file's path.

// The duration as it appears in master dark names: "%.15g" in the C locale, with
// ".0" added when that gives neither '.', 'e' nor 'n' (1 -> "1.0", 0.5 -> "0.5",
// 0.00001 -> "1e-05").
std::string darkDurationText(double seconds);

// "<camera>_<binning index>_<duration text>", the name shared by a combination's
// file and settings key. A '/' or NUL in the camera name (names come from remote
// servers too) becomes '_', so the file stays in its folder; a name that begins
// with '.' names no file and gives nothing.
std::optional<std::string> darkFrameStem(std::string_view cameraName, int binningIndex,
                                         double duration);

// The settings key that holds the path of the combination's master dark.
std::string darkFrameKey(std::string_view stem);

// The master dark's file in the folder.
std::filesystem::path darkFramePath(const std::filesystem::path& folder, std::string_view stem);

// Writes the master dark to its file in the folder (created when missing),
// replacing an older file of the same name. The path written, or nothing when the
// folder cannot be made or the file cannot be written.
std::optional<std::string> saveDarkFrame(const FITSImage& dark, const std::filesystem::path& folder,
                                         std::string_view stem);
