#pragma once

#include <cstdint>

#include "zlk/ModelInfo.h"

// Steps shared by the model rows that make one sensor's cameras from one row.
namespace row_twins {

// The mono sensor of a colour row: no colour, no white balance, RAW8 and RAW16
// only.
constexpr ZlkModelInfo monoInfo(ZlkModelInfo info) {
    info.capabilities.colour = false;
    info.capabilities.wbRed = false;
    info.capabilities.wbBlue = false;
    info.capabilities.rgb24 = false;
    info.capabilities.y8 = false;
    return info;
}

// A twin of a row: the same sensor under its own names, product id and log
// tags (a row with `info`, `logTag` and `destructorTag`).
template <class Row>
constexpr Row twin(Row row, const char* longName, const char* shortName, uint16_t productId,
                   const char* logTag, const char* destructorTag) {
    row.info.longName = longName;
    row.info.shortName = shortName;
    row.info.productId = productId;
    row.logTag = logTag;
    row.destructorTag = destructorTag;
    return row;
}

}  // namespace row_twins
