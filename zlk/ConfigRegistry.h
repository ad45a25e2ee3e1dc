#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace tinyxml2 {
class XMLElement;
}

// The camera library's settings store: one XML file shared by every camera model,
// organised like a registry. A key path such as "software\RAR178ER" names nested
// elements; under the last one each value is an element named by the value's
// name, with a "type" attribute and the value's bytes as lower-case hexadecimal
// text.
//
// The file lives in ${XDG_CONFIG_HOME:-$HOME/.config}/Zelkor/ (HOME from the
// environment, else from the password database); the folder is made with mode
// 0700 when missing. The store is process-wide: one open document, one dirty
// flag. Hold LockConfigRegistry() across each sequence from RegOpenKey or
// RegCreateKey to RegCloseKey. The file is replaced through a temporary file and
// a rename, so a reader never sees half a file.

using RegNode = tinyxml2::XMLElement*;

// The value types.
inline constexpr int32_t kRegTypeBytes = 3;
inline constexpr int32_t kRegTypeInt32 = 4;
// Most characters of one key path component.
inline constexpr size_t kRegMaxComponent = 255;

// The lock around one open ... close sequence.
std::unique_lock<std::mutex> LockConfigRegistry();

// Works out the folder (once per process, unless a folder was set) and makes it;
// false when no home is known or the folder cannot be made.
bool initConfigSaveDir();
// The folder in use ("" before initConfigSaveDir succeeded).
std::string ConfigSaveDir();
// Uses `folder` instead of the user's (tests); "" goes back to the user's.
void SetConfigSaveDir(const std::string& folder);

bool RegOpenKey(const char* fileName, const char* keyPath, RegNode* out);
bool RegCreateKey(const char* fileName, const char* keyPath, RegNode* out);
void RegWriteValue(RegNode node, const char* name, int32_t type, const uint8_t* bytes,
                   int32_t length);
// Reads a value: its type, its length in bytes, and at most `capacity` of its
// bytes into `bytes` (when given). False when the node has no such element, or
// the element lacks its type or text, or the text is not an even number of
// hexadecimal digits.
bool RegReadValue(RegNode node, const char* name, int32_t* type, uint8_t* bytes, int32_t capacity,
                  int32_t* length);
// Saves the document when it changed, then lets it go.
void RegCloseKey();

// Splits a key path at "\" into components of at most kRegMaxComponent
// characters (longer ones are cut); returns their number. `components` may be
// null.
int32_t SplitKeyPath(const char* keyPath, std::vector<std::string>* components);
