#include "image/FITSTable.h"

#include <algorithm>

#include "image/FITSDisplayFormat.h"
#include "image/FITSFile.h"
#include "image/FITSHeapArrays.h"
#include "support/Log.h"

namespace {

struct TableContent {
    int64_t rowCount = 0;
    int columnCount = 0;
    std::vector<std::string> names;
    std::map<std::string, std::vector<std::string>> data;
};

// Reads the column names and cells of the current HDU. Returns false with a
// reason for the log when the HDU is no table or its size is out of bounds.
class TableReader {
  public:
    // `split` is the check's split of the file's current HDU.
    TableReader(fitsfile* file, const fits::HduExtent& split) : file_(file), split_(split) {}

    bool read(TableContent& content) {
        LONGLONG rows = 0;
        int columns = 0;
        fits_get_num_rowsll(file_, &rows, &status_);
        fits_get_num_cols(file_, &columns, &status_);
        if (status_ != 0) {
            return fail("the HDU holds no table: " + fits::statusText(status_));
        }
        if (columns > 0 && rows > FITSTable::kMaxCells / columns) {
            return fail(std::to_string(rows) + " rows of " + std::to_string(columns) +
                        " columns exceed the limit of " + std::to_string(FITSTable::kMaxCells) +
                        " cells");
        }
        std::vector<std::string> names = columnNames(columns);
        std::map<std::string, std::vector<std::string>> data;
        for (int column = 1; column <= columns; ++column) {
            std::vector<std::string> cells;
            if (!readColumn(column, rows, cells)) {
                return false;
            }
            data[names[static_cast<size_t>(column - 1)]] = std::move(cells);
        }
        content.rowCount = rows;
        content.columnCount = columns;
        content.names = std::move(names);
        content.data = std::move(data);
        return true;
    }

    const std::string& failure() const { return failure_; }
    int64_t unreadCells() const { return unreadCells_; }
    const std::string& firstCellError() const { return firstCellError_; }

  private:
    bool fail(std::string reason) {
        failure_ = std::move(reason);
        return false;
    }

    // Every name that the template "*" matches, placed by its column number; a
    // column left without a name is called "COL<n>".
    std::vector<std::string> columnNames(int columns) {
        std::vector<std::string> names(static_cast<size_t>(columns));
        char name[FLEN_VALUE] = {};
        char pattern[] = "*";
        int number = 0;
        int status = 0;  // COL_NOT_UNIQUE asks CFITSIO for the next match
        while (number < columns) {
            fits_get_colname(file_, CASEINSEN, pattern, name, &number, &status);
            if (status != 0 && status != COL_NOT_UNIQUE) {
                break;
            }
            if (number >= 1 && number <= columns) {
                names[static_cast<size_t>(number - 1)] = name;
            }
            if (status == 0) {
                break;
            }
        }
        for (int column = 1; column <= columns; ++column) {
            auto& columnName = names[static_cast<size_t>(column - 1)];
            if (columnName.empty()) {
                columnName = "COL" + std::to_string(column);
            }
        }
        return names;
    }

    // The library formats a column's numbers by its display format and takes
    // the column's display width from it: a width it reports negative (one
    // beyond 32 bits) and a format it cannot be trusted with refuse the table.
    bool displayFormatAccepted(int column, int display) {
        if (display < 0) {
            return fail("refused: column " + std::to_string(column) + " has a display width of " +
                        std::to_string(display));
        }
        const std::string keyword = "TDISP" + std::to_string(column);
        char format[FLEN_VALUE] = {};
        int status = 0;
        fits_read_key(file_, TSTRING, keyword.c_str(), format, nullptr, &status);
        if (status == KEY_NO_EXIST) {
            return true;
        }
        if (status != 0) {
            return fail("cannot read " + keyword + ": " + fits::statusText(status));
        }
        if (const auto problem = fits::displayFormatProblem(format)) {
            return fail("refused: column " + std::to_string(column) + ": " + keyword + " = '" +
                        format + "' " + *problem);
        }
        return true;
    }

    // The most characters the library writes for a cell of this row read as
    // text, whatever the display width says: a string's characters (per row for
    // variable-length columns, `length` of them) or the null text; an ASCII
    // table's field as it stands; a number, at the width its display format
    // gives or its type's own fixed one (64-bit integers and bits are written in
    // full, however narrow the format).
    static LONGLONG cellWidth(LONGLONG length, int typeCode, LONGLONG repeat, LONGLONG width,
                              int display, LONGLONG nullLength) {
        LONGLONG most = std::max<LONGLONG>({display, width, nullLength});
        if (typeCode == TSTRING) {
            most = std::max(most, repeat);
        } else if (typeCode == -TSTRING) {
            most = std::max(most, length);
        } else {
            most = std::max<LONGLONG>(most, fits::kLongestNumberText);
        }
        return most;
    }

    bool readColumn(int column, LONGLONG rows, std::vector<std::string>& cells) {
        int typeCode = 0;
        LONGLONG repeat = 0;
        LONGLONG width = 0;
        int display = 0;
        fits_get_coltypell(file_, column, &typeCode, &repeat, &width, &status_);
        fits_get_col_display_width(file_, column, &display, &status_);
        if (status_ != 0) {
            return fail("cannot read the type of column " + std::to_string(column) + ": " +
                        fits::statusText(status_));
        }
        if (!displayFormatAccepted(column, display)) {
            return false;
        }
        cells.reserve(static_cast<size_t>(rows));
        char nullText[] = "NULL";
        // One buffer for the column, grown for a longer row: the library ends
        // each cell's text with a NUL.
        std::string buffer;
        for (LONGLONG row = 1; row <= rows; ++row) {
            // A cell of a P or Q column is an array in the heap, which the
            // library reads where its own descriptor places it.
            fits::LibraryArray array;
            if (typeCode < 0) {
                if (const auto problem = fits::libraryArrayProblem(
                        file_, column, row, fits::elementBytesOfType(typeCode), split_, array)) {
                    if (array.unreadable != 0) {
                        // The library reads no array for it either.
                        noteCellError(column, row, array.unreadable);
                        cells.emplace_back();
                        continue;
                    }
                    return fail("refused: column " + std::to_string(column) + " row " +
                                std::to_string(row) + ": " + *problem);
                }
            }
            const LONGLONG needed = cellWidth(array.count, typeCode, repeat, width, display,
                                              std::ssize(std::string_view(nullText)));
            if (needed > FITSTable::kMaxCellWidth) {
                return fail("column " + std::to_string(column) + " is " + std::to_string(needed) +
                            " characters wide");
            }
            if (buffer.size() < static_cast<size_t>(needed) + 1) {
                buffer.assign(static_cast<size_t>(needed) + 1, '\0');
            }
            char* text = buffer.data();
            int anyNull = 0;
            int status = 0;
            fits_read_col(file_, TSTRING, column, row, 1, 1, nullText, &text, &anyNull, &status);
            if (status != 0) {
                noteCellError(column, row, status);
                cells.emplace_back();
            } else {
                cells.emplace_back(buffer.c_str());
            }
        }
        return true;
    }

    void noteCellError(int column, LONGLONG row, int status) {
        if (unreadCells_++ == 0) {
            firstCellError_ = "column " + std::to_string(column) + " row " + std::to_string(row) +
                              ": " + fits::statusText(status);
        }
    }

    fitsfile* file_;
    const fits::HduExtent& split_;
    int status_ = 0;
    std::string failure_;
    int64_t unreadCells_ = 0;
    std::string firstCellError_;
};

}  // namespace

std::shared_ptr<FITSTable> FITSTable::withPath(const std::string& path) {
    return withPath(path, fits::hduNumberFromPath(path).value_or(1));
}

std::shared_ptr<FITSTable> FITSTable::withPath(const std::string& path, int /*hdu*/) {
    auto table = std::make_shared<FITSTable>();
    table->path_ = path;
    std::string failure;
    const fits::ReadableFile file = fits::openForReading(path, failure);
    if (!file) {
        logFormat("Cannot open FITS file %s: %s", path.c_str(), failure.c_str());
        return table;
    }
    int status = 0;
    table->header_ = fits::readHeaderCards(file.get(), status);
    if (status != 0) {
        logFormat("Cannot read FITS table %s: cannot read the header: %s", path.c_str(),
                  fits::statusText(status).c_str());
        table->header_.clear();
        return table;
    }
    TableContent content;
    TableReader reader(file.get(), file.currentSplit());
    if (!reader.read(content)) {
        logFormat("Cannot read FITS table %s: %s", path.c_str(), reader.failure().c_str());
        return table;
    }
    if (reader.unreadCells() > 0) {
        logFormat("FITS table %s: %lld cells could not be read (first at %s)", path.c_str(),
                  static_cast<long long>(reader.unreadCells()), reader.firstCellError().c_str());
    }
    table->rowCount_ = content.rowCount;
    table->columnCount_ = content.columnCount;
    table->names_ = std::move(content.names);
    table->data_ = std::move(content.data);
    return table;
}
