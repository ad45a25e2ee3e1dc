/*
 * Keeps the settings as one JSON object in memory, read from the file when the Store is built and
 * written back whole after every change. Reads copy the stored value out under the Store's mutex
 * and convert it to the asked type, falling back to the default for absent or unsuitable values.
 * Writes go to a .tmp file beside the target, which is synced and renamed over it. A file that is
 * too large, too deeply nested or no JSON object is renamed aside to .corrupt, and the store
 * starts empty. One process-wide instance is created lazily under its own mutex.
 */
#include "support/Settings.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/Log.h"
#include "support/NumberText.h"

using nlohmann::json;

namespace {

// The text form of a stored number, as a string read of it shows it.
std::string numberText(const json& value) {
    // Integers keep their exact digits; only floating-point values go through doubleText.
    if (value.is_number_integer()) {
        return value.is_number_unsigned() ? std::to_string(value.get<uint64_t>())
                                          : std::to_string(value.get<int64_t>());
    }
    const double number = value.get<double>();
    std::string text = doubleText(number);
    // When doubleText gives "3.0" this reads "3", as an integer would; the size check keeps a bare
    // ".0" from becoming empty.
    if (text.size() > 2 && text.ends_with(".0")) {
        text.resize(text.size() - 2);
    }
    return text;
}

// The truth value of a stored text: true when it begins (after blanks) with
// Y, y, T or t, or with a nonzero integer.
bool textTruth(std::string_view text) {
    // Empty or all-blank text is false.
    size_t start = text.find_first_not_of(" \t\n\r");
    if (start == std::string_view::npos) {
        return false;
    }
    const char first = text[start];
    if (first == 'Y' || first == 'y' || first == 'T' || first == 't') {
        return true;
    }
    // Other text, such as "No", is decided by leadingInteger alone.
    return leadingInteger(text) != 0;
}

bool writeWhole(int descriptor, const std::string& text) {
    size_t written = 0;
    while (written < text.size()) {
        // write may take fewer bytes than asked; the loop resumes where it stopped and retries
        // calls a signal interrupted.
        const ssize_t count = ::write(descriptor, text.data() + written, text.size() - written);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        written += static_cast<size_t>(count);
    }
    return true;
}

// The program stores flat keys with small values; a file nested deeper or larger
// than this is not ours. Every write re-serialises the whole store with
// indentation, so an unbounded depth would make each write cost the square of it.
constexpr size_t kMaxNesting = 16;
// 1 << 20 is 1048576 bytes.
constexpr std::uintmax_t kMaxFileBytes = 1 << 20;

// The deepest nesting of arrays and objects in a JSON text; brackets inside
// strings do not count.
size_t nestingDepth(std::string_view text) {
    size_t depth = 0;
    size_t deepest = 0;
    bool inString = false;
    for (size_t index = 0; index < text.size(); ++index) {
        const char c = text[index];
        if (inString) {
            if (c == '\\') {
                // Skips the escaped character, so an escaped quote does not end the string.
                ++index;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

// The file's text, or why it cannot be taken as a settings file.
std::optional<std::string> readSettingsText(const std::filesystem::path& file,
                                            std::string& reason) {
    std::ifstream input(file, std::ios::binary);
    std::string text;
    char chunk[1 << 14];
    // Also takes the last partial chunk: read fails at end of file, but gcount still holds the
    // bytes it got.
    while (input.read(chunk, sizeof chunk) || input.gcount() > 0) {
        text.append(chunk, static_cast<size_t>(input.gcount()));
        // Checked after each chunk, so at most one chunk past the limit is ever held.
        if (text.size() > kMaxFileBytes) {
            reason = "larger than " + std::to_string(kMaxFileBytes) + " bytes";
            return std::nullopt;
        }
    }
    // End of file sets failbit, not badbit, so only a real read error stops here.
    if (input.bad()) {
        reason = "cannot be read";
        return std::nullopt;
    }
    // Checked before parsing, so the parser never sees a deeply nested text.
    if (nestingDepth(text) > kMaxNesting) {
        reason = "nested deeper than " + std::to_string(kMaxNesting) + " levels";
        return std::nullopt;
    }
    return text;
}

std::mutex& standardMutex() {
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<Settings>& standardInstance() {
    static std::shared_ptr<Settings> instance;
    return instance;
}

}  // namespace

struct Settings::Store {
    explicit Store(std::filesystem::path file) : file_(std::move(file)) { load(); }

    std::optional<json> storedValue(std::string_view key) const;
    void store(std::string_view key, json value);
    void load();
    bool writeLocked();

    const std::filesystem::path file_;
    mutable std::mutex mutex_;
    json values_ = json::object();
};

Settings::Settings(std::filesystem::path file) : store_(std::make_unique<Store>(std::move(file))) {}

Settings::~Settings() = default;

const std::filesystem::path& Settings::file() const {
    return store_->file_;
}

void Settings::Store::load() {
    std::error_code error;
    if (!std::filesystem::exists(file_, error)) {
        return;
    }
    std::string reason;
    json parsed;
    if (const auto text = readSettingsText(file_, reason)) {
        // With exceptions off, bad JSON gives a discarded value instead of throwing.
        parsed = json::parse(*text, nullptr, false);
        if (parsed.is_discarded() || !parsed.is_object()) {
            reason = "no JSON object";
        }
    }
    // reason is set by readSettingsText or by the object check, so one test covers both. The
    // rename replaces an earlier .corrupt file; if it fails, the file stays where it is.
    if (!reason.empty()) {
        std::filesystem::path aside = file_;
        aside += ".corrupt";
        std::filesystem::rename(file_, aside, error);
        logFormat("Settings file %s is unreadable (%s); kept as %s and starting empty",
                  file_.c_str(), reason.c_str(), aside.c_str());
        return;
    }
    values_ = std::move(parsed);
}

std::optional<json> Settings::Store::storedValue(std::string_view key) const {
    std::lock_guard lock(mutex_);
    const auto found = values_.find(key);
    if (found == values_.end()) {
        return std::nullopt;
    }
    return *found;
}

bool Settings::hasKey(std::string_view key) const {
    return store_->storedValue(key).has_value();
}

bool Settings::boolForKey(std::string_view key, bool defaultValue) const {
    const auto value = store_->storedValue(key);
    if (!value) {
        return defaultValue;
    }
    if (value->is_boolean()) {
        return value->get<bool>();
    }
    if (value->is_number()) {
        // Any nonzero number, a fraction such as 0.5 included, is true.
        return value->get<double>() != 0;
    }
    if (value->is_string()) {
        return textTruth(value->get_ref<const std::string&>());
    }
    return defaultValue;
}

int64_t Settings::integerForKey(std::string_view key, int64_t defaultValue) const {
    const auto value = store_->storedValue(key);
    if (!value) {
        return defaultValue;
    }
    if (value->is_boolean()) {
        return value->get<bool>() ? 1 : 0;
    }
    if (value->is_number_unsigned()) {
        // Beyond the signed range it would read as a number of the other sign.
        const auto number = value->get<uint64_t>();
        // Such a value reads as 0, not as the default.
        return number <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
                   ? static_cast<int64_t>(number)
                   : 0;
    }
    if (value->is_number_integer()) {
        return value->get<int64_t>();
    }
    if (value->is_number()) {
        // -2^63 <= number < 2^63: exactly the doubles whose whole part fits.
        constexpr double kLimit = 9223372036854775808.0;
        const double number = value->get<double>();
        // The negated test also catches NaN, which fails both comparisons.
        if (!(number >= -kLimit && number < kLimit)) {
            return 0;
        }
        // The cast truncates toward zero: 2.9 gives 2, -2.9 gives -2.
        return static_cast<int64_t>(number);
    }
    if (value->is_string()) {
        return leadingInteger(value->get_ref<const std::string&>());
    }
    return defaultValue;
}

double Settings::doubleForKey(std::string_view key, double defaultValue) const {
    const auto value = store_->storedValue(key);
    if (!value) {
        return defaultValue;
    }
    if (value->is_boolean()) {
        return value->get<bool>() ? 1 : 0;
    }
    std::optional<double> number;
    if (value->is_number()) {
        number = value->get<double>();
    } else if (value->is_string()) {
        number = leadingFiniteDouble(value->get_ref<const std::string&>());
    }
    // Not a number, infinite or out of range: as if absent.
    return number && std::isfinite(*number) ? *number : defaultValue;
}

std::optional<double> Settings::numberForKey(std::string_view key) const {
    const auto value = store_->storedValue(key);
    if (!value) {
        return std::nullopt;
    }
    std::optional<double> number;
    if (value->is_number()) {
        number = value->get<double>();
    } else if (value->is_string()) {
        // Unlike doubleForKey, the whole trimmed text must be one number, as typedNumber requires
        // of a typed field.
        number = exactDouble(trimmedText(value->get_ref<const std::string&>()));
    }
    if (!number || !std::isfinite(*number)) {
        return std::nullopt;
    }
    return *number;
}

std::string Settings::stringForKey(std::string_view key, std::string defaultValue) const {
    const auto value = store_->storedValue(key);
    if (!value) {
        return defaultValue;
    }
    if (value->is_string()) {
        return value->get<std::string>();
    }
    if (value->is_boolean()) {
        // Booleans read as "1" or "0", which boolForKey and integerForKey read back as the same
        // value.
        return value->get<bool>() ? "1" : "0";
    }
    if (value->is_number()) {
        return numberText(*value);
    }
    return defaultValue;
}

Color Settings::colorForKey(std::string_view key, Color defaultValue) const {
    const auto value = store_->storedValue(key);
    // A stored number is tried as a color through its text; a single number is one part, not
    // three, so it gives the default.
    if (!value || !(value->is_string() || value->is_number())) {
        return defaultValue;
    }
    const std::string text = value->is_string() ? value->get<std::string>() : numberText(*value);
    return parseColorText(text).value_or(defaultValue);
}

void Settings::Store::store(std::string_view key, json value) {
    std::lock_guard lock(mutex_);
    // Every set rewrites the file while holding the lock, so two threads never write the temporary
    // file at once.
    values_[std::string(key)] = std::move(value);
    writeLocked();
}

void Settings::setBool(std::string_view key, bool value) {
    store_->store(key, value);
}
void Settings::setInteger(std::string_view key, int64_t value) {
    store_->store(key, value);
}
void Settings::setDouble(std::string_view key, double value) {
    store_->store(key, value);
}
void Settings::setString(std::string_view key, std::string_view value) {
    store_->store(key, std::string(value));
}
void Settings::setColor(std::string_view key, const Color& color) {
    store_->store(key, colorText(color));
}

void Settings::removeObjectForKey(std::string_view key) {
    // Writes only when the key was present, so removing an absent key leaves the file untouched.
    std::lock_guard lock(store_->mutex_);
    const auto found = store_->values_.find(key);
    if (found != store_->values_.end()) {
        store_->values_.erase(found);
        store_->writeLocked();
    }
}

bool Settings::synchronize() {
    std::lock_guard lock(store_->mutex_);
    return store_->writeLocked();
}

bool Settings::Store::writeLocked() {
    std::error_code error;
    std::filesystem::create_directories(file_.parent_path(), error);
    // Numbers that JSON cannot hold (NaN, infinity) are written as null.
    const std::string text = values_.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
    std::filesystem::path temporary = file_;
    temporary += ".tmp";
    const int descriptor =
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (descriptor < 0) {
        logFormat("Cannot write settings file %s: %s", temporary.c_str(), std::strerror(errno));
        return false;
    }
    const bool written = writeWhole(descriptor, text) && ::fsync(descriptor) == 0;
    // Saved before close, which may change errno.
    const int savedErrno = errno;
    ::close(descriptor);
    // After a good write the failure is the rename's, so errno is read fresh; otherwise the saved
    // write or fsync error is reported.
    if (!written || ::rename(temporary.c_str(), file_.c_str()) != 0) {
        logFormat("Cannot write settings file %s: %s", file_.c_str(),
                  std::strerror(written ? errno : savedErrno));
        ::unlink(temporary.c_str());
        return false;
    }
    // Make the rename itself durable.
    const int folder = ::open(file_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A failed open or sync of the folder is not reported, and the write still counts as done.
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return true;
}

std::filesystem::path settingsDirectory() {
    // Order of precedence: this variable, then XDG_CONFIG_HOME, then HOME; an empty value counts
    // as unset.
    if (const char* own = std::getenv("VELMOPILOT_CONFIG_DIR"); own && *own) {
        return own;
    }
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) {
        return std::filesystem::path(xdg) / "VelmoPilot";
    }
    const char* home = std::getenv("HOME");
    // Without HOME this is ./.config/VelmoPilot, relative to the working directory.
    return std::filesystem::path(home && *home ? home : ".") / ".config" / "VelmoPilot";
}

std::shared_ptr<Settings> standardDefaults() {
    std::lock_guard lock(standardMutex());
    auto& instance = standardInstance();
    // Built on first use under the mutex, so callers on several threads share one instance.
    if (!instance) {
        instance = std::make_shared<Settings>(settingsDirectory() / "settings.json");
    }
    return instance;
}

void setStandardDefaults(std::shared_ptr<Settings> settings) {
    std::lock_guard lock(standardMutex());
    // Later callers get the new instance; holders of the old pointer keep it alive.
    standardInstance() = std::move(settings);
}

std::string colorText(const Color& color) {
    // Alpha is not stored; parseColorText reads it back as 1.0.
    return doubleText(color.red) + " " + doubleText(color.green) + " " + doubleText(color.blue);
}

std::optional<Color> parseColorText(std::string_view text) {
    double components[3];
    for (int index = 0; index < 3; ++index) {
        // Parts are split on single spaces, so two spaces in a row leave an empty part for
        // exactDouble.
        const size_t blank = text.find(' ');
        const std::string_view part = text.substr(0, blank);
        const auto number = exactDouble(part);
        if (!number) {
            return std::nullopt;
        }
        components[index] = *number;
        // Fewer than three parts fail; text after the third part is ignored, so "1 0 0 0.5" reads
        // as red.
        if (blank == std::string_view::npos) {
            text = {};
            if (index < 2) {
                return std::nullopt;
            }
        } else {
            text.remove_prefix(blank + 1);
        }
    }
    return Color{components[0], components[1], components[2], 1.0};
}
