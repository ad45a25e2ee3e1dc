#pragma once

#include <functional>
#include <vector>

#include "image/FITSStructure.h"

// For tests only: a way to hand the loader another split of a file than the
// check made of it, so that a test can show that the loader holds the library's
// view of each HDU against the split it was handed (fits::libraryViewProblem)
// for a file whose every HDU both read alike. A test alters the split the way a
// check that read the file otherwise would split it (a data start moved by a
// block, another kind, an HDU left out) and loads a valid file through the real
// readers, which must refuse it with both views.
//
// Nothing in the application makes a TestSplitAlteration: without one, every
// load compares the library with the check's split as the check made it.
namespace fits {

// Changes the split (one HduExtent per HDU, in file order) in place.
using SplitAlteration = std::function<void(std::vector<HduExtent>& split)>;

// While it lives, each file that fits::openForReading opens on the thread that
// made it, once the check has passed it, is compared with the split as
// `alteration` leaves it instead of the check's own. Loads on other threads are
// untouched, and so is every load once it is gone: the alteration is held for
// this thread alone, so loads may go on in parallel on other threads. It must
// end on the thread that made it (it can be neither copied nor moved). Several
// on one thread end in the reverse order of their making, as scoped objects
// do: the one made last applies until it ends, then the one made before it.
class TestSplitAlteration {
  public:
    explicit TestSplitAlteration(SplitAlteration alteration);
    ~TestSplitAlteration();

    TestSplitAlteration(const TestSplitAlteration&) = delete;
    TestSplitAlteration& operator=(const TestSplitAlteration&) = delete;

  private:
    friend void applyTestSplitAlteration(std::vector<HduExtent>& split);

    SplitAlteration alteration_;
    const TestSplitAlteration* outer_;
};

// Applies the alteration live on this thread, if there is one, to the split
// that fits::openForReading is about to compare the library with.
void applyTestSplitAlteration(std::vector<HduExtent>& split);

}  // namespace fits
