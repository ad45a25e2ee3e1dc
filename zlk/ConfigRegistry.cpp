/*
 * Keeps one process-wide XML settings document in a static Registry and gives it a registry-like
 * interface. initConfigSaveDir settles the folder. RegOpenKey or RegCreateKey loads the named file
 * from that folder and walks or builds the elements of the split key path. RegWriteValue and
 * RegReadValue store and parse hexadecimal values under the element reached. RegCloseKey writes
 * the file back when it changed and drops the document. The Reg functions take no lock themselves;
 * only the folder has its own mutex.
 */
#include "zlk/ConfigRegistry.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <tinyxml2.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "zlk/DebugPrint.h"

namespace {

struct Registry {
    std::mutex sequenceMutex;
    // What follows is touched only under sequenceMutex (the folder also under
    // folderMutex, which guards it for ConfigSaveDir and SetConfigSaveDir).
    std::mutex folderMutex;
    // Either empty or ending in '/', since both userFolder and SetConfigSaveDir add the slash, so
    // openDocument can append a file name directly.
    std::string folder;
    // Once true, initConfigSaveDir keeps the folder as it is; SetConfigSaveDir("") clears it so
    // the next call works the user's folder out again.
    bool folderChosen = false;
    // Null whenever no key is open; release() resets it.
    std::unique_ptr<tinyxml2::XMLDocument> document;
    std::string documentPath;
    // Set by RegCreateKey and RegWriteValue, cleared by RegOpenKey and RegCloseKey; it alone
    // decides whether RegCloseKey saves.
    bool dirty = false;
};

Registry& registry() {
    static Registry instance;
    return instance;
}

std::string homeFolder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
        return home;
    }
    // sysconf returns -1 when the limit is indeterminate, so a fixed 16384-byte buffer is used
    // then.
    const long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir && found->pw_dir[0] == '/') {
        return found->pw_dir;
    }
    return {};
}

// ${XDG_CONFIG_HOME:-$HOME/.config}/Zelkor/; a relative XDG_CONFIG_HOME is
// ignored, as the base directory rules ask.
std::string userFolder() {
    if (const char* config = std::getenv("XDG_CONFIG_HOME");
        config != nullptr && config[0] == '/') {
        return std::string(config) + "/Zelkor/";
    }
    const std::string home = homeFolder();
    return home.empty() ? std::string() : home + "/.config/Zelkor/";
}

// Makes each missing folder of the path with mode 0700.
bool makeFolders(const std::string& path) {
    // Calls mkdir on each prefix ending before a '/' and on the whole path. For example,
    // "/h/a/Zelkor/" tries "/h", "/h/a", "/h/a/Zelkor" and the full string. Starting at 1 skips
    // the empty prefix before the leading slash.
    for (size_t at = 1; at <= path.size(); ++at) {
        if (at != path.size() && path[at] != '/') {
            continue;
        }
        const std::string prefix = path.substr(0, at);
        if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
            return false;
        }
    }
    // EEXIST is accepted even when the entry is a plain file, so the final stat checks that the
    // path really is a directory.
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

void release() {
    Registry& r = registry();
    r.document.reset();
    r.documentPath.clear();
}

bool openDocument(const char* fileName) {
    Registry& r = registry();
    // The new document is kept even when loading fails, so callers can still read ErrorStr or
    // reuse it.
    release();
    r.documentPath = ConfigSaveDir() + fileName;
    r.document = std::make_unique<tinyxml2::XMLDocument>();
    return r.document->LoadFile(r.documentPath.c_str()) == tinyxml2::XML_SUCCESS;
}

bool validName(const char* name) {
    return name != nullptr && name[0] != '\0';
}

// Only the first element with that name is found; later siblings of the same name are never
// reached.
tinyxml2::XMLElement* childNamed(tinyxml2::XMLNode* parent, const std::string& name) {
    return parent->FirstChildElement(name.c_str());
}

// Writes the document to a temporary file beside the target and renames it over
// the target.
bool saveDocument() {
    Registry& r = registry();
    // mkstemp replaces the six X characters in place, which is why the string's own buffer is
    // passed, and opens the file with mode 0600.
    std::string temporary = r.documentPath + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        return false;
    }
    FILE* file = ::fdopen(fd, "w");
    if (file == nullptr) {
        ::close(fd);
        ::unlink(temporary.c_str());
        return false;
    }
    // Each step below runs even after an earlier one failed, so the stream is always closed.
    // fflush moves the stdio buffer to the kernel before fsync, and fsync runs before the rename.
    bool ok = r.document->SaveFile(file) == tinyxml2::XML_SUCCESS;
    ok = std::fflush(file) == 0 && ok;
    ok = ::fsync(fileno(file)) == 0 && ok;
    ok = std::fclose(file) == 0 && ok;
    // The rename happens only when every step succeeded; otherwise the temporary file is removed
    // and the target stays as it was.
    ok = ok && std::rename(temporary.c_str(), r.documentPath.c_str()) == 0;
    if (!ok) {
        ::unlink(temporary.c_str());
    }
    return ok;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

}  // namespace

// The Reg functions do not lock, so this lock, moved out to the caller, must span the whole
// sequence.
std::unique_lock<std::mutex> LockConfigRegistry() {
    return std::unique_lock(registry().sequenceMutex);
}

bool initConfigSaveDir() {
    Registry& r = registry();
    std::string folder;
    {
        // The folder is copied under the lock and made outside it, so ConfigSaveDir callers do not
        // wait on mkdir.
        std::lock_guard lock(r.folderMutex);
        if (!r.folderChosen) {
            r.folder = userFolder();
            r.folderChosen = true;
        }
        folder = r.folder;
    }
    if (folder.empty()) {
        DebugPrintf("initConfigSaveDir", "no home folder\n");
        return false;
    }
    if (!makeFolders(folder)) {
        DebugPrintf("initConfigSaveDir", "cannot make %s\n", folder.c_str());
        return false;
    }
    return true;
}

std::string ConfigSaveDir() {
    Registry& r = registry();
    std::lock_guard lock(r.folderMutex);
    return r.folder;
}

void SetConfigSaveDir(const std::string& folder) {
    Registry& r = registry();
    std::lock_guard lock(r.folderMutex);
    // For example, "/tmp/t" is stored as "/tmp/t/". An empty folder leaves folderChosen false, so
    // the user's folder returns at the next initConfigSaveDir.
    r.folder = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    r.folderChosen = !folder.empty();
}

// Empty components are skipped. "software\RAR178ER" gives two components, and so does "\a\\b\".
// The count includes cut components and is the same whether `components` is null or not.
int32_t SplitKeyPath(const char* keyPath, std::vector<std::string>* components) {
    if (components) {
        components->clear();
    }
    if (keyPath == nullptr) {
        return 0;
    }
    int32_t count = 0;
    const char* at = keyPath;
    while (true) {
        const char* end = std::strchr(at, '\\');
        const size_t length = end ? static_cast<size_t>(end - at) : std::strlen(at);
        if (length > 0) {
            ++count;
            if (components) {
                components->emplace_back(at, std::min(length, kRegMaxComponent));
            }
        }
        if (end == nullptr) {
            break;
        }
        at = end + 1;
    }
    return count;
}

bool RegOpenKey(const char* fileName, const char* keyPath, RegNode* out) {
    Registry& r = registry();
    // Cleared first so that a read-only sequence never rewrites the file at close.
    r.dirty = false;
    if (!initConfigSaveDir() || !validName(fileName)) {
        return false;
    }
    if (!openDocument(fileName)) {
        // ErrorStr is read before release() destroys the document.
        DebugPrintf("RegOpenKey", "Could not load test file %s. Error='%s'. Exiting.\n",
                    r.documentPath.c_str(), r.document->ErrorStr());
        release();
        return false;
    }
    std::vector<std::string> components;
    SplitKeyPath(keyPath, &components);
    tinyxml2::XMLNode* node = r.document.get();
    // Any missing component ends the open and releases the document. With an empty path the node
    // is the document itself, which is not an element, so the result is false.
    for (const std::string& name : components) {
        node = childNamed(node, name);
        if (node == nullptr) {
            release();
            return false;
        }
    }
    if (out) {
        *out = node->ToElement();
    }
    return node->ToElement() != nullptr;
}

bool RegCreateKey(const char* fileName, const char* keyPath, RegNode* out) {
    Registry& r = registry();
    if (!initConfigSaveDir() || !validName(fileName)) {
        return false;
    }
    if (!openDocument(fileName)) {
        DebugPrintf("RegCreateKey", "Could not load test file %s. Error='%s'. Create new.\n",
                    r.documentPath.c_str(), r.document->ErrorStr());
        // Clear drops whatever a failed parse left, so the new file starts with just a
        // declaration.
        r.document->Clear();
        r.document->InsertFirstChild(r.document->NewDeclaration());
    }
    std::vector<std::string> components;
    SplitKeyPath(keyPath, &components);
    tinyxml2::XMLNode* node = r.document.get();
    for (const std::string& name : components) {
        tinyxml2::XMLElement* child = childNamed(node, name);
        if (child == nullptr) {
            child = r.document->NewElement(name.c_str());
            node->InsertEndChild(child);
        }
        node = child;
    }
    // Set even when every element already existed, so RegCloseKey will write the file.
    r.dirty = true;
    if (out) {
        *out = node->ToElement();
    }
    return node->ToElement() != nullptr;
}

void RegWriteValue(RegNode node, const char* name, int32_t type, const uint8_t* bytes,
                   int32_t length) {
    Registry& r = registry();
    if (length <= 0 || node == nullptr || bytes == nullptr || !r.document || !validName(name)) {
        return;
    }
    // Two lower-case digits per byte, high nibble first, so {0x01, 0xAB} becomes "01ab". A length
    // of zero or less writes nothing.
    std::string text(static_cast<size_t>(length) * 2, '0');
    static constexpr char kDigits[] = "0123456789abcdef";
    for (int32_t i = 0; i < length; ++i) {
        text[2 * i] = kDigits[bytes[i] >> 4];
        text[2 * i + 1] = kDigits[bytes[i] & 0x0F];
    }
    // An existing value element is reused; its type attribute and text are replaced.
    tinyxml2::XMLElement* value = node->FirstChildElement(name);
    if (value == nullptr) {
        value = r.document->NewElement(name);
        node->InsertEndChild(value);
    }
    value->SetAttribute("type", std::to_string(type).c_str());
    value->SetText(text.c_str());
    r.dirty = true;
}

bool RegReadValue(RegNode node, const char* name, int32_t* type, uint8_t* bytes, int32_t capacity,
                  int32_t* length) {
    if (node == nullptr || !registry().document || !validName(name)) {
        return false;
    }
    const tinyxml2::XMLElement* value = node->FirstChildElement(name);
    if (value == nullptr) {
        return false;
    }
    int typeValue = 0;
    const char* text = value->GetText();
    if (value->QueryIntAttribute("type", &typeValue) != tinyxml2::XML_SUCCESS || text == nullptr) {
        return false;
    }
    const size_t digits = std::strlen(text);
    if (digits % 2 != 0) {
        return false;
    }
    // The whole text is checked before any byte is written, so `bytes` stays untouched when the
    // result is false.
    for (size_t i = 0; i < digits; ++i) {
        if (hexDigit(text[i]) < 0) {
            return false;
        }
    }
    const auto count = static_cast<int32_t>(digits / 2);
    if (bytes) {
        // Only min(count, capacity) bytes are copied, but *length still reports the full count, so
        // a caller can compare it with its capacity.
        for (int32_t i = 0; i < count && i < capacity; ++i) {
            bytes[i] = static_cast<uint8_t>(hexDigit(text[2 * i]) << 4 | hexDigit(text[2 * i + 1]));
        }
    }
    if (type) {
        *type = typeValue;
    }
    if (length) {
        *length = count;
    }
    return true;
}

// The document is released even when saving fails (the failure is only logged), so RegNode values
// from the sequence no longer point into a live document.
void RegCloseKey() {
    Registry& r = registry();
    if (r.dirty && r.document) {
        if (saveDocument()) {
            DebugPrintf("RegCloseKey", "Reg Saved\n");
        } else {
            DebugPrintf("RegCloseKey", "Reg Save failed\n");
        }
    }
    r.dirty = false;
    release();
}
