#include "image/FITSSampleRuns.h"

#include <algorithm>

namespace fits {

std::vector<SampleRun> sampleRuns(const SampleGrid& grid, int64_t preferred, int64_t limit) {
    if (grid.width < 1 || grid.height < 1 || grid.planes < 1) {
        return {};
    }
    limit = std::max<int64_t>(limit, 1);
    preferred = std::clamp<int64_t>(preferred, 1, limit);
    const int64_t planeSamples = grid.width * grid.height;
    const int64_t total = planeSamples * grid.planes;
    if (total <= preferred) {
        return {{0, total}};
    }
    // Runs are made of whole units: rows of tiles, as many as fit the preferred
    // size; else, as each run then decodes the tiles it touches, as few runs as
    // the limit allows: as many rows as fit it, or pieces of the limit itself.
    const int64_t tileRowSamples =
        std::clamp<int64_t>(grid.tileHeight, 1, grid.height) * grid.width;
    const bool wholeTiles = tileRowSamples <= limit;
    const int64_t unit = wholeTiles ? tileRowSamples : std::min(grid.width, limit);
    const int64_t span = std::max<int64_t>(1, (wholeTiles ? preferred : limit) / unit) * unit;
    std::vector<SampleRun> runs;
    runs.reserve(static_cast<size_t>(grid.planes * ((planeSamples + span - 1) / span)));
    for (int64_t plane = 0; plane < grid.planes; ++plane) {
        for (int64_t start = 0; start < planeSamples; start += span) {
            runs.push_back({plane * planeSamples + start, std::min(span, planeSamples - start)});
        }
    }
    return runs;
}

int readAdmittedRun(fitsfile* file, std::span<const SampleRun> runs, size_t index, int type,
                    void* out, RunGate* gate) {
    if (gate != nullptr && !gate->admit(runs, index)) {
        return kRunRefused;
    }
    int status = 0;
    int anyNull = 0;
    fits_read_img(file, type, 1 + runs[index].first, runs[index].count, nullptr, out, &anyNull,
                  &status);
    return status;
}

}  // namespace fits
