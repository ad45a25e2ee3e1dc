#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

// A value for a placeholder of a status text.
using PXStatusArgument = std::variant<std::string, int64_t, double>;

// Fills the placeholders of a status text with the arguments in order: %@ takes a
// text, %d an integer, %g a double (printf's %g), %% gives a percent sign. The
// format is only scanned, never handed to printf, so texts from devices and
// networks are safe in it and in the arguments. A placeholder left without an
// argument and any other percent sequence stay as they are; an argument of another
// kind than its placeholder asks for is written in its own form.
std::string fillPlaceholders(std::string_view format, std::span<const PXStatusArgument> arguments);
