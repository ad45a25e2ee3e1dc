#pragma once

#include <optional>
#include <string_view>

// The four small enumerations of the INDI protocol. Every case stands for one
// wire word, which wireWord gives. fromWireWord takes back exactly those words:
// the comparison is case-sensitive and nothing is trimmed, so "OK", "ok" and
// "Ok " give nullopt, and the caller decides what an unknown word means.

// "Idle", "Ok", "Busy", "Alert"
enum class INDIState { IDLE, OK, BUSY, ALERT };
// "Switch", "Text", "Number", "Light", "BLOB"
enum class INDIType { SWITCH, TEXT, NUMBER, LIGHT, BLOB };
// "ro", "wo", "rw"
enum class INDIPermission { RO, WO, RW };
// "OneOfMany", "AtMostOne", "AnyOfMany"
enum class INDIRule { ONE_OF_MANY_RULE, AT_MOST_ONE_RULE, ANY_OF_MANY_RULE };

std::string_view wireWord(INDIState state);
std::string_view wireWord(INDIType type);
std::string_view wireWord(INDIPermission permission);
std::string_view wireWord(INDIRule rule);

template <class Enumeration>
std::optional<Enumeration> fromWireWord(std::string_view word);
template <>
std::optional<INDIState> fromWireWord<INDIState>(std::string_view word);
template <>
std::optional<INDIType> fromWireWord<INDIType>(std::string_view word);
template <>
std::optional<INDIPermission> fromWireWord<INDIPermission>(std::string_view word);
template <>
std::optional<INDIRule> fromWireWord<INDIRule>(std::string_view word);
