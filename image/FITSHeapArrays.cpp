#include "image/FITSHeapArrays.h"

#include <cstdlib>

#include "image/FITSColumns.h"
#include "image/FITSFile.h"

namespace fits {

int64_t elementBytesOfType(int typeCode) {
    const int type = std::abs(typeCode);
    switch (type) {
        case TBIT:
            return 0;
        case TSTRING:
        case TLOGICAL:
        case TBYTE:
        case TSBYTE:
            return 1;
        default:
            // The library's type codes hold the bytes of a value in their tens.
            return type / 10 > 0 ? type / 10 : 1;
    }
}

std::optional<std::string> libraryArrayProblem(fitsfile* file, int column, int64_t row,
                                               int64_t elementBytes, const HduExtent& split,
                                               LibraryArray& array) {
    array = LibraryArray{};
    int status = 0;
    LONGLONG count = 0;
    LONGLONG offset = 0;
    if (fits_read_descriptll(file, column, row, &count, &offset, &status) != 0) {
        array.unreadable = status;
        return "cannot read its descriptor: " + statusText(status);
    }
    array.count = count;
    array.offset = offset;
    // Where the library keeps the heap's start: it reads the array from there
    // on (THEAP, or the rows' end), which the check read the same way.
    const LONGLONG heapStart = file->Fptr->heapstart;
    TableData heap;
    heap.heapStart = static_cast<int64_t>(split.heapStart);
    heap.heapEnd = static_cast<int64_t>(split.heapEnd);
    ColumnPlace place;
    place.elementBytes = elementBytes;
    int64_t from = 0;  // where the array begins, from the split's heap start
    if (heapStart < 0 || heapStart > heap.heapEnd || offset < 0 ||
        __builtin_add_overflow(heapStart - heap.heapStart, offset, &from) ||
        !arrayInsideHeap(place, count, from, heap)) {
        return "its array of " + std::to_string(count) + " elements at heap byte " +
               std::to_string(offset) + " lies outside the heap of " +
               std::to_string(heap.heapEnd - heap.heapStart) + " bytes";
    }
    return std::nullopt;
}

}  // namespace fits
