#include "indi/server/INDIRequestReader.h"

#include <cctype>
#include <utility>

#include "support/NumberText.h"

namespace {

std::optional<std::string> take(INDIAttributes& attributes, const std::string& name) {
    const auto found = attributes.find(name);
    if (found == attributes.end()) {
        return std::nullopt;
    }
    return std::move(found->second);
}

// The decimal number the text begins with; 0 when it begins with none (words
// such as "inf" or "nan" are not numbers here).
double leadingDecimal(std::string_view text) {
    size_t start = 0;
    if (start < text.size() && (text[start] == '+' || text[start] == '-')) {
        ++start;
    }
    if (start == text.size() ||
        !(std::isdigit(static_cast<unsigned char>(text[start])) || text[start] == '.')) {
        return 0;
    }
    return leadingDouble(text);
}

}  // namespace

void INDIRequestReader::parserDidStartElement(std::string_view name, INDIAttributes attributes) {
    if (name == "getProperties") {
        handler_.getProperties(take(attributes, "device"), take(attributes, "property"));
    } else if (name == "newTextVector" || name == "newNumberVector" || name == "newSwitchVector") {
        device_ = take(attributes, "device");
        property_ = take(attributes, "name");
        message_ = take(attributes, "message");
        textValues_.clear();
        numberValues_.clear();
        switchValues_.clear();
        text_.reset();
    } else if (name == "oneText" || name == "oneNumber" || name == "oneSwitch") {
        item_ = take(attributes, "name");
        text_ = std::string();
    }
}

void INDIRequestReader::parserFoundCharacters(std::string_view text) {
    if (text_) {
        text_->append(trimmedText(text));
    }
}

void INDIRequestReader::parserDidEndElement(std::string_view name) {
    if (name == "newTextVector" || name == "newNumberVector" || name == "newSwitchVector") {
        if (!device_ || !property_) {
            return;
        }
        if (name == "newTextVector") {
            handler_.newTextVector(*device_, *property_, textValues_, message_);
        } else if (name == "newNumberVector") {
            handler_.newNumberVector(*device_, *property_, numberValues_, message_);
        } else {
            handler_.newSwitchVector(*device_, *property_, switchValues_, message_);
        }
        return;
    }
    if (name != "oneText" && name != "oneNumber" && name != "oneSwitch") {
        return;
    }
    if (!item_) {
        return;
    }
    if (text_) {
        if (name == "oneText") {
            textValues_[*item_] = *text_;
        } else if (name == "oneNumber") {
            numberValues_[*item_] = leadingDecimal(*text_);
        } else {
            switchValues_[*item_] = *text_ == "On";
        }
    }
    text_.reset();
}
