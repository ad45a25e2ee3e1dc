/*
 * Writes a property as the XML of its def and set vectors. Both vectors come from vectorText,
 * which calls the virtual typeName once for the type word used in the vector's tags and its items'
 * elements, and the virtual appendAttributes for the attribute list, so a subclass changes either
 * without touching the layout. The group is held weakly and the device is reached only through it,
 * so either may be gone by the time text is written.
 */
#include "indi/protocol/INDIProperty.h"

#include "indi/protocol/INDIDevice.h"
#include "indi/protocol/INDIGroup.h"
#include "indi/protocol/INDIItem.h"
#include "indi/protocol/INDIText.h"

INDIProperty::INDIProperty(const std::shared_ptr<INDIGroup>& group, std::string name,
                           INDIPermission permission, INDIState state,
                           std::optional<std::string> label)
    : group_(group),
      name_(std::move(name)),
      permission_(permission),
      state_(state),
      label_(std::move(label)) {}

INDIProperty::~INDIProperty() = default;

// Goes through the group, so a property whose group has gone has no device either, even if that
// device still exists.
std::shared_ptr<INDIDevice> INDIProperty::device() const {
    const auto holder = group();
    return holder ? holder->device() : nullptr;
}

std::string_view INDIProperty::typeName() const {
    return "Undefined";
}

std::string INDIProperty::attributes() const {
    std::string text;
    appendAttributes(text);
    return text;
}

// A gone group or device leaves an empty value (device='' or group='') rather than dropping the
// attribute; only the label is left out when absent.
void INDIProperty::appendAttributes(std::string& out) const {
    const auto holder = group();
    const auto owner = holder ? holder->device() : nullptr;
    out += "device='";
    if (owner) {
        appendEscaped(out, owner->name());
    }
    out += "' name='";
    appendEscaped(out, name_);
    out += "' group='";
    if (holder) {
        appendEscaped(out, holder->name());
    }
    if (label_) {
        out += "' label='";
        appendEscaped(out, *label_);
    }
    out += "' state='";
    out += wireWord(state_);
    out += "' perm='";
    out += wireWord(permission_);
    out += "'";
}

std::string INDIProperty::defVector() const {
    return vectorText("def", true);
}

std::string INDIProperty::setVector() const {
    return vectorText("set", false);
}

std::string INDIProperty::setVector(std::string_view message) const {
    return vectorText("set", false, message);
}

// For a switch property, kind "set" gives "<setSwitchVector device=... rule='OneOfMany'>\n", a
// line per item, then "</setSwitchVector>\n".
std::string INDIProperty::vectorText(std::string_view kind, bool definitions,
                                     std::optional<std::string_view> message) const {
    const std::string_view type = typeName();
    std::string text = "<";
    text += kind;
    text += type;
    text += "Vector ";
    appendAttributes(text);
    if (message) {
        text += " message='";
        appendEscaped(text, *message);
        text += "'";
    }
    text += ">\n";
    for (const auto& item : items_) {
        text += "  ";
        // In def vectors each item writes its own def element; in set vectors only the name and
        // value text go into a one element, followed here by a line feed.
        if (definitions) {
            item->appendDefElement(text, type);
        } else {
            appendOneElement(text, type, item->name(), item->valueText());
            text += "\n";
        }
    }
    text += "</";
    text += kind;
    text += type;
    text += "Vector>\n";
    return text;
}

std::string_view INDITextProperty::typeName() const {
    return wireWord(INDIType::TEXT);
}

INDISwitchProperty::INDISwitchProperty(const std::shared_ptr<INDIGroup>& group, std::string name,
                                       INDIPermission permission, INDIState state,
                                       std::optional<std::string> label, INDIRule rule)
    : INDIProperty(group, std::move(name), permission, state, std::move(label)), rule_(rule) {}

std::string_view INDISwitchProperty::typeName() const {
    return wireWord(INDIType::SWITCH);
}

// The rule is appended after perm, so it is always the last attribute of a switch vector.
void INDISwitchProperty::appendAttributes(std::string& out) const {
    INDIProperty::appendAttributes(out);
    out += " rule='";
    out += wireWord(rule_);
    out += "'";
}

std::string_view INDINumberProperty::typeName() const {
    return wireWord(INDIType::NUMBER);
}

std::string_view INDILightProperty::typeName() const {
    return wireWord(INDIType::LIGHT);
}

std::string_view INDIBLOBProperty::typeName() const {
    return wireWord(INDIType::BLOB);
}
