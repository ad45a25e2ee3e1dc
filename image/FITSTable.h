#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

// A table HDU of a FITS file read into memory: its header cards, its column names
// and every cell as text. Tables are shared through std::shared_ptr and not
// changed after reading.
class FITSTable {
  public:
    // Guards against corrupt or hostile sizes: a table with more cells, or a
    // column wider than this, is not read.
    static constexpr int64_t kMaxCells = 10'000'000;
    static constexpr int64_t kMaxCellWidth = 1 << 20;

    FITSTable() = default;

    // The table of the HDU that the path's "[n]" suffix selects (the primary HDU
    // without a suffix). A file that cannot be read, an HDU that holds no table,
    // a table with a column whose display format the library cannot be trusted
    // with (fits::displayFormatProblem), or one with a cell of a P or Q column
    // whose array the library's own descriptor places outside the heap as the
    // check split the file (fits::libraryArrayProblem, the cell named), gives an
    // empty table (no rows, no columns) and one log line. Cells that hold no
    // value read "NULL"; a cell that cannot be read (its descriptor too, as in a
    // last block cut short) is empty, and the log line counts such cells.
    static std::shared_ptr<FITSTable> withPath(const std::string& path);
    // As above; the HDU comes from the path's suffix, `hdu` is kept for callers
    // that parsed it themselves.
    static std::shared_ptr<FITSTable> withPath(const std::string& path, int hdu);

    const std::string& path() const { return path_; }
    const std::vector<std::string>& header() const { return header_; }
    int64_t rowCount() const { return rowCount_; }
    int columnCount() const { return columnCount_; }
    // Column names in column order; a column without a name is called "COL<n>".
    const std::vector<std::string>& names() const { return names_; }
    // For each column name, the texts of its cells in rows 1 ... rowCount.
    const std::map<std::string, std::vector<std::string>>& data() const { return data_; }

  private:
    int columnCount_ = 0;
    std::string path_;
    std::vector<std::string> header_;
    int64_t rowCount_ = 0;
    std::vector<std::string> names_;
    std::map<std::string, std::vector<std::string>> data_;
};
