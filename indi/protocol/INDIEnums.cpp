/*
 * Maps each INDI enumeration to and from its wire word through one table per enumeration. A case's
 * position in its table equals its underlying value.
 */
#include "indi/protocol/INDIEnums.h"

#include <array>
#include <cstddef>

namespace {

// The words of each enumeration, in the order of its cases.
constexpr std::array<std::string_view, 4> stateWords = {"Idle", "Ok", "Busy", "Alert"};
constexpr std::array<std::string_view, 5> typeWords = {"Switch", "Text", "Number", "Light", "BLOB"};
constexpr std::array<std::string_view, 3> permissionWords = {"ro", "wo", "rw"};
constexpr std::array<std::string_view, 3> ruleWords = {"OneOfMany", "AtMostOne", "AnyOfMany"};

// Searches the table in order and casts the matching index to the enumeration. This works because
// each enum lists its cases in table order starting from zero: "Busy" sits at index 2 and gives
// INDIState::BUSY.
template <class Enumeration, size_t count>
std::optional<Enumeration> find(const std::array<std::string_view, count>& words,
                                std::string_view word) {
    for (size_t index = 0; index < count; ++index) {
        if (words[index] == word) {
            return static_cast<Enumeration>(index);
        }
    }
    return std::nullopt;
}

}  // namespace

std::string_view wireWord(INDIState state) {
    // at() throws std::out_of_range for a value outside the table instead of reading past its end.
    return stateWords.at(static_cast<size_t>(state));
}

std::string_view wireWord(INDIType type) {
    return typeWords.at(static_cast<size_t>(type));
}

std::string_view wireWord(INDIPermission permission) {
    return permissionWords.at(static_cast<size_t>(permission));
}

std::string_view wireWord(INDIRule rule) {
    return ruleWords.at(static_cast<size_t>(rule));
}

template <>
std::optional<INDIState> fromWireWord<INDIState>(std::string_view word) {
    // Each specialization only pairs an enumeration with its table; the search itself is shared.
    return find<INDIState>(stateWords, word);
}

template <>
std::optional<INDIType> fromWireWord<INDIType>(std::string_view word) {
    return find<INDIType>(typeWords, word);
}

template <>
std::optional<INDIPermission> fromWireWord<INDIPermission>(std::string_view word) {
    return find<INDIPermission>(permissionWords, word);
}

template <>
std::optional<INDIRule> fromWireWord<INDIRule>(std::string_view word) {
    return find<INDIRule>(ruleWords, word);
}
