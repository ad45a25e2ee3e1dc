#pragma once

#include <string>

#include "tests/testsupport/TemporaryDirectory.h"
#include "zlk/ConfigRegistry.h"

// Points the camera library's settings file at a fresh folder while it lives,
// then back at the folder before.
class ConfigFolder {
  public:
    ConfigFolder() : previous_(ConfigSaveDir()) { SetConfigSaveDir(folder_.path().string()); }
    ~ConfigFolder() { SetConfigSaveDir(previous_); }
    ConfigFolder(const ConfigFolder&) = delete;
    ConfigFolder& operator=(const ConfigFolder&) = delete;

    std::filesystem::path file() const { return folder_ / "ZLKconfig.xml"; }
    const std::filesystem::path& path() const { return folder_.path(); }

  private:
    TemporaryDirectory folder_;
    std::string previous_;
};
