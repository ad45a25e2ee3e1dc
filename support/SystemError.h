#pragma once

#include <string>

// The system's text for an error number; safe to call from any thread.
std::string systemErrorText(int errorNumber);
