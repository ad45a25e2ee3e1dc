/*
 * Implements the item kinds. Each item fixes its name, optional label and full name at
 * construction and reaches its property only through a weak pointer. Each kind overrides
 * valueText, so the shared appendDefElement writes the right value inside a def element whose type
 * word comes from the property. Number items replace that writer with their own defNumber form,
 * which carries the format and limits.
 */
#include "indi/protocol/INDIItem.h"

#include "indi/protocol/INDIProperty.h"
#include "indi/protocol/INDIText.h"

namespace {

// With the property already gone, the full name starts with the full stop, e.g. ".WIDTH".
std::string fullNameOf(const std::shared_ptr<INDIProperty>& property, const std::string& name) {
    return (property ? property->name() : std::string()) + "." + name;
}

}  // namespace

// The full name is computed from name_ after the name has been moved in; name_ is declared before
// fullName_, so it is ready first.
INDIItem::INDIItem(const std::shared_ptr<INDIProperty>& property, std::string name,
                   std::optional<std::string> label)
    : property_(property),
      name_(std::move(name)),
      label_(std::move(label)),
      fullName_(fullNameOf(property, name_)) {}

INDIItem::~INDIItem() = default;

std::string INDIItem::valueText() const {
    return "Undefined";
}

std::string INDIItem::defElement() const {
    // Locked once, so the type word comes from a property that stays alive for the call.
    const auto holder = property();
    std::string text;
    appendDefElement(text, holder ? holder->typeName() : std::string_view("Undefined"));
    return text;
}

void INDIItem::appendDefElement(std::string& out, std::string_view type) const {
    out += "<def";
    out += type;
    out += " name='";
    appendEscaped(out, name_);
    // Without a label the attribute is left out rather than written empty.
    if (label_) {
        out += "' label='";
        appendEscaped(out, *label_);
    }
    out += "'>";
    // The value text goes through the same escaping as the name and label.
    appendEscaped(out, valueText());
    out += "</def";
    out += type;
    out += ">\n";
}

INDITextItem::INDITextItem(const std::shared_ptr<INDIProperty>& property, std::string name,
                           std::optional<std::string> label, std::string value)
    : INDIItem(property, std::move(name), std::move(label)), value_(std::move(value)) {}

std::string INDITextItem::valueText() const {
    return value_;
}

INDISwitchItem::INDISwitchItem(const std::shared_ptr<INDIProperty>& property, std::string name,
                               std::optional<std::string> label, bool value)
    : INDIItem(property, std::move(name), std::move(label)), value_(value) {}

std::string INDISwitchItem::valueText() const {
    return value_ ? "On" : "Off";
}

INDINumberItem::INDINumberItem(const std::shared_ptr<INDIProperty>& property, std::string name,
                               std::optional<std::string> label, std::string format, double min,
                               double max, double step, double value)
    : INDIItem(property, std::move(name), std::move(label)),
      format_(std::move(format)),
      min_(min),
      max_(max),
      step_(step),
      value_(value) {}

std::string INDINumberItem::valueText() const {
    return indiShortNumber(value_);
}

// Ignores the given type word and always writes defNumber, so a number item keeps its element
// under any property type.
void INDINumberItem::appendDefElement(std::string& out, std::string_view /*type*/) const {
    out += "<defNumber name='";
    appendEscaped(out, name());
    out += "' format='";
    appendEscaped(out, format_);
    out += "' min='";
    // The limits use the long number form; the value below uses the short one.
    out += indiLongNumber(min_);
    out += "' max='";
    out += indiLongNumber(max_);
    out += "' step='";
    out += indiLongNumber(step_);
    if (label()) {
        out += "' label='";
        appendEscaped(out, *label());
    }
    out += "'>";
    // The short number text is written without escaping.
    out += valueText();
    out += "</defNumber>\n";
}

INDILightItem::INDILightItem(const std::shared_ptr<INDIProperty>& property, std::string name,
                             std::optional<std::string> label, INDIState value)
    : INDIItem(property, std::move(name), std::move(label)), value_(value) {}

std::string INDILightItem::valueText() const {
    return std::string(wireWord(value_));
}

INDIBLOBItem::INDIBLOBItem(const std::shared_ptr<INDIProperty>& property, std::string name,
                           std::optional<std::string> label, std::string format, int64_t size)
    : INDIItem(property, std::move(name), std::move(label)),
      format_(std::move(format)),
      size_(size) {}

// An empty value text makes the shared writer emit an empty def element for BLOBs.
std::string INDIBLOBItem::valueText() const {
    return {};
}
