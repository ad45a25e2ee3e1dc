#include "image/PlaneRecycler.h"

#include <algorithm>
#include <utility>

PlaneRecycler::PlaneRecycler(size_t capacity) : capacity_(capacity) {}

PlaneRecycler::Plane PlaneRecycler::take(size_t count) {
    Plane plane;
    {
        const std::lock_guard lock(mutex_);
        if (!kept_.empty()) {
            auto chosen = std::find_if(kept_.begin(), kept_.end(),
                                       [count](const Plane& kept) { return kept.size() == count; });
            if (chosen == kept_.end()) {
                chosen = kept_.end() - 1;
            }
            plane = std::move(*chosen);
            kept_.erase(chosen);
        }
    }
    // A plane of another size keeps its memory where it is large enough; only
    // samples added beyond its old size are written here.
    plane.resize(count);
    return plane;
}

void PlaneRecycler::give(Plane plane) {
    if (plane.capacity() == 0) {
        return;
    }
    const std::lock_guard lock(mutex_);
    if (kept_.size() < capacity_) {
        kept_.push_back(std::move(plane));
    }
}

size_t PlaneRecycler::kept() const {
    const std::lock_guard lock(mutex_);
    return kept_.size();
}
