#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "support/Color.h"

// The per-user defaults store: one JSON object in one file. Every read names its
// default at the call site; only an absent key gives the default, a stored 0 or
// false wins. Every write replaces the file atomically (temporary file, fsync,
// rename), so a crash leaves the old or the new content, never a torn file.
// Reads and writes may come from any thread.
class Settings {
  public:
    // Loads the file when it exists. A file that cannot be read or parsed, is
    // larger than 1 MiB or nests arrays and objects more than 16 deep is reported
    // once, moved aside with the suffix ".corrupt" and treated as empty.
    explicit Settings(std::filesystem::path file);
    ~Settings();
    Settings(const Settings&) = delete;
    Settings& operator=(const Settings&) = delete;

    const std::filesystem::path& file() const;

    bool hasKey(std::string_view key) const;
    // A stored number is true when nonzero; a stored text when it begins, after
    // blanks, with Y, y, T or t, or with a nonzero integer.
    bool boolForKey(std::string_view key, bool defaultValue) const;
    // A stored number is truncated toward zero; one outside the 64-bit range (or not
    // a number at all) reads as 0. A stored text reads as its leading integer,
    // saturated at the ends of the range.
    int64_t integerForKey(std::string_view key, int64_t defaultValue) const;
    double doubleForKey(std::string_view key, double defaultValue) const;
    std::string stringForKey(std::string_view key, std::string defaultValue) const;
    // The stored value as a finite number: a number, or a text that is one decimal
    // number and nothing else (blanks around it aside). Nothing for an absent key
    // and for anything else (a boolean, "12abc", "nan", a number beyond a double).
    std::optional<double> numberForKey(std::string_view key) const;
    Color colorForKey(std::string_view key, Color defaultValue) const;

    void setBool(std::string_view key, bool value);
    void setInteger(std::string_view key, int64_t value);
    void setDouble(std::string_view key, double value);
    void setString(std::string_view key, std::string_view value);
    // Stores "red green blue" as text; alpha is not stored.
    void setColor(std::string_view key, const Color& color);
    void removeObjectForKey(std::string_view key);

    // Writes the store now; false (with a log line) when the file cannot be written.
    bool synchronize();

  private:
    // The file, its lock and the stored object; defined in Settings.cpp, the one
    // file that sees the JSON library.
    struct Store;
    const std::unique_ptr<Store> store_;
};

// The folder of the settings file: $VELMOPILOT_CONFIG_DIR when set, else
// $XDG_CONFIG_HOME/VelmoPilot, else ~/.config/VelmoPilot.
std::filesystem::path settingsDirectory();

// The application's store, created on first use at settingsDirectory()/settings.json.
std::shared_ptr<Settings> standardDefaults();
// Replaces the application's store (tests point it at a temporary folder).
void setStandardDefaults(std::shared_ptr<Settings> settings);

// The text form of a colour and its strict reading (three decimal numbers
// separated by single blanks; parts after the third are ignored).
std::string colorText(const Color& color);
std::optional<Color> parseColorText(std::string_view text);
