/*
 * Locates the folder of the application's documents and names a PDF file inside it.
 */
#include "app/VPDocuments.h"

#include <QCoreApplication>
#include <system_error>

std::filesystem::path applicationDocumentsFolder() {
    const std::filesystem::path executable = QCoreApplication::applicationDirPath().toStdString();
    const std::filesystem::path beside = executable / "documents";
    std::error_code error;
    // A documents folder beside the executable wins; otherwise the installed path under share is
    // returned without checking that it exists. The error_code overload reports failure instead of
    // throwing.
    if (std::filesystem::is_directory(beside, error)) {
        return beside;
    }
    return executable.parent_path() / "share" / "velmopilot" / "documents";
}

std::filesystem::path documentFile(const std::filesystem::path& folder, std::string_view name) {
    return folder / (std::string(name) + ".pdf");
}
