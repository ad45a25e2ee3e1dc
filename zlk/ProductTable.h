#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "zlk/CameraBase.h"

// The camera models the library can open, by USB product id. The library knows
// no model itself: the program's composition root adds each model's row and
// factory with explicit calls before cameras are looked for, and the camera
// interface makes its camera objects through the table.
struct ZlkProduct {
    const ZlkModelInfo* model = nullptr;
    std::function<CameraPtr()> make;
};

class ZlkProductTable {
  public:
    // Adds a model, or replaces the one with the same product id. Ignored without
    // a row or a factory.
    void add(ZlkProduct product);
    // The model with this product id, or none.
    const ZlkModelInfo* find(uint16_t productId) const;
    // A new camera object of the model, or null for an unknown product id.
    CameraPtr make(uint16_t productId) const;
    // The product ids in the order they were added.
    std::vector<uint16_t> productIds() const;

  private:
    mutable std::mutex mutex_;
    std::vector<ZlkProduct> products_;
};

// The process-wide table.
ZlkProductTable& zlkProducts();
