#pragma once

#include <string>
#include <string_view>
#include <vector>

// The application's short version string ("1.0.0").
std::string applicationVersion();

// Called once at start-up. Fills the local host names, then tells whether this
// version of the application runs for the first time: the key "initialized_"
// followed by the version is set to "YES" in the standard defaults, and true is
// returned, only when that key was not there yet. An empty version gives false
// and stores nothing.
bool initializeDefaults();
bool initializeDefaults(std::string_view version);

// initializeDefaults in two halves, for a launch that may end before the user
// has seen what a first run shows: whether this version runs for the first time
// (the local host names filled, nothing stored; false for an empty version), and
// the mark, stored at once, that it has run.
bool isFirstRun(std::string_view version);
void markFirstRun(std::string_view version);

// "localhost", this machine's host name and that name followed by ".local"
// (its name on the local network), once initializeDefaults has run.
std::vector<std::string> localHostNames();
