/*
 * Tests INDIBLOBFolder. A folder it makes under a given parent has mode 0700, files written in it
 * have mode 0600 and are replaced by a later write of the same name, and the folder goes with all
 * it holds when the object is destroyed, without following a link that leads outside. It also
 * checks refused names, a folder that cannot be made, where shared() puts its folder, and how
 * safeFileName maps text to a name.
 */
#include "indi/client/INDIBLOBFolder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/testsupport/TemporaryDirectory.h"

namespace fs = std::filesystem;

namespace {

std::span<const uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

std::string contentOf(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

mode_t modeOf(const fs::path& path) {
    // lstat gives a link's own mode; the mask keeps the permission, set-id and sticky bits. A
    // failed lstat leaves the zeroed status, so the mode is 0.
    struct stat status {};
    ::lstat(path.c_str(), &status);
    return status.st_mode & 07777;
}

}  // namespace

TEST(INDIBLOBFolder, IsPrivateAndGoesWithEverythingInIt) {
    TemporaryDirectory parent;
    const fs::path outside = parent / "outside";
    // A file beside the folder, the target of the link made inside it below, which must outlive
    // the folder.
    std::ofstream(outside) << "keep";
    std::string folderPath;
    {
        // Scoped so that the folder is destroyed before the checks at the end.
        INDIBLOBFolder folder(parent.path());
        ASSERT_TRUE(folder.valid());
        folderPath = folder.path();
        EXPECT_EQ(fs::path(folderPath).parent_path(), parent.path());
        EXPECT_EQ(modeOf(folderPath), 0700u);

        const auto path = folder.write("1-CCD.fits", bytesOf("first"));
        ASSERT_TRUE(path);
        EXPECT_EQ(*path, folderPath + "/1-CCD.fits");
        EXPECT_EQ(contentOf(*path), "first");
        EXPECT_EQ(modeOf(*path), 0600u);
        // A second write of the same name gives the same path and replaces the content.
        EXPECT_EQ(folder.write("1-CCD.fits", bytesOf("second")), path);
        EXPECT_EQ(contentOf(*path), "second");
        // The folder then holds the file and this link; destroying it must remove the link, not
        // the file it points to.
        fs::create_symlink(outside, fs::path(folderPath) / "link");
        // No temporary file stays behind.
        EXPECT_EQ(std::distance(fs::directory_iterator(folderPath), fs::directory_iterator()), 2);
    }
    EXPECT_FALSE(fs::exists(folderPath));
    EXPECT_EQ(contentOf(outside), "keep");
}

TEST(INDIBLOBFolder, WritesOnlyPlainNamesOfItsOwn) {
    TemporaryDirectory parent;
    INDIBLOBFolder folder(parent.path());
    // Empty, hidden, the parent, with a slash, a space or a newline, and 201 bytes long: all are
    // refused, and nothing is left in the folder or beside it.
    const std::vector<std::string> names = {"",     ".hidden", "..",  "a/b",
                                            "../x", "a b",     "x\n", std::string(201, 'a')};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(folder.write(name, bytesOf("x")));
    }
    EXPECT_TRUE(fs::is_empty(folder.path()));
    EXPECT_EQ(std::distance(fs::directory_iterator(parent.path()), fs::directory_iterator()), 1);
}

TEST(INDIBLOBFolder, AFolderThatCannotBeMadeRefusesWrites) {
    INDIBLOBFolder folder("/nonexistent/folder");
    EXPECT_FALSE(folder.valid());
    EXPECT_FALSE(folder.write("1-a.fits", bytesOf("x")));
}

TEST(INDIBLOBFolder, TheSharedFolderLiesInTheRuntimeFolderElseInTmp) {
    const auto folder = INDIBLOBFolder::shared();
    ASSERT_TRUE(folder->valid());
    // shared() gives the same folder object on every call.
    EXPECT_EQ(INDIBLOBFolder::shared(), folder);
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // XDG_RUNTIME_DIR is expected only when it is set, absolute and an existing directory.
    const fs::path parent =
        runtime && *runtime == '/' && fs::is_directory(runtime) ? runtime : "/tmp";
    EXPECT_EQ(fs::path(folder->path()).parent_path(), parent);
    EXPECT_EQ(modeOf(folder->path()), 0700u);
}

TEST(SafeFileName, KeepsLettersDigitsAndDotDashUnderscoreOnly) {
    struct Case {
        std::string text;
        size_t maxBytes;
        std::string name;
    };
    // The fourth text is ten bytes, so its ']' is cut off: c, then eight replaced bytes (\x01 \x1f
    // \x7f \xe9 : * ? [), then 1. The last case cuts the text to maxBytes, 3.
    const std::vector<Case> cases = {
        {"CCD Simulator", 100, "CCD_Simulator"},
        {"../x", 100, ".._x"},
        {"a/b\\c", 100, "a_b_c"},
        {std::string("c\x01\x1f\x7f\xe9:*?[1]", 10), 100, "c________1"},
        {"Guide-Cam_2.fits", 100, "Guide-Cam_2.fits"},
        {"abcdef", 3, "abc"},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.text);
        EXPECT_EQ(safeFileName(each.text, each.maxBytes), each.name);
    }
}
