#include "tests/zlk/ConfigFolder.h"

namespace {

// The cameras these tests open save their settings here, never in the user's folder.
const ConfigFolder programFolder;

}  // namespace
