#include "image/FITSColumns.h"

#include <algorithm>
#include <cstdlib>

namespace fits {

namespace {

// Bytes of one element of a binary table column of this type letter; 0 for bits
// (X) and for letters that are no type.
int64_t elementBytes(char type) {
    switch (type) {
        case 'L':
        case 'B':
        case 'A':
            return 1;
        case 'I':
            return 2;
        case 'J':
        case 'E':
            return 4;
        case 'K':
        case 'D':
        case 'C':
        case 'P':
            return 8;
        case 'M':
        case 'Q':
            return 16;
        default:
            return 0;
    }
}

// A big-endian descriptor field of 4 (signed) or 8 bytes.
int64_t bigEndian(const unsigned char* bytes, int size) {
    uint64_t value = 0;
    for (int index = 0; index < size; ++index) {
        value = value << 8 | bytes[index];
    }
    return size == 4 ? static_cast<int32_t>(static_cast<uint32_t>(value))
                     : static_cast<int64_t>(value);
}

// The bytes of table rows read at once to look at their descriptors.
constexpr int64_t kDescriptorBlockBytes = 64 << 10;

// A column format "rT", or "rPt(max)" and "rQt(max)" for arrays in the heap.
std::optional<ColumnPlace> columnFormat(std::string_view text, std::string& problem) {
    ColumnPlace place;
    place.repeat = 1;
    size_t at = text.find_first_not_of(' ');
    const size_t digits = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
        ++at;
    }
    if (at >= text.size() || at - digits > 12) {
        problem = "is not valid";
        return std::nullopt;
    }
    if (at > digits) {
        place.repeat =
            std::strtoll(std::string(text.substr(digits, at - digits)).c_str(), nullptr, 10);
    }
    place.type = text[at];
    place.width =
        place.type == 'X' ? (place.repeat + 7) / 8 : place.repeat * elementBytes(place.type);
    if (place.type == 'P' || place.type == 'Q') {
        place.descriptorField = place.type == 'P' ? 4 : 8;
        const char element = at + 1 < text.size() ? text[at + 1] : 'B';
        place.elementBytes = std::max<int64_t>(elementBytes(element), 1);
    }
    return place;
}

}  // namespace

std::optional<std::string> binaryColumnLayout(const std::vector<std::string>& forms,
                                              std::vector<ColumnPlace>& places) {
    places.clear();
    int64_t offset = 0;
    for (size_t index = 0; index < forms.size(); ++index) {
        std::string problem;
        auto place = columnFormat(forms[index], problem);
        if (!place) {
            return "TFORM" + std::to_string(index + 1) + " " + problem;
        }
        place->offset = offset;
        offset += place->width;
        places.push_back(*place);
    }
    return std::nullopt;
}

int64_t arrayBytes(const ColumnPlace& place, int64_t count) {
    return count * place.elementBytes;
}

bool arrayInsideHeap(const ColumnPlace& place, int64_t count, int64_t offset,
                     const TableData& table) {
    const int64_t heapBytes = table.heapEnd - table.heapStart;
    if (count < 0 || offset < 0 || heapBytes < 0 || offset > heapBytes) {
        return false;
    }
    return count <= heapBytes / place.elementBytes &&
           arrayBytes(place, count) <= heapBytes - offset;
}

std::optional<ArrayOutside> firstArrayOutsideHeap(const ByteReader& read, uint64_t dataStart,
                                                  uint64_t fileSize, const TableData& table,
                                                  const std::vector<ColumnPlace>& places) {
    const int64_t rowBytes = table.rowBytes;
    const int64_t rows = table.rows;
    // The table's rows are read in blocks of whole rows: a descriptor each would
    // cost a read of the file for every tile.
    const int64_t blockRows =
        std::max<int64_t>(1, kDescriptorBlockBytes / std::max<int64_t>(rowBytes, 1));
    std::vector<unsigned char> block;
    int64_t blockStart = -1;  // the first row of the rows in `block`
    for (int column = 1; column <= static_cast<int>(places.size()); ++column) {
        const ColumnPlace& place = places[static_cast<size_t>(column - 1)];
        const int64_t fieldBytes = place.descriptorField;
        for (int64_t row = 0; fieldBytes != 0 && place.repeat > 0 && row < rows; ++row) {
            const uint64_t at = dataStart + static_cast<uint64_t>(row * rowBytes + place.offset);
            if (at + 2 * fieldBytes > fileSize) {
                break;
            }
            unsigned char fields[16];
            const unsigned char* bytes = fields;
            if (place.offset + 2 * fieldBytes > rowBytes) {
                // The library reads a descriptor wider than its column on into
                // the next one.
                if (!read(at, reinterpret_cast<char*>(fields),
                          static_cast<size_t>(2 * fieldBytes))) {
                    break;
                }
            } else {
                if (blockStart < 0 || row < blockStart || row >= blockStart + blockRows) {
                    // As many whole rows from this one as the block holds and the file has.
                    const uint64_t first = dataStart + static_cast<uint64_t>(row * rowBytes);
                    const uint64_t want =
                        static_cast<uint64_t>(std::min(blockRows, rows - row) * rowBytes);
                    block.resize(static_cast<size_t>(std::min(want, fileSize - first)));
                    blockStart = -1;
                    if (!read(first, reinterpret_cast<char*>(block.data()), block.size())) {
                        break;
                    }
                    blockStart = row;
                }
                bytes = block.data() + (row - blockStart) * rowBytes + place.offset;
            }
            const int64_t count = bigEndian(bytes, static_cast<int>(fieldBytes));
            const int64_t offset = bigEndian(bytes + fieldBytes, static_cast<int>(fieldBytes));
            if (!arrayInsideHeap(place, count, offset, table)) {
                return ArrayOutside{column, row + 1, count, offset};
            }
        }
    }
    return std::nullopt;
}

}  // namespace fits
