#pragma once

#include <cstddef>

// Counts what the process holds through operator new, for tests that check
// what a piece of work allocates rather than what the system reports. The
// program that includes CountingAllocator.cpp replaces the global operator
// new and delete; the counts cover every thread.
namespace countingAllocator {

// Bytes held now.
size_t held();
// The most bytes held at once since the last resetPeak().
size_t peak();
// Starts the peak again from what is held now.
void resetPeak();

}  // namespace countingAllocator
