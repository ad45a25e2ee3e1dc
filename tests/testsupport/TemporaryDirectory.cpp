/*
 * Creates a uniquely named folder under the system's temporary folder and removes it, with its
 * content, on destruction.
 */
#include "tests/testsupport/TemporaryDirectory.h"

#include <stdlib.h>

#include <stdexcept>
#include <string>

TemporaryDirectory::TemporaryDirectory() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "velmopilot-test-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in the string's own buffer and creates the folder.
    if (!::mkdtemp(pattern.data())) {
        throw std::runtime_error("cannot create a temporary folder");
    }
    path_ = pattern;
}

TemporaryDirectory::~TemporaryDirectory() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}
