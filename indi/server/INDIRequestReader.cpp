/*
 * Turns the parser's events into request state. A vector's start clears the collected values, a
 * one element's start opens a text buffer that character runs fill, and that element's end files
 * the buffer into the map of its kind through the keep() budget. The vector's end hands the maps
 * to the handler. Going beyond the budget, or a switch request the handler turns away, refuses the
 * parse.
 */
#include "indi/server/INDIRequestReader.h"

#include <cctype>
#include <utility>

#include "indi/server/INDIConnection.h"
#include "support/NumberText.h"

namespace {

// Moves the attribute's value out, leaving the map entry emptied; an absent attribute gives none.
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
    // Skips one sign, then needs a digit or a point, so "-.5" reaches leadingDouble whole while
    // "inf" and "-" give 0.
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
    connection_.heard();
    if (name == "getProperties") {
        handler_.getProperties(connection_, take(attributes, "device"),
                               take(attributes, "property"));
    } else if (name == "newTextVector" || name == "newNumberVector" || name == "newSwitchVector") {
        device_ = take(attributes, "device");
        property_ = take(attributes, "name");
        message_ = take(attributes, "message");
        textValues_.clear();
        numberValues_.clear();
        switchValues_.clear();
        keptItems_ = 0;
        keptBytes_ = 0;
        // No buffer between one elements, so text outside them is not collected.
        text_.reset();
    } else if (name == "oneText" || name == "oneNumber" || name == "oneSwitch") {
        item_ = take(attributes, "name");
        text_ = std::string();
    }
}

void INDIRequestReader::parserFoundCharacters(std::string_view text) {
    connection_.heard();
    if (!text_) {
        return;
    }
    // Each run is trimmed on its own, and the buffer plus this run is checked against valueBytes.
    const std::string_view value = trimmedText(text);
    if (!indiFits(text_->size(), value.size(), limits().valueBytes)) {
        refuse(indiStatusValueTooLong);
        return;
    }
    text_->append(value);
}

void INDIRequestReader::parserDidEndElement(std::string_view name) {
    // A getProperties is heard, and answered, at its start: stamping its end
    // too would date the client's last word after the answer it was given.
    if (name != "getProperties") {
        connection_.heard();
    }
    if (name == "newTextVector" || name == "newNumberVector" || name == "newSwitchVector") {
        // Such a vector is dropped; its values stay until the next vector begins.
        if (!device_ || !property_) {
            return;
        }
        if (name == "newTextVector") {
            handler_.newTextVector(connection_, *device_, *property_, textValues_, message_);
        } else if (name == "newNumberVector") {
            handler_.newNumberVector(connection_, *device_, *property_, numberValues_, message_);
        } else if (!handler_.newSwitchVector(connection_, *device_, *property_, switchValues_,
                                             message_)) {
            refuse(indiStatusTooManyRequests);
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
            if (keep(*item_, text_->size())) {
                textValues_[*item_] = *text_;
            }
        } else if (name == "oneNumber") {
            // A number costs its name plus sizeof(double), a switch its name plus sizeof(bool),
            // whatever its text; a repeated name overwrites the map entry but is counted again.
            if (keep(*item_, sizeof(double))) {
                numberValues_[*item_] = leadingDecimal(*text_);
            }
        } else if (keep(*item_, sizeof(bool))) {
            switchValues_[*item_] = *text_ == "On";
        }
    }
    // Closing the buffer stops later characters, up to the next one element, from being collected.
    text_.reset();
}

bool INDIRequestReader::keep(const std::string& item, size_t valueBytes) {
    // The item count is checked before the bytes; counters grow only when both pass, so a refused
    // value leaves them as they were.
    if (keptItems_ >= limits().requestItems) {
        refuse(indiStatusTooManyItems);
        return false;
    }
    if (!indiFits(keptBytes_, item.size() + valueBytes, limits().requestBytes)) {
        refuse(indiStatusValueTooLong);
        return false;
    }
    ++keptItems_;
    keptBytes_ += item.size() + valueBytes;
    return true;
}
