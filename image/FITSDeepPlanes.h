#pragma once

#include <fitsio.h>

#include <cstdint>
#include <span>

#include "image/FITSSampleRuns.h"

// Planes read through CFITSIO as doubles and turned into 16-bit planes: 32- and
// 64-bit and floating-point images rescaled from their darkest to their
// brightest sample, and 16-bit planes whose samples fall outside 0..65535
// clipped. Samples are read in the runs of fits::sampleRuns, so the library
// decodes each tile of a compressed image once per pass over the planes.
//
// Memory: besides the 16-bit planes, the doubles held at once never exceed the
// limit of RunSizes (kMaxBufferedSamples, 288 MiB, unless a caller asks for
// less), with the library's own buffer of the tile it decodes. The deep planes
// of a compressed image are read once when all their samples fit the limit (a
// 36-megapixel gray frame of any sample type, or a colour cube of up to 12
// megapixels a plane), and their samples are kept until rescaled. Larger ones,
// and those of an uncompressed image, which decodes nothing and costs less to
// read again than to keep, are read twice, once for the range and once to
// rescale, holding one run at a time. A clipped plane is read once, in runs.
namespace fits {

// The most samples held as doubles at once: a 36-megapixel plane and room to spare.
inline constexpr int64_t kMaxBufferedSamples = int64_t{36} << 20;

// The size of a run that is not a whole image: small enough to stay in the
// processor's caches while it is looked at.
inline constexpr int64_t kPreferredRunSamples = int64_t{1} << 17;

// The sizes given to fits::sampleRuns.
struct RunSizes {
    int64_t preferred = kPreferredRunSamples;
    int64_t limit = kMaxBufferedSamples;
};

// The grid of the image at the current HDU: rows of tiles of the height its
// ZTILE2 card gives (1 when absent) when it is tile-compressed, single rows when
// it is not, or when that cannot be told.
SampleGrid sampleGridOf(fitsfile* file, int64_t width, int64_t height, int64_t planes);

// Reads planes 0 ... planes.size() - 1 of the image as doubles and stores in
// planes[p] each sample v as trunc((v - min) / ((max - min) / 65535)), kept inside
// 0..65535, where min and max are the darkest and brightest finite sample of all
// those planes; NaN and -inf become 0, +inf 65535, and all finite samples 0 when
// they are equal. When no sample is finite the planes are left as they are.
// Returns 0, or the status of the library's read that failed.
int readRescaledPlanes(fitsfile* file, const SampleGrid& grid, std::span<uint16_t* const> planes,
                       RunSizes sizes = {});

// Reads plane `plane` of the image as doubles and stores each sample truncated
// toward zero and kept inside 0..65535, as CFITSIO converts to unsigned 16 bits
// (NaN becomes 0). Returns 0, or the status of the library's read that failed.
int readClippedPlane(fitsfile* file, const SampleGrid& grid, int64_t plane, uint16_t* out,
                     RunSizes sizes = {});

}  // namespace fits
