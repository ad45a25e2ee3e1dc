/*
 * Helpers the device handlers use to read items. wholeNumber turns a double into a 64-bit whole
 * number only when it is finite and in range. deviceOf and stateOf fall back to null and Idle once
 * an item's property is gone. logItem writes one debug line, built from these, when the setting
 * allows it.
 */
#include "indi/devices/INDIItemValues.h"

#include <cmath>
#include <string>

#include "indi/protocol/INDIDevice.h"
#include "indi/protocol/INDIProperty.h"
#include "support/Log.h"
#include "support/Settings.h"

std::optional<int64_t> wholeNumber(double value) {
    // 2^63 is exactly representable; every double below it converts safely.
    constexpr double kLimit = 9223372036854775808.0;
    if (!std::isfinite(value)) {
        return std::nullopt;
    }
    const double whole = std::trunc(value);
    // kLimit is 2^63, so -kLimit is exactly INT64_MIN and passes, while kLimit itself would
    // overflow: 1e19 is rejected, and -3.7 truncates to -3.
    if (whole >= kLimit || whole < -kLimit) {
        return std::nullopt;
    }
    return static_cast<int64_t>(whole);
}

std::shared_ptr<INDIDevice> deviceOf(const INDIItem& item) {
    const auto property = item.property();
    return property ? property->device() : nullptr;
}

INDIState stateOf(const INDIItem& item) {
    const auto property = item.property();
    return property ? property->state() : INDIState::IDLE;
}

bool debugINDI() {
    return standardDefaults()->boolForKey("debugINDI", false);
}

void logItem(std::string_view tag, const INDIItem& item) {
    if (!debugINDI()) {
        return;
    }
    const auto device = deviceOf(item);
    std::string line(tag);
    line += device ? device->alias() : std::string();
    line += ".";
    line += item.fullName();
    line += " = ";
    line += item.valueText();
    line += " [";
    line += wireWord(stateOf(item));
    line += "]";
    logMessage(line);
}
