/*
 * Scans a status text once, copying its characters and replacing %@, %d and %g with the next
 * argument's text and %% with one percent sign. argumentText writes each argument in its own form,
 * whatever the placeholder asked for.
 */
#include "ui/PXStatusFormat.h"

#include "support/StringFormat.h"

namespace {

std::string argumentText(const PXStatusArgument& argument) {
    if (const auto* text = std::get_if<std::string>(&argument)) {
        return *text;
    }
    if (const auto* integer = std::get_if<int64_t>(&argument)) {
        return std::to_string(*integer);
    }
    return stringPrintf("%g", std::get<double>(argument));
}

bool isPlaceholder(char conversion) {
    return conversion == '@' || conversion == 'd' || conversion == 'g';
}

}  // namespace

std::string fillPlaceholders(std::string_view format, std::span<const PXStatusArgument> arguments) {
    std::string message;
    message.reserve(format.size());
    size_t next = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        const char c = format[i];
        // A percent sign as the last character has no conversion after it, so it is copied as it
        // is; for example "50%" stays "50%".
        if (c != '%' || i + 1 == format.size()) {
            message += c;
            continue;
        }
        const char conversion = format[i + 1];
        if (conversion == '%') {
            message += '%';
            ++i;
        } else if (isPlaceholder(conversion) && next < arguments.size()) {
            message += argumentText(arguments[next++]);
            ++i;
        } else {
            message += c;
        }
    }
    return message;
}
