#pragma once

#include <string>

// The text that identifies one object in log lines: its class name and address,
// for example "<SICamera: 0x55d0c8a1e2a0>".
std::string objectDescription(const char* className, const void* object);
