#pragma once

#include <fitsio.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "image/FITSStructure.h"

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

// A FITS file open for reading. A gzip-compressed file is read from an inflated
// copy in memory, which lives as long as the file is open. The file keeps the
// check's split of it (fits::splitFile), one entry of a few dozen bytes per HDU
// (at most one per 2,880 bytes of the file), and moves the library through its
// HDUs only one at a time, each held against the split before the library reads
// on (fits::libraryViewProblem).
class ReadableFile {
  public:
    ReadableFile();
    ReadableFile(ReadableFile&&) noexcept;
    ReadableFile& operator=(ReadableFile&&) noexcept;
    ~ReadableFile();

    fitsfile* get() const { return file_.get(); }
    explicit operator bool() const { return file_ != nullptr; }

    // The HDUs of the file as the check split it: the library is never moved
    // past the last of them.
    int hduCount() const { return static_cast<int>(split_.size()); }

    // The HDU the library stands at, 0 for the primary one.
    int currentHdu() const { return current_; }

    // The check's split of the HDU the library stands at.
    const HduExtent& currentSplit() const { return split_[static_cast<size_t>(current_)]; }

    // Moves the library from its current HDU to the next one, and compares what
    // it says of that HDU with the split. Sets `type` to the HDU's type as the
    // library reports it (IMAGE_HDU for a tile-compressed image) and returns
    // nothing; or returns why not (the library's failure to move, past the
    // last HDU, or "refused: " and both views of the HDU).
    std::optional<std::string> moveToNext(int& type);

  private:
    struct Memory;
    friend ReadableFile openForReading(const std::string& path, std::string& failure);

    std::unique_ptr<Memory> memory_;  // declared first: outlives file_
    FileHandle file_;
    std::vector<HduExtent> split_;
    int current_ = 0;  // the library's HDU, 0 for the primary one
};

// The largest size a compressed file may inflate to: a plane of the largest size
// that the image reader takes, in 16-bit samples, and room for its headers.
std::size_t maxInflatedBytes();

// Opens the file the path names at the HDU it selects: a path ending in "[n]",
// n a whole number, is HDU n of the file in front of the brackets; any other path
// is taken literally as a file name, so none of CFITSIO's extended file-name
// syntax (filters, other drivers, URLs) reaches the library. Only regular files
// that are plain FITS or gzip-compressed FITS (inflated here, bounded by
// maxInflatedBytes()) are opened, and only after their structure has passed
// fits::splitFile. The library opens the file at its primary HDU and is moved
// from there to HDU n one HDU at a time, its view of each HDU held against the
// split (ReadableFile::moveToNext), the primary one's included; a test may have
// the split altered first (fits::TestSplitAlteration). On failure the handle is
// empty and `failure` says why.
ReadableFile openForReading(const std::string& path, std::string& failure);

// How many files openForReading has handed to CFITSIO in this process: every
// file it refuses is refused before the library sees it.
uint64_t libraryOpens();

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
// openForReading opens that HDU only when the text is a plain whole number.
std::optional<int> hduNumberFromPath(std::string_view path);

}  // namespace fits
