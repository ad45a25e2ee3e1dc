/*
 * Writes the new-vector request messages. One template builds the opening tag with escaped device
 * and property names, then one element per pair in list order, then the closing tag. Each public
 * function supplies only its type word and how a value becomes text.
 */
#include "indi/protocol/INDINewVector.h"

#include "indi/protocol/INDIText.h"

namespace {

// Writes the vector with the element type word (Switch, Number, Text) and each
// value as valueText gives it, escaped.
template <class Values, class ValueText>
std::string newVectorText(std::string_view type, std::string_view device, std::string_view property,
                          const Values& values, ValueText valueText) {
    std::string text = "<new";
    text += type;
    text += "Vector device='";
    appendEscaped(text, device);
    text += "' name='";
    appendEscaped(text, property);
    text += "'>";
    // Each pair gives the element's name and value; the order of the list is the order on the
    // wire.
    for (const auto& [name, value] : values) {
        appendOneElement(text, type, name, valueText(value));
    }
    text += "</new";
    text += type;
    text += "Vector>";
    return text;
}

}  // namespace

std::string newSwitchVectorText(std::string_view device, std::string_view property,
                                const INDISwitchValues& values) {
    // Switch values are fixed words, so a view of a string literal outlives the call.
    return newVectorText("Switch", device, property, values,
                         [](bool on) { return std::string_view(on ? "On" : "Off"); });
}

std::string newNumberVectorText(std::string_view device, std::string_view property,
                                const INDINumberValues& values) {
    // Numbers go through the long form, so a whole value such as 1000 still carries a fractional
    // part.
    return newVectorText("Number", device, property, values, indiLongNumber);
}

std::string newTextVectorText(std::string_view device, std::string_view property,
                              const INDITextValues& values) {
    // Returns a view into the caller's string, which lives through the whole call.
    return newVectorText("Text", device, property, values,
                         [](const std::string& value) -> std::string_view { return value; });
}
