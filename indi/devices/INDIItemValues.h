#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "indi/protocol/INDIEnums.h"
#include "indi/protocol/INDIItem.h"

class INDIDevice;

// How the INDI device handlers read the items a server defines and updates.
// Each handler knows an item by its full name and expects it of one kind (a
// number for sizes, a switch for CONNECTION, ...); an item of another kind, or a
// number that is no whole number it can use, is ignored rather than guessed at.

// The value with its fraction dropped, when it is finite and within the range
// of a signed 64-bit integer; nullopt otherwise.
std::optional<int64_t> wholeNumber(double value);

// The item as the kind the handler expects, or null when it is of another kind.
template <class Item>
const Item* itemAs(const std::shared_ptr<INDIItem>& item) {
    return dynamic_cast<const Item*>(item.get());
}

// The device and the state of the property the item belongs to; null and Idle
// once the model has let go of them.
std::shared_ptr<INDIDevice> deviceOf(const INDIItem& item);
INDIState stateOf(const INDIItem& item);

// When "debugINDI" is on, logs "<tag> <alias>.<full name> = <value> [<state>]".
void logItem(std::string_view tag, const INDIItem& item);

// The "debugINDI" setting (default off).
bool debugINDI();
