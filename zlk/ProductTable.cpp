/*
 * Holds one row per listed product id and lets models attach a description and a camera creator to
 * their row. A single mutex guards the rows, and RowOf expects the caller to hold it. Make copies
 * the creator under the lock and calls it after releasing it.
 */
#include "zlk/ProductTable.h"

#include <algorithm>

ZlkProductTable::ZlkProductTable() {
    for (size_t i = 0; i < kProductCount; ++i) {
        rows_[i].productId = kProductIds[i];
    }
}

ZlkProductTable::ZlkProductTable(const ZlkProductTable& other) {
    // Only the rows are copied, under the source's lock; the new table gets a mutex of its own.
    std::lock_guard lock(other.mutex_);
    rows_ = other.rows_;
}

bool ZlkProductTable::Lists(uint16_t productId) {
    // Reads only the constant id list, so no lock is needed.
    return std::find(kProductIds.begin(), kProductIds.end(), productId) != kProductIds.end();
}

ZlkProduct* ZlkProductTable::RowOf(uint16_t productId) {
    const auto found = std::find_if(rows_.begin(), rows_.end(), [&](const ZlkProduct& row) {
        return row.productId == productId;
    });
    return found == rows_.end() ? nullptr : &*found;
}

bool ZlkProductTable::Register(const ZlkModelInfo& model, std::function<CameraPtr()> make) {
    if (!make) {
        return false;
    }
    std::lock_guard lock(mutex_);
    ZlkProduct* row = RowOf(model.productId);
    if (!row) {
        return false;
    }
    row->model = &model;
    row->make = std::move(make);
    return true;
}

bool ZlkProductTable::SetCreator(uint16_t productId, std::function<CameraPtr()> make) {
    std::lock_guard lock(mutex_);
    ZlkProduct* row = RowOf(productId);
    if (!row) {
        return false;
    }
    row->make = std::move(make);
    return true;
}

const ZlkModelInfo* ZlkProductTable::Find(uint16_t productId) const {
    std::lock_guard lock(mutex_);
    for (const ZlkProduct& row : rows_) {
        if (row.productId == productId) {
            return row.model;
        }
    }
    return nullptr;
}

CameraPtr ZlkProductTable::Make(uint16_t productId) const {
    // Calling the creator outside the lock lets it use the table itself without deadlocking on the
    // non-recursive mutex.
    std::function<CameraPtr()> creator;
    {
        std::lock_guard lock(mutex_);
        for (const ZlkProduct& row : rows_) {
            if (row.productId == productId) {
                creator = row.make;
                break;
            }
        }
    }
    return creator ? creator() : nullptr;
}

ZlkProduct ZlkProductTable::Row(size_t index) const {
    std::lock_guard lock(mutex_);
    // An out-of-range index gives an empty row with product id 0.
    return index < rows_.size() ? rows_[index] : ZlkProduct{};
}

ZlkProductTable& zlkProducts() {
    // Built on the first call; C++ makes that initialisation thread-safe.
    static ZlkProductTable table;
    return table;
}
