#include "image/FITSSplitTestHook.h"

#include <utility>

namespace fits {

namespace {

// The alteration made last on this thread and still alive, or none.
thread_local const TestSplitAlteration* current = nullptr;

}  // namespace

TestSplitAlteration::TestSplitAlteration(SplitAlteration alteration)
    : alteration_(std::move(alteration)), outer_(current) {
    current = this;
}

TestSplitAlteration::~TestSplitAlteration() {
    current = outer_;
}

void applyTestSplitAlteration(std::vector<HduExtent>& split) {
    if (current != nullptr && current->alteration_) {
        current->alteration_(split);
    }
}

}  // namespace fits
