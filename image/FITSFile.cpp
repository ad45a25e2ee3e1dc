#include "image/FITSFile.h"

#include <algorithm>
#include <limits>

#include "support/NumberText.h"

namespace fits {

void FileCloser::operator()(fitsfile* file) const noexcept {
    int status = 0;
    fits_close_file(file, &status);
}

FileHandle openForReading(const std::string& path, int& status) {
    fitsfile* file = nullptr;
    fits_open_file(&file, path.c_str(), READONLY, &status);
    return FileHandle(status == 0 ? file : nullptr);
}

FileHandle createLiterally(const std::string& path, int& status) {
    fitsfile* file = nullptr;
    fits_create_diskfile(&file, path.c_str(), &status);
    return FileHandle(status == 0 ? file : nullptr);
}

void closeAfterWriting(FileHandle file, int& status) {
    if (file) {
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
    const size_t open = path.rfind('[');
    if (open == std::string_view::npos) {
        return 0;
    }
    const int64_t number = leadingInteger(path.substr(open + 1, path.size() - open - 2));
    return static_cast<int>(std::clamp<int64_t>(number, std::numeric_limits<int>::min(),
                                                std::numeric_limits<int>::max()));
}

}  // namespace fits
