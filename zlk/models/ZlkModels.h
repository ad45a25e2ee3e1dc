#pragma once

#include <span>
#include <string>
#include <vector>

#include "zlk/CameraBase.h"
#include "zlk/ModelInfo.h"

class ZlkProductTable;

// One camera model of the library: its constexpr description and its creator.
struct ZlkModelRegistration {
    const ZlkModelInfo* info = nullptr;
    CameraPtr (*make)() = nullptr;
};

// Every camera model of the library, one per product id; each later model adds
// its row here.
std::vector<ZlkModelRegistration> zlkModelRegistrations();

// Gives each model its product-id row: the description and the creator. The
// result lists the problems, one line each: a model the table refused (its
// camera would be listed but could not be opened) or a product id registered
// twice. The program's composition root registers every model once, before
// cameras are looked for, and reports each problem as a start-up error.
[[nodiscard]] std::vector<std::string> registerZlkModels(
    ZlkProductTable& products, std::span<const ZlkModelRegistration> models);
// The same with zlkModelRegistrations().
[[nodiscard]] std::vector<std::string> registerZlkModels(ZlkProductTable& products);
