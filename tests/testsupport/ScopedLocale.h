#pragma once

#include <clocale>
#include <locale>
#include <string>

// Switches the process locale (C and C++) for the life of the object, as the
// application does when it takes the user's locale at start-up, and restores
// the previous one after. active() is false when the locale is not installed.
class ScopedLocale {
  public:
    explicit ScopedLocale(const char* name) : previous_(std::setlocale(LC_ALL, nullptr)) {
        if (std::setlocale(LC_ALL, name) != nullptr) {
            std::locale::global(std::locale(name));
            active_ = true;
        }
    }
    ~ScopedLocale() {
        std::setlocale(LC_ALL, previous_.c_str());
        std::locale::global(std::locale::classic());
    }
    ScopedLocale(const ScopedLocale&) = delete;
    ScopedLocale& operator=(const ScopedLocale&) = delete;

    bool active() const { return active_; }

  private:
    const std::string previous_;
    bool active_ = false;
};

// The German locale, whose decimal separator is a comma.
inline constexpr const char* decimalCommaLocale = "de_DE.UTF-8";
