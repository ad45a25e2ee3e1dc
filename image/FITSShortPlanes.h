#pragma once

#include <fitsio.h>

#include <cstdint>

#include "image/FITSDeepPlanes.h"
#include "image/FITSSampleRuns.h"

// 16-bit planes (8- and 16-bit images) read through CFITSIO in the runs of
// fits::sampleRuns, a gate, when given, admitting each run before the library
// reads it (fits::TileGate).
namespace fits {

// Reads plane `plane` of the image into `out`, samples outside 0..65535 clipped:
// as unsigned 16-bit samples, which the library converts, or, when
// `signedAsStored` (a SHORT_IMG whose samples the library hands out as they are
// stored, fits::samplesAsStored), as they are stored, the negative ones clipped to
// 0 here, which gives the same plane with less work. When the library reports a
// sample it cannot convert, the plane is read again through doubles and clipped
// (fits::readClippedPlane); a tile-compressed image stops decoding at the first
// tile that overflows. Sets `clipped` when a sample was clipped. Returns 0, the
// status of the library's read that failed, or kRunRefused when the gate refused
// a run.
int readShortPlane(fitsfile* file, const SampleGrid& grid, int64_t plane, uint16_t* out,
                   bool signedAsStored, RunGate* gate, bool& clipped, RunSizes sizes = {});

}  // namespace fits
