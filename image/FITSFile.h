#pragma once

#include <fitsio.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Small helpers around CFITSIO shared by the image and table readers and the
// image writer. Every CFITSIO call takes a status that must be 0 on entry; the
// helpers leave a non-zero status on failure and the caller turns it into one
// log line with fitsStatusText().
namespace fits {

struct FileCloser {
    void operator()(fitsfile* file) const noexcept;
};

// An open CFITSIO file, closed when the handle goes. Files opened for writing are
// closed with closeAfterWriting() so that the flush is checked.
using FileHandle = std::unique_ptr<fitsfile, FileCloser>;

// Opens read-only through CFITSIO's extended file-name syntax, so that a path
// ending in "[n]" opens HDU n.
FileHandle openForReading(const std::string& path, int& status);

// Creates a new file under exactly this name (no extended syntax: a camera name
// with brackets or parentheses in it stays part of the file name).
FileHandle createLiterally(const std::string& path, int& status);

// Flushes and closes a file that was written; status tells whether it all reached
// the disk.
void closeAfterWriting(FileHandle file, int& status);

// The header cards of the current HDU, in file order, without END.
std::vector<std::string> readHeaderCards(fitsfile* file, int& status);

// CFITSIO's short description of a status code.
std::string statusText(int status);

// The HDU number of a path that ends in "[n]": the integer in front of the final
// "]" after the last "[" (0 when that text is no number). Nothing without a suffix.
std::optional<int> hduNumberFromPath(std::string_view path);

}  // namespace fits
