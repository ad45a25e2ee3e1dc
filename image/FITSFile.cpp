/*
 * Opens FITS files for reading so that the library sees only what a structural check has passed. A
 * path is resolved to a name and an HDU, and the file is opened by descriptor. Gzip files are
 * inflated into memory; other files are read through pread. Either way the bytes are split by
 * splitFile before CFITSIO is involved. The library then gets the in-memory copy or the checked
 * descriptor's /proc path, and is walked HDU by HDU, each one compared with the split. Small
 * wrappers for writing, header cards and status text sit alongside.
 */
#include "image/FITSFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <limits>

#include "image/FITSImage.h"
#include "image/FITSLibraryView.h"
#include "image/FITSSplitTestHook.h"
#include "image/FITSStructure.h"
#include "image/GzipInflate.h"
#include "support/NumberText.h"
#include "support/UniqueDescriptor.h"

namespace fits {

// The close status is dropped, so a failed close of a file opened for reading goes unreported;
// written files go through closeAfterWriting instead.
void FileCloser::operator()(fitsfile* file) const noexcept {
    int status = 0;
    fits_close_file(file, &status);
}

// The library keeps pointers to address and size, so Memory sits behind a unique_ptr: moving a
// ReadableFile moves the pointer, and these fields stay where the library was told they are.
struct ReadableFile::Memory {
    std::vector<char> bytes;
    // CFITSIO keeps the addresses of these two for as long as the file is open.
    void* address = nullptr;
    size_t size = 0;
};

// Defined here, where Memory is complete, because the unique_ptr<Memory> member needs the full
// type to be destroyed.
ReadableFile::ReadableFile() = default;
ReadableFile::ReadableFile(ReadableFile&&) noexcept = default;
ReadableFile& ReadableFile::operator=(ReadableFile&&) noexcept = default;
ReadableFile::~ReadableFile() = default;

namespace {

// The file name and the HDU of a path: "name[n]" with n a whole number selects
// HDU n of "name"; anything else is a file name as it stands.
std::pair<std::string, int> fileAndHdu(const std::string& path) {
    // For "a.fits[3]", open is 6, the digits are "3" and the result is {"a.fits", 3}. "[2]" alone
    // (open 0) and "a[x]" stay file names. Nine digits at most keep the value below 2^31.
    const size_t open = path.rfind('[');
    if (!path.ends_with(']') || open == std::string::npos || open == 0) {
        return {path, 0};
    }
    const std::string_view digits(path.data() + open + 1, path.size() - open - 2);
    if (digits.empty() || digits.size() > 9 ||
        digits.find_first_not_of("0123456789") != std::string_view::npos) {
        return {path, 0};
    }
    return {path.substr(0, open), static_cast<int>(leadingInteger(digits))};
}

bool readAt(int descriptor, uint64_t offset, char* out, size_t size) {
    // pread may return fewer bytes than asked, so the loop continues from where it stopped. EINTR
    // is retried, and end of file (0) or any other error gives false.
    while (size > 0) {
        const ssize_t count = ::pread(descriptor, out, size, static_cast<off_t>(offset));
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return false;
        }
        out += count;
        size -= static_cast<size_t>(count);
        offset += static_cast<uint64_t>(count);
    }
    return true;
}

// Only counted, never used to order other memory, so relaxed operations suffice.
std::atomic<uint64_t> opensSoFar{0};

std::string systemError(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

}  // namespace

uint64_t libraryOpens() {
    return opensSoFar.load(std::memory_order_relaxed);
}

size_t maxInflatedBytes() {
    return static_cast<size_t>(FITSImage::kMaxPixelsPerPlane) * sizeof(uint16_t) + (1 << 20);
}

ReadableFile openForReading(const std::string& path, std::string& failure) {
    const auto [name, hdu] = fileAndHdu(path);
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer before fstat rejects it.
    const UniqueDescriptor descriptor(::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!descriptor) {
        failure = systemError("cannot open");
        return {};
    }
    const int opened = descriptor.get();
    struct stat info {};
    if (::fstat(opened, &info) != 0 || !S_ISREG(info.st_mode)) {
        failure = "not a regular file";
        return {};
    }
    char start[2] = {};
    // A file shorter than two bytes fails the read and is taken as plain, to be refused by the
    // split.
    const bool compressed = readAt(opened, 0, start, 2) && gzip::hasMagic(start, 2);

    ReadableFile result;
    std::optional<std::string> problem;
    std::vector<HduExtent> split;
    const HduVisitor keep = [&split](const HduExtent& extent) { split.push_back(extent); };
    if (compressed) {
        auto bytes = gzip::inflateFile(opened, maxInflatedBytes(), failure);
        if (!bytes) {
            return {};
        }
        result.memory_ = std::make_unique<ReadableFile::Memory>();
        result.memory_->bytes = std::move(*bytes);
        const std::vector<char>& memory = result.memory_->bytes;
        // The split reads the inflated bytes themselves, so the check sees exactly the bytes the
        // library will be given.
        problem = splitFile(memoryReader({memory.data(), memory.size()}), memory.size(),
                            FITSImage::kMaxPixelsPerPlane, keep);
    } else {
        problem =
            splitFile([opened](uint64_t offset, char* out,
                               size_t size) { return readAt(opened, offset, out, size); },
                      static_cast<uint64_t>(info.st_size), FITSImage::kMaxPixelsPerPlane, keep);
    }
    // Only a test alters the split (fits::TestSplitAlteration).
    applyTestSplitAlteration(split);
    // A split with no problem and no HDU comes from a file with no header at all.
    if (!problem && split.empty()) {
        problem = "not a FITS file";  // an empty file: no header at all
    }
    if (problem) {
        failure = "refused: " + *problem;
        return {};
    }

    int status = 0;
    fitsfile* file = nullptr;
    // Counted before the call, so a file the library then fails to open still counts as handed
    // over.
    opensSoFar.fetch_add(1, std::memory_order_relaxed);
    if (compressed) {
        ReadableFile::Memory& memory = *result.memory_;
        // Set only now, after the vector is final: the library reads through this address, so the
        // vector must not grow or be replaced while the file is open.
        memory.address = memory.bytes.data();
        memory.size = memory.bytes.size();
        fits_open_memfile(&file, name.c_str(), READONLY, &memory.address, &memory.size, 0, nullptr,
                          &status);
    } else {
        // The checked file itself, even if the name has been given to another since.
        const std::string self = "/proc/self/fd/" + std::to_string(opened);
        // The library opens its own descriptor through this path while `opened` is still open, so
        // the local descriptor can close on return.
        fits_open_diskfile(&file, self.c_str(), READONLY, &status);
    }
    if (status != 0) {
        failure = statusText(status);
        return {};
    }
    result.file_.reset(file);
    result.split_ = std::move(split);
    // Safe to take front(): a split with no HDU was refused above.
    if (const auto view = libraryViewProblem(file, 0, result.split_.front())) {
        failure = "refused: " + *view;
        return {};
    }
    if (hdu >= result.hduCount()) {
        failure =
            "no HDU " + std::to_string(hdu) + ": the file has " + std::to_string(result.hduCount());
        return {};
    }
    // The HDU type is not needed here; each step checks the new HDU, and the first refusal ends
    // the open.
    for (int type = 0; result.current_ < hdu;) {
        if (const auto moved = result.moveToNext(type)) {
            failure = *moved;
            return {};
        }
    }
    return result;
}

std::optional<std::string> ReadableFile::moveToNext(int& type) {
    // The guard keeps the library from ever being moved past the last HDU of the split.
    const int next = current_ + 1;
    if (next >= hduCount()) {
        return "no HDU " + std::to_string(next) + ": the file has " + std::to_string(hduCount());
    }
    // One HDU on: the library reads the header that begins where it ends the
    // current HDU, which the comparison of that HDU has made the check's next.
    int status = 0;
    if (fits_movrel_hdu(file_.get(), 1, &type, &status) != 0) {
        return "cannot reach HDU " + std::to_string(next) + ": " + statusText(status);
    }
    // Updated before the comparison, so after a refusal currentHdu still names the HDU the library
    // stands at.
    current_ = next;
    if (const auto view =
            libraryViewProblem(file_.get(), next, split_[static_cast<size_t>(next)])) {
        return "refused: " + *view;
    }
    return std::nullopt;
}

FileHandle createLiterally(const std::string& path, int& status) {
    fitsfile* file = nullptr;
    fits_create_diskfile(&file, path.c_str(), &status);
    // A handle is returned only when creation succeeded; on failure it is null and the status says
    // why.
    return FileHandle(status == 0 ? file : nullptr);
}

void closeAfterWriting(FileHandle file, int& status) {
    if (file) {
        // Released first so that FileCloser does not close the file a second time and the close's
        // flush status reaches the caller.
        fits_close_file(file.release(), &status);
    }
}

std::vector<std::string> readHeaderCards(fitsfile* file, int& status) {
    int count = 0;
    int space = 0;
    std::vector<std::string> cards;
    if (fits_get_hdrspace(file, &count, &space, &status) != 0) {
        return cards;
    }
    cards.reserve(static_cast<size_t>(std::max(count, 0)));
    char card[FLEN_CARD];
    // Records are numbered from 1. The first failed read stops the loop, which returns the cards
    // read so far with the status set.
    for (int index = 1; index <= count; ++index) {
        if (fits_read_record(file, index, card, &status) != 0) {
            break;
        }
        cards.emplace_back(card);
    }
    return cards;
}

std::string statusText(int status) {
    char text[FLEN_STATUS] = {};
    fits_get_errstatus(status, text);
    return std::string(text) + " (CFITSIO status " + std::to_string(status) + ")";
}

std::optional<int> hduNumberFromPath(std::string_view path) {
    if (!path.ends_with(']')) {
        return std::nullopt;
    }
    // "img[12]" gives 12; a text ending in "]" with no "[" gives 0. The clamp keeps a long number
    // within int.
    const size_t open = path.rfind('[');
    if (open == std::string_view::npos) {
        return 0;
    }
    const int64_t number = leadingInteger(path.substr(open + 1, path.size() - open - 2));
    return static_cast<int>(std::clamp<int64_t>(number, std::numeric_limits<int>::min(),
                                                std::numeric_limits<int>::max()));
}

}  // namespace fits
