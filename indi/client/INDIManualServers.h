#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "indi/discovery/ServiceRecord.h"

class Settings;

// INDI servers that the user adds by hand: the record made from the host and
// port fields, and their storage in the settings.

// The port the server list uses when none is given.
inline constexpr int defaultINDIPort = 7624;

// The TCP port typed into the port field: a decimal integer, with blanks around
// it and a sign allowed. An empty field, and 0, give defaultINDIPort. Anything
// else gives none, and the caller refuses it: a text that is not a whole number
// ("abc", "12abc", "7.5") and a port outside 1 to 65535 (a negative one, or one
// too large for a TCP port).
std::optional<int> parseINDIPort(std::string_view text);

// The record of a server typed in: the host text before its first "." as the
// name, the rest with a "." appended as the domain ("local." without a dot),
// the type "_indi._tcp" and the negative port. Its host() is then the text as
// typed ("localhost" and dotted texts), or the text with ".local" appended.
ServiceRecord manualINDIServer(std::string_view hostText, int port);

// The servers kept in the settings under "indiName<i>", "indiDomain<i>" and
// "indiPort<i>" (i = 1, 2, ...). An index without a name or a domain is
// skipped; one without a port uses defaultINDIPort; one whose port is not a
// TCP port is skipped with a log line. Indices 1 to 9 are always read, later
// ones as long as the index has one of its keys.
std::vector<ServiceRecord> restoreManualINDIServers(const Settings& settings);

// Stores the records under indices 1, 2, ... in order, and removes the keys of
// every index after them that restoreManualINDIServers would read.
void storeManualINDIServers(Settings& settings, const std::vector<ServiceRecord>& servers);
