#pragma once

#include <cstdint>
#include <span>

namespace plane_median {

// An estimate of the median of the samples, in single precision: the samples
// within one standard deviation of the mean are counted in 1001 bins and the
// middle is read off the bins. A plane whose samples are all equal gives that
// value; an empty plane, or one whose middle falls outside the bins, gives -1.
double estimate(std::span<const uint16_t> samples);

}  // namespace plane_median
