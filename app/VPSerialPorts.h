#pragma once

#include <filesystem>
#include <string>
#include <vector>

// The serial devices offered for a mount, as full paths: the USB serial adapters
// (ttyUSB<n>) and USB modems (ttyACM<n>) in `devices`, each kind in the order of
// its number, then the stable names under serial/by-id in the order of their
// names. A folder that cannot be read adds nothing.
std::vector<std::string> supportedSerialPorts(
    const std::filesystem::path& devices = std::filesystem::path("/dev"));
