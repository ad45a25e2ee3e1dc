#pragma once

#include <optional>
#include <string>

// A frame an INDI server sent for a camera: the path of the FITS file it came
// in (a BLOB the client wrote, or a file the server wrote into the upload
// folder), or none, with the reason it has none (it could not be received).
// The object owns the file: the file is deleted when the object goes, or
// earlier by remove.
//
// A frame that can be the exposure in flight's is read (INDIFrame.h) while
// it is reported: the client deletes a BLOB's file once its report has
// returned and writes the device's next BLOB under the same name, and a
// server in local upload mode may write its next frame under the same name
// too. Any other is deleted unread.
//
// Move-only; not thread-safe.
class INDIFrameFile {
  public:
    explicit INDIFrameFile(std::string path);
    // A frame without a file, for that reason.
    static INDIFrameFile none(std::string reason);

    INDIFrameFile(INDIFrameFile&& other) noexcept;
    INDIFrameFile& operator=(INDIFrameFile&& other) noexcept;
    INDIFrameFile(const INDIFrameFile&) = delete;
    INDIFrameFile& operator=(const INDIFrameFile&) = delete;
    ~INDIFrameFile();

    // The file, none once it is gone or when there was none.
    const std::optional<std::string>& path() const { return path_; }
    // Why there is no file.
    const std::string& failure() const { return failure_; }

    // Deletes the file now; a frame without one keeps its reason.
    void remove();

  private:
    INDIFrameFile() = default;

    std::optional<std::string> path_;
    std::string failure_;
};
