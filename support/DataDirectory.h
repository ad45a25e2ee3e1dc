#pragma once

#include <filesystem>

// The folder of the data the user installs for the application (device data the
// program cannot ship, for one): $XDG_DATA_HOME/VelmoPilot when XDG_DATA_HOME names
// an absolute path, else ~/.local/share/VelmoPilot. Nothing is created.
std::filesystem::path applicationDataDirectory();
