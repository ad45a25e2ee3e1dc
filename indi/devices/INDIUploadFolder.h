#pragma once

#include <memory>
#include <optional>
#include <string>

class INDIBLOBFolder;

// The folder into which INDI servers on this machine write the frames that
// INDI cameras ask for in local upload mode: a folder of this process's own
// (mode 0700, see INDIBLOBFolder.h) in the system's temporary folder, made on
// first use and removed with its contents when the process ends.
std::shared_ptr<INDIBLOBFolder> indiUploadFolder();

// The file a server reports as a frame it wrote, when it is one that may be
// read and then deleted: the path resolved (links and ".." followed) names a
// regular file directly inside the folder. Returns the resolved path, or
// nullopt for any other path (outside the folder, in a folder below it, a
// link leading out, a folder, missing).
std::optional<std::string> uploadedFilePath(const std::string& reported, const std::string& folder);
