#pragma once

#include <fitsio.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// How the samples of an image's planes are cut into runs for reading through
// CFITSIO. The library decodes every tile a read touches, whole, each time: a run
// that ends inside a tile makes it decode that tile again for the next run. Runs
// made here therefore end only where a row of tiles ends (the last rows of a
// plane may make a shorter row of tiles), so each tile is decoded once for a read
// of all runs, as long as a row of tiles fits the limit. A row of tiles above the
// limit is cut into as few runs as the limit allows, of whole rows, or pieces of
// the limit itself when one row exceeds it: its tiles are then decoded once for
// each run that touches them.
//
// Samples are numbered from 0 in file order over the planes read: plane p holds
// samples p * width * height up to the next plane's first.
namespace fits {

// The image's size and the height of its tiles (1 for an uncompressed image, whose
// rows can be read one by one; a tile taller than the image is cut to it).
struct SampleGrid {
    int64_t width = 0;
    int64_t height = 0;
    int64_t planes = 1;
    int64_t tileHeight = 1;
};

// Samples first ... first + count - 1.
struct SampleRun {
    int64_t first = 0;
    int64_t count = 0;

    bool operator==(const SampleRun&) const = default;
};

// The runs that read every sample of the grid's planes once, in order. Each run
// holds at most `limit` samples (at least 1 is taken). When all samples fit
// `preferred` (at most `limit`), one run reads them all; otherwise each run lies
// within one plane and holds as many whole rows of tiles as fit `preferred`, but
// at least one row of tiles; when a row of tiles exceeds `limit`, as many rows as
// fit `limit`. Nothing for an empty grid.
std::vector<SampleRun> sampleRuns(const SampleGrid& grid, int64_t preferred, int64_t limit);

// What the library must be allowed before it reads a run: the readers of runs
// ask admit() before each read, in the order of the runs, with the runs numbered
// over all planes of the image (plane p from p * width * height on).
class RunGate {
  public:
    virtual ~RunGate() = default;
    // Whether the library may read runs[index]; the runs after it are those the
    // reader will read next.
    virtual bool admit(std::span<const SampleRun> runs, size_t index) = 0;
};

// What a reader of runs returns when a gate did not admit a run: no status of
// the library's is negative.
inline constexpr int kRunRefused = -1;

// Reads runs[index] through the library as samples of the library's `type` into
// `out`, once the gate, when given, has admitted it. Returns 0, the library's
// status, or kRunRefused.
int readAdmittedRun(fitsfile* file, std::span<const SampleRun> runs, size_t index, int type,
                    void* out, RunGate* gate);

}  // namespace fits
