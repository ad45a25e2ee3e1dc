#include <memory>

#include "tests/zlk/TestControllerImages.h"

namespace {

// The USB 2 cameras that download a controller image get stand-in images in
// these tests, never the user's files; a test of the files puts a folder in.
const ScopedControllerImageSource testImages{std::make_shared<TestControllerImages>()};

}  // namespace
