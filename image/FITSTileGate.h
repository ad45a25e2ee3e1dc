#pragma once

#include <fitsio.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "image/FITSSampleRuns.h"
#include "image/FITSTiles.h"
#include "image/SingleJobThread.h"

// The check of a tile-compressed image's tiles (fits::CompressedTable,
// fits::tileArrayProblem), made as the image is read instead of all before it:
// the library reads a run of samples only once every tile it decodes for that run
// has passed, and while it decodes one run, a thread of the gate's own checks the
// tiles of the next. The tiles are checked in table order, each once: the
// table's header, then each tile's array and its bytes, and the first one
// refused stops the reading with its reason: no tile is ever handed to the
// library unchecked, and none after a refused one. An image read in one run (one
// tile, or a small image) is checked whole before it is read, as nothing can be
// checked while the library decodes.
//
// The gate and its thread belong to the thread that reads the file: only that
// thread calls the library (the check's thread looks at fetched bytes only), and
// the destructor joins the check's thread on every path.
//
// Memory: the fetched bytes of the tiles being checked, those of one run, held
// in one buffer that is reused (a run's tiles are fetched in batches of
// kMaxBatchBytes when they hold more, and a tile larger than that alone).
namespace fits {

class TileGate : public RunGate {
  public:
    static constexpr size_t kMaxBatchBytes = size_t{16} << 20;

    // Reads the table's header through the library; problem() when the image must
    // not be decoded whatever its tiles hold. `split` is the check's split of the
    // HDU, whose heap every tile must lie in; `planes` planes are to be read.
    // `starter` starts the gate's thread (std::jthread unless given).
    TileGate(fitsfile* file, const HduExtent& split, int planes,
             SingleJobThread::Starter starter = {});
    TileGate(const TileGate&) = delete;
    TileGate& operator=(const TileGate&) = delete;

    // Why the image is refused, once it is.
    const std::optional<std::string>& problem() const { return problem_; }
    const TileGrid& grid() const { return table_.grid(); }

    // Checks the tiles that the library decodes to read runs[index] (every tile of
    // each row of tiles the run touches), and starts checking on the gate's thread
    // those of runs[index + 1]. False, with problem(), when a tile is refused, or
    // when the gate's thread cannot be started: the image is then refused with
    // that reason rather than read on unchecked or waited for.
    bool admit(std::span<const SampleRun> runs, size_t index) override;

    // Checks every tile of the planes not checked yet: a reader whose read failed
    // reports a refused tile first, as when the whole image was checked before it
    // was read. False, with problem(), when a tile is refused.
    bool checkAll();

  private:
    // Tiles fetched in table order from `first` on, and what checking them found.
    struct Batch {
        int64_t first = 0;
        std::vector<TileArray> arrays;
        std::vector<unsigned char> bytes;
        std::optional<std::string> fetchProblem;  // of the tile after the arrays
        std::optional<std::string> problem;       // of arrays[refused]
        size_t refused = 0;
    };

    int64_t tilesFor(const SampleRun& run) const;
    void fetch(int64_t end);
    void checkBatch();
    bool takeBatch();
    bool checkThrough(int64_t end);
    bool collect();

    CompressedTable table_;
    std::optional<std::string> problem_;
    int64_t checked_ = 0;  // the tiles that passed, from the first
    Batch batch_;
    bool checking_ = false;   // the thread checks batch_
    SingleJobThread thread_;  // last: joined before batch_ goes
};

}  // namespace fits
