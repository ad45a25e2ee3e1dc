/*
 * Reads the driver interface bits from a text item and writes driver log lines only while INDI
 * debugging is on.
 */
#include "indi/devices/INDIDeviceDriver.h"

#include <cctype>
#include <charconv>

#include "indi/devices/INDIItemValues.h"
#include "support/Log.h"

std::optional<int64_t> driverInterfaceBits(const INDIItem& item) {
    const auto* text = dynamic_cast<const INDITextItem*>(&item);
    if (!text) {
        return std::nullopt;
    }
    // The leading number of the text, as strtod reads it; text that begins with
    // no number counts as 0.
    const std::string& value = text->value();
    size_t start = 0;
    // Skips leading whitespace and one plus sign, which from_chars rejects but strtod accepts.
    while (start < value.size() && std::isspace(static_cast<unsigned char>(value[start]))) {
        ++start;
    }
    if (start < value.size() && value[start] == '+') {
        ++start;
    }
    double number = 0;
    const auto [end, error] =
        std::from_chars(value.data() + start, value.data() + value.size(), number);
    // Text with no number at its start reads as 0, as strtod gives.
    if (error == std::errc::invalid_argument) {
        return 0;
    }
    // A number beyond the range of a double gives no bits.
    if (error != std::errc()) {
        return std::nullopt;
    }
    return wholeNumber(number);
}

void logDriverEvent(std::string_view tag, std::string_view event, const std::string& alias) {
    if (debugINDI()) {
        logMessage(std::string(tag) + std::string(event) + alias);
    }
}
