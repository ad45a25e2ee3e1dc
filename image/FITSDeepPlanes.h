#pragma once

#include <fitsio.h>

#include <cstdint>
#include <span>

#include "image/FITSSampleRuns.h"

// Planes read through CFITSIO and turned into 16-bit planes: 32- and 64-bit and
// floating-point images rescaled from their darkest to their brightest sample,
// and 16-bit planes whose samples fall outside 0..65535 clipped. Samples are read
// in the runs of fits::sampleRuns, so the library decodes each tile of a
// compressed image once per pass over the planes; a gate, when given, admits
// each run before the library reads it (fits::TileGate).
//
// Deep samples are read as doubles, or in the image's own type (32-bit integers
// or floats) when fits::samplesAsStored says that they then convert to exactly
// the doubles the library would give: the planes are the same either way, and
// the library converts less and the samples held take half the memory.
//
// Memory: besides the 16-bit planes, the samples held at once never exceed the
// limit of RunSizes (kMaxBufferedSamples, 36 Mi samples: 288 MiB of doubles or
// 144 MiB of 32-bit samples, unless a caller asks for less), with the library's
// own buffers of the tile it decodes. Deep samples read in one run (an image of
// one tile, which every read decodes whole, or one within the preferred size)
// are read once and kept until rescaled. Those read in more runs are read
// twice, once for the range and once to rescale, holding one run at a time, so
// a tile-compressed image has each tile decoded twice. Keeping them all instead
// would cost fresh memory, up to 8 bytes a sample, and each page of fresh
// memory costs a page fault at its first touch: on a virtual machine that
// shadows its guest's page tables some 20 us a 4 KiB page and up to a few
// milliseconds a 2 MiB huge page, more than decoding the samples again (for a
// 36-megapixel frame of Rice-coded floats, 360 MiB touched against 72). A
// clipped plane is read once, in runs.
namespace fits {

// The most samples held at once: a 36-megapixel plane and room to spare.
inline constexpr int64_t kMaxBufferedSamples = int64_t{36} << 20;

// The size of a run that is not a whole image: small enough to stay in the
// processor's caches while it is looked at.
inline constexpr int64_t kPreferredRunSamples = int64_t{1} << 17;

// The preferred size of a run of a tile-compressed image read through a gate,
// smaller: while the library decodes one run, the tiles of the next are fetched
// through its buffers of the file (NIOBUF blocks of IOBUFLEN bytes) for their
// check, and shorter runs keep more of those bytes there for the library's own
// read instead of reading them from the file again; and the first run, whose
// check nothing overlaps, is checked sooner.
inline constexpr int64_t kPreferredGatedRunSamples = int64_t{1} << 15;

// The sizes given to fits::sampleRuns.
struct RunSizes {
    int64_t preferred = kPreferredRunSamples;
    int64_t limit = kMaxBufferedSamples;
};

// The type the library is asked to read deep samples into.
enum class DeepSamples { Int32, Float, Double };

// The grid of the image at the current HDU: rows of tiles of the height its
// ZTILE2 card gives (1 when absent) when it is tile-compressed, single rows when
// it is not, or when that cannot be told.
SampleGrid sampleGridOf(fitsfile* file, int64_t width, int64_t height, int64_t planes);

// Reads planes 0 ... planes.size() - 1 of the image as `type` and stores in
// planes[p] each sample v as trunc((v - min) / ((max - min) / 65535)), computed in
// doubles and kept inside 0..65535, where min and max are the darkest and
// brightest finite sample of all those planes; NaN and -inf become 0, +inf 65535,
// and all finite samples 0 when they are equal. When no sample is finite the
// planes are left as they are. Returns 0, the status of the library's read that
// failed, or kRunRefused when the gate refused a run.
int readRescaledPlanes(fitsfile* file, const SampleGrid& grid, std::span<uint16_t* const> planes,
                       DeepSamples type = DeepSamples::Double, RunGate* gate = nullptr,
                       RunSizes sizes = {});

// Reads plane `plane` of the image as doubles and stores each sample truncated
// toward zero and kept inside 0..65535, as CFITSIO converts to unsigned 16 bits
// (NaN becomes 0). Returns 0, the status of the library's read that failed, or
// kRunRefused when the gate refused a run.
int readClippedPlane(fitsfile* file, const SampleGrid& grid, int64_t plane, uint16_t* out,
                     RunGate* gate = nullptr, RunSizes sizes = {});

// The runs of plane `plane` of the grid, numbered over all its planes.
std::vector<SampleRun> planeRuns(const SampleGrid& grid, int64_t plane, RunSizes sizes);

}  // namespace fits
