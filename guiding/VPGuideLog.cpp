/*
 * Creates guide log files under a name that is not yet taken and writes text to them through the
 * descriptor the log owns. create tries the time-stamped name and then its numbered copies until
 * open succeeds, so the first free name of that second is used. write passes the text to writeAll
 * and turns the error number it returns into text.
 */
#include "guiding/VPGuideLog.h"

#include <fcntl.h>

#include <cerrno>
#include <utility>

#include "support/DescriptorIO.h"
#include "support/SystemError.h"

std::unique_ptr<VPGuideLog> VPGuideLog::create(const std::filesystem::path& folder,
                                               std::chrono::system_clock::time_point time,
                                               std::string& error) {
    // Copy 0 is the bare time-stamp name and copies 1 to kMaxCopies add a suffix, so at most 1000
    // names are tried.
    for (int copy = 0; copy <= kMaxCopies; ++copy) {
        std::filesystem::path path = folder / guideLogFileName(time, copy);
        // O_EXCL: a file that appeared since the name was chosen is never replaced.
        const int descriptor =
            ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0644);
        if (descriptor >= 0) {
            return std::make_unique<VPGuideLog>(UniqueDescriptor(descriptor), std::move(path));
        }
        // Only an existing name moves on to the next copy; any other failure ends the search with
        // the text for errno.
        if (errno != EEXIST) {
            error = systemErrorText(errno);
            return nullptr;
        }
    }
    // Reached only when every name from copy 0 to kMaxCopies already existed.
    error = "too many logs of the same second";
    return nullptr;
}

VPGuideLog::VPGuideLog(UniqueDescriptor descriptor, std::filesystem::path path)
    : descriptor_(std::move(descriptor)), path_(std::move(path)) {}

bool VPGuideLog::write(std::string_view text, std::string& error) {
    // writeAll returns 0 on success and an error number otherwise.
    if (const int failure = writeAll(descriptor_.get(), text); failure != 0) {
        error = systemErrorText(failure);
        return false;
    }
    return true;
}
