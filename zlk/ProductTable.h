#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>

#include "zlk/CameraBase.h"

// The camera models the library knows, by USB product id (vendor 0x03C3): the one
// registry of models. It always has the same rows, in the enumeration's order;
// a row gets its model's description and creator when the program registers the
// model (the composition root calls the models' registration once, before cameras
// are looked for). A row without a creator names a product the library lists but
// cannot open yet.
struct ZlkProduct {
    uint16_t productId = 0;
    // The model's constexpr description; null until the model is registered.
    const ZlkModelInfo* model = nullptr;
    // Makes a camera object of the model; empty until the model is registered.
    std::function<CameraPtr()> make;
};

class ZlkProductTable {
  public:
    static constexpr size_t kProductCount = 38;
    // The product ids, in the enumeration's order.
    static constexpr std::array<uint16_t, kProductCount> kProductIds{
        0x130A, 0x120A, 0x120B, 0x035B, 0x035A, 0x030A, 0x034B, 0x120D, 0x120E, 0x136A,
        0x178A, 0x185A, 0x185B, 0x174A, 0x174B, 0x224A, 0x224B, 0x174C, 0x174D, 0x178B,
        0x071A, 0x290C, 0x290D, 0x128A, 0x094A, 0x226A, 0x290A, 0x290B, 0x1600, 0x1601,
        0x031A, 0x031B, 0x178C, 0x178D, 0x1602, 0x1603, 0x252A, 0x299B};

    // Every row, none registered.
    ZlkProductTable();
    ZlkProductTable(const ZlkProductTable& other);
    ZlkProductTable& operator=(const ZlkProductTable&) = delete;

    static bool Lists(uint16_t productId);

    // Fills the row of the model's product id. False, changing nothing, for a
    // product id that has no row or without a creator.
    bool Register(const ZlkModelInfo& model, std::function<CameraPtr()> make);
    // Replaces the creator of a row (tests put a test model in); false for a
    // product id that has no row.
    bool SetCreator(uint16_t productId, std::function<CameraPtr()> make);

    // The registered description, or null.
    const ZlkModelInfo* Find(uint16_t productId) const;
    // A new camera object, or null for a product without a row or a creator.
    CameraPtr Make(uint16_t productId) const;
    ZlkProduct Row(size_t index) const;

  private:
    ZlkProduct* RowOf(uint16_t productId);

    mutable std::mutex mutex_;
    std::array<ZlkProduct, kProductCount> rows_;
};

// The process-wide table that the program's composition root fills.
ZlkProductTable& zlkProducts();
