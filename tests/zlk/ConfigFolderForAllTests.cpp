#include "tests/zlk/ConfigFolder.h"

namespace {

// Cameras save their settings when a video capture stops or the camera closes;
// in these tests they go to a folder of the test program's own, never to the
// user's.
const ConfigFolder programFolder;

}  // namespace
