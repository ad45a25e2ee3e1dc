#include "image/FITSColumns.h"

#include <algorithm>
#include <cstdlib>

namespace fits {

namespace {

// Bytes of one element of a binary table column of this type letter (upper
// case), as the library sizes it; 0 for bits (X) and for letters that are no
// type. Besides the standard's letters the library takes U, V, W (unsigned
// 16-, 32- and 64-bit integers) and S (signed bytes).
int64_t elementBytes(char type) {
    switch (type) {
        case 'L':
        case 'B':
        case 'S':
        case 'A':
            return 1;
        case 'I':
        case 'U':
            return 2;
        case 'J':
        case 'V':
        case 'E':
            return 4;
        case 'K':
        case 'W':
        case 'D':
        case 'C':
            return 8;
        case 'M':
            return 16;
        default:
            return 0;
    }
}

// A big-endian descriptor field of 4 bytes (unsigned, as the library reads a
// P column's) or 8 (signed).
int64_t bigEndian(const unsigned char* bytes, int size) {
    uint64_t value = 0;
    for (int index = 0; index < size; ++index) {
        value = value << 8 | bytes[index];
    }
    return static_cast<int64_t>(value);
}

// The bytes of table rows read at once to look at their descriptors.
constexpr int64_t kDescriptorBlockBytes = 64 << 10;

char upperCase(char character) {
    return character >= 'a' && character <= 'z' ? static_cast<char>(character - 'a' + 'A')
                                                : character;
}

// A column format "rT", or "rPt(max)" and "rQt(max)" for arrays in the heap, as
// the library reads it: after the blanks at its start and in upper case, a
// repeat of digits (1 when there are none), then P or Q for an array in the
// heap, then the type letter. It takes the width of an array column from the
// letter as written, which must follow the digits directly in upper case, and
// reads the column's descriptors as two 4-byte fields only when the format as
// written begins with P or has P as its second character (8-byte fields
// otherwise, as for Q).
std::optional<ColumnPlace> columnFormat(std::string_view written, std::string& problem) {
    const size_t start = written.find_first_not_of(' ');
    if (start == std::string_view::npos) {
        problem = "is blank";
        return std::nullopt;
    }
    std::string text(written.substr(start));
    for (char& character : text) {
        character = upperCase(character);
    }
    ColumnPlace place;
    place.repeat = 1;
    size_t at = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
        ++at;
    }
    if (at > 12) {
        problem = "has a repeat of more than 12 digits";
        return std::nullopt;
    }
    if (at > 0) {
        place.repeat = std::strtoll(text.substr(0, at).c_str(), nullptr, 10);
    }
    const bool array = at < text.size() && (text[at] == 'P' || text[at] == 'Q');
    const char type = at + (array ? 1 : 0) < text.size() ? text[at + (array ? 1 : 0)] : '\0';
    if (type != 'X' && elementBytes(type) == 0) {
        problem = "has no type the library reads";
        return std::nullopt;
    }
    if (!array) {
        place.type = type;
        place.width = type == 'X' ? (place.repeat + 7) / 8 : place.repeat * elementBytes(type);
        return place;
    }
    // The library finds the array's letter in the format as written, after its
    // digits.
    size_t letter = 0;
    while (letter < written.size() && written[letter] >= '0' && written[letter] <= '9') {
        ++letter;
    }
    constexpr size_t kFormKept = 9;  // of the format, the characters the library keeps
    if (letter >= std::min(written.size(), kFormKept) ||
        (written[letter] != 'P' && written[letter] != 'Q')) {
        problem = "is an array whose P or Q the library does not find";
        return std::nullopt;
    }
    place.type = written[letter];
    place.width = place.repeat * (place.type == 'P' ? 8 : 16);
    place.descriptorField =
        written.front() == 'P' || (written.size() > 1 && written[1] == 'P') ? 4 : 8;
    place.elementBytes = elementBytes(type);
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
            return "TFORM" + std::to_string(index + 1) + " = '" + forms[index] + "' " + problem;
        }
        place->offset = offset;
        offset += place->width;
        places.push_back(*place);
    }
    return std::nullopt;
}

int64_t arrayBytes(const ColumnPlace& place, int64_t count) {
    return place.elementBytes == 0 ? count / 8 + (count % 8 != 0) : count * place.elementBytes;
}

bool arrayInsideHeap(const ColumnPlace& place, int64_t count, int64_t offset,
                     const TableData& table) {
    const int64_t heapBytes = table.heapEnd - table.heapStart;
    if (count < 0 || offset < 0 || heapBytes < 0 || offset > heapBytes) {
        return false;
    }
    const __int128 bytes = place.elementBytes == 0
                               ? (static_cast<__int128>(count) + 7) / 8
                               : static_cast<__int128>(count) * place.elementBytes;
    return bytes <= heapBytes - offset;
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
