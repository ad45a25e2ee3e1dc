#include "zlk/ProductTable.h"

#include <algorithm>

void ZlkProductTable::add(ZlkProduct product) {
    if (!product.model || !product.make) {
        return;
    }
    std::lock_guard lock(mutex_);
    const auto same = std::find_if(products_.begin(), products_.end(), [&](const ZlkProduct& p) {
        return p.model->productId == product.model->productId;
    });
    if (same != products_.end()) {
        *same = std::move(product);
    } else {
        products_.push_back(std::move(product));
    }
}

const ZlkModelInfo* ZlkProductTable::find(uint16_t productId) const {
    std::lock_guard lock(mutex_);
    for (const ZlkProduct& product : products_) {
        if (product.model->productId == productId) {
            return product.model;
        }
    }
    return nullptr;
}

CameraPtr ZlkProductTable::make(uint16_t productId) const {
    std::function<CameraPtr()> factory;
    {
        std::lock_guard lock(mutex_);
        for (const ZlkProduct& product : products_) {
            if (product.model->productId == productId) {
                factory = product.make;
                break;
            }
        }
    }
    return factory ? factory() : nullptr;
}

std::vector<uint16_t> ZlkProductTable::productIds() const {
    std::lock_guard lock(mutex_);
    std::vector<uint16_t> ids;
    for (const ZlkProduct& product : products_) {
        ids.push_back(product.model->productId);
    }
    return ids;
}

ZlkProductTable& zlkProducts() {
    static ZlkProductTable table;
    return table;
}
