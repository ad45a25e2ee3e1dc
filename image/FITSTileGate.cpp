#include "image/FITSTileGate.h"

#include <algorithm>
#include <exception>
#include <utility>

namespace fits {

TileGate::TileGate(fitsfile* file, const HduExtent& split, int planes,
                   SingleJobThread::Starter starter)
    : problem_(table_.open(file, split, planes)), thread_(std::move(starter)) {}

// The tiles from the first on whose rows of tiles hold the run's last sample
// and those before it.
int64_t TileGate::tilesFor(const SampleRun& run) const {
    const TileGrid& grid = table_.grid();
    const int64_t imageRow = (run.first + std::max<int64_t>(run.count, 1) - 1) / grid.image[0];
    const int64_t row = imageRow % grid.image[1];
    const int64_t plane = imageRow / grid.image[1];
    const int64_t tileRow = row / grid.tile[1] + grid.tilesAlong(1) * (plane / grid.tile[2]);
    return std::min(table_.tiles(), (tileRow + 1) * grid.tilesAlong(0));
}

// Fetches the tiles after those checked, up to `end`, into the batch, until it
// holds kMaxBatchBytes or a tile is refused before its bytes are looked at.
// The gate's thread is idle.
void TileGate::fetch(int64_t end) {
    batch_.first = checked_;
    batch_.arrays.clear();
    batch_.bytes.clear();
    batch_.fetchProblem.reset();
    batch_.problem.reset();
    batch_.refused = 0;
    for (int64_t index = checked_; index < end; ++index) {
        if (!batch_.arrays.empty() && batch_.bytes.size() >= kMaxBatchBytes) {
            break;
        }
        TileArray array;
        if (auto problem = table_.fetch(index, batch_.bytes, array)) {
            batch_.fetchProblem = std::move(problem);
            break;
        }
        batch_.arrays.push_back(array);
    }
}

// Checks the batch's arrays in order up to the first refused; reads nothing but
// the batch, so it runs on the gate's thread as well as the reader's.
void TileGate::checkBatch() {
    size_t index = 0;
    try {
        for (; index < batch_.arrays.size(); ++index) {
            if (auto problem =
                    tileArrayProblem(table_.coding(), batch_.arrays[index], batch_.bytes)) {
                batch_.problem = std::move(problem);
                batch_.refused = index;
                return;
            }
        }
    } catch (const std::exception& error) {
        batch_.problem = std::string("cannot be checked: ") + error.what();
        batch_.refused = index;
    }
}

// Takes in what checking the batch found.
bool TileGate::takeBatch() {
    if (batch_.problem) {
        problem_ =
            tileProblemText(batch_.first + static_cast<int64_t>(batch_.refused), *batch_.problem);
        return false;
    }
    checked_ = batch_.first + static_cast<int64_t>(batch_.arrays.size());
    if (batch_.fetchProblem) {
        problem_ = tileProblemText(checked_, *batch_.fetchProblem);
        return false;
    }
    return true;
}

// Waits for the batch the gate's thread checks, if any, and takes it in.
bool TileGate::collect() {
    if (!checking_) {
        return true;
    }
    thread_.wait();
    checking_ = false;
    return takeBatch();
}

// Checks, on the reader's thread, the tiles up to `end` that are not checked yet.
bool TileGate::checkThrough(int64_t end) {
    if (problem_ || !collect()) {
        return false;
    }
    while (checked_ < end) {
        fetch(end);
        checkBatch();
        if (!takeBatch()) {
            return false;
        }
    }
    return true;
}

bool TileGate::admit(std::span<const SampleRun> runs, size_t index) {
    if (!checkThrough(tilesFor(runs[index]))) {
        return false;
    }
    if (index + 1 < runs.size()) {
        const int64_t ahead = tilesFor(runs[index + 1]);
        if (checked_ < ahead) {
            fetch(ahead);
            if (auto failure = thread_.start([this] { checkBatch(); })) {
                problem_ = "the tiles cannot be checked: their check's thread cannot be started (" +
                           *failure + ")";
                return false;
            }
            checking_ = true;
        }
    }
    return true;
}

bool TileGate::checkAll() {
    return checkThrough(table_.tiles());
}

}  // namespace fits
