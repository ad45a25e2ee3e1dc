#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The messages by which a client asks a server to change a property of one of
// its devices. Each names its items in the order of the list given, so the
// bytes on the wire follow from the call alone. The result is one whole text
// without line ends: the opening element, one element per entry and the
// closing element; an empty list still gives the opening and the closing.
//
//   <newNumberVector device='D' name='P'><oneNumber
//   name='EXPOSURE'>1000.0</oneNumber></newNumberVector>
//
// Names and text values are escaped (INDIText.h); switches read "On" or "Off",
// numbers are written in the long form.

using INDISwitchValues = std::vector<std::pair<std::string, bool>>;
using INDINumberValues = std::vector<std::pair<std::string, double>>;
using INDITextValues = std::vector<std::pair<std::string, std::string>>;

std::string newSwitchVectorText(std::string_view device, std::string_view property,
                                const INDISwitchValues& values);
std::string newNumberVectorText(std::string_view device, std::string_view property,
                                const INDINumberValues& values);
std::string newTextVectorText(std::string_view device, std::string_view property,
                              const INDITextValues& values);
