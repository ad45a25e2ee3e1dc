#include "image/FITSImage.h"

// Placeholder until the statistics are built: leaves every statistic as it is.
void FITSImage::histogram() {}
