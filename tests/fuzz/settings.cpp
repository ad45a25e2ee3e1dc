// The settings store loading an arbitrary file, then reading and writing keys.
#include "support/Settings.h"
#include "tests/fuzz/support/FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::silenceLog();
    Settings settings(fuzz::inputFile(data, size, "settings.json"));
    for (const char* key : {"a", "camera", "guideRate"}) {
        settings.boolForKey(key, false);
        settings.integerForKey(key, 0);
        settings.doubleForKey(key, 0);
        settings.stringForKey(key, "");
        settings.colorForKey(key, Color{});
    }
    settings.setInteger("camera", 1);
    return 0;
}
