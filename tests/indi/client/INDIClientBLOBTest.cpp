/*
 * Runs scripted INDI XML through ScriptedConnection and checks how the client turns each oneBLOB
 * into a file or a failure. The delegate reports each update as "updated item <vector>.<item>="
 * followed by the file's path or "none (<reason>)". The tests cover base64 content broken up by
 * white space, CDATA and comments, zlib content and its declared size against a cap, and files
 * kept in a private folder and shared per device and format. They also cover peer names that must
 * stay inside that folder, planted links, and the removal of files nobody took. Each test builds
 * its own TestEnvironment before any connection.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "indi/client/INDIClient.h"
#include "tests/indi/client/Base64TestSupport.h"
#include "tests/indi/client/CompressedTestSupport.h"
#include "tests/indi/client/ScriptedConnection.h"
#include "tests/testsupport/TestEnvironment.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Events = std::vector<std::string>;

namespace {

// Defines the vector CCD1 of 'CCD Simulator' with items CCD1 and CCD2; each run sends it first so
// that updates have a property to land in.
const std::string blobVector =
    "<defBLOBVector device='CCD Simulator' name='CCD1' group='Image' state='Idle' perm='ro'>"
    "<defBLOB name='CCD1'/><defBLOB name='CCD2'/></defBLOBVector>";

// Attributes and content are inserted as they are, so tests can pass any format, size or broken
// content.
std::string setBLOB(const std::string& attributes, const std::string& content,
                    const std::string& item = "CCD1") {
    return "<setBLOBVector device='CCD Simulator' name='CCD1' state='Ok'><oneBLOB name='" + item +
           "' " + attributes + ">" + content + "</oneBLOB></setBLOBVector>";
}

std::string frameBytes(size_t count) {
    // Seed 11 and seven byte values: the same well-compressing frame for the same count.
    return compressibleBytes(count, 11, 7);
}

// Breaks the text into lines of 76 with the given end, and indents it.
std::string wrapped(const std::string& text, const std::string& lineEnd) {
    // A 200-character text with "\n" gives "\n  ", then 76, 76 and 48 characters, each followed by
    // "\n \t".
    std::string out = lineEnd + "  ";
    for (size_t start = 0; start < text.size(); start += 76) {
        out += text.substr(start, 76) + lineEnd + " \t";
    }
    return out;
}

std::string blobFileContent(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The path an "updated item CCD1.CCD1=<path>" line names.
std::string pathIn(const std::string& event) {
    // For a failure this is "none (...)", reason included.
    return event.substr(event.find('=') + 1);
}

}  // namespace

// In a suite of its own, so that the process's peak memory is still low.
TEST(INDIClientBLOBBombs, SmallCompressedBLOBsDeclaringTheCapCostOnlyWhatTheyHold) {
    TestEnvironment environment;
    // ru_maxrss is in kilobytes on Linux, so it is scaled to bytes.
    const auto peakMemory = [] {
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        return static_cast<size_t>(usage.ru_maxrss) * 1024;
    };
    const std::string frame(1000, 'x');
    const std::string packed = base64Encoded(compressed(frame));
    // 1000 equal bytes deflate to a text shorter than 64 characters.
    ASSERT_LT(packed.size(), 64u);
    std::string xml = blobVector;
    constexpr int elements = 10;
    for (int element = 0; element < elements; ++element) {
        // Each of the ten elements declares 268435456 bytes, 256 MiB, while its text holds fewer
        // than 64 characters.
        xml += setBLOB("format='.fits.z' size='268435456'", packed);
    }
    // Taken after the XML is built, so only the run's own growth of the peak counts.
    const size_t before = peakMemory();
    ScriptedConnection connection;
    connection.wantBLOBs("CCD Simulator");
    // The limit below, 96 << 20 or 100663296 bytes, is under two fifths of one declared size.
    const Events events = connection.run(xml);
    // Far less than one declared size, which the sanitizers' bookkeeping
    // stays well within.
    EXPECT_LT(peakMemory() - before, size_t{96} << 20);
    // And each is refused: it is not the size it declares.
    EXPECT_EQ(std::count(events.begin(), events.end(),
                         "updated item CCD1.CCD1=none (protocol: it inflates to 1000 bytes, not "
                         "the 268435456 declared)"),
              elements);
}

// Each case runs in a fresh environment and connection. For a failure, the last event must give
// the reason and the folder must be empty. Otherwise, the last event's path must lie in the
// connection's folder, end in "-" plus the expected name, and hold the expected bytes.
TEST(INDIClientBLOBs, ContentBecomesAFileOfThePrivateFolderOrNoValue) {
    const std::string frame = frameBytes(10000);
    const std::string plain = base64Encoded(frame);
    const std::string packed = base64Encoded(compressed(frame));
    // 10000, the frame's size: the size of the plain content, and of the compressed content once
    // inflated.
    const std::string size = "size='" + std::to_string(frame.size()) + "'";
    const auto sized = [&](int64_t bytes) { return "size='" + std::to_string(bytes) + "'"; };
    const std::string notBase64 = "none (protocol: its content is not base64)";
    const std::string shortBy1 =
        "none (protocol: its content is 10000 bytes, not the 10001 declared)";
    const std::string overBy1 = "none (protocol: its content is more than the 9999 bytes declared)";
    struct Case {
        const char* name;
        std::string xml;
        // The file's content, or what the item says when it has no file.
        std::optional<std::string> content;
        std::string failure = {};
        std::string fileName = "CCD_Simulator.fits";
    };
    // "A missing pad" adds one 'A' to 13336 characters (3334 groups of four), giving a length that
    // is not a multiple of four. "A zlib stream cut short" keeps the first half of the compressed
    // bytes, re-encoded so that its base64 is valid. The default name is the device's, with its
    // space made '_', followed by the format.
    const std::vector<Case> cases = {
        {"plain", setBLOB("format='.fits' " + size, plain), frame},
        {"compressed", setBLOB("format='.fits.z' " + size, packed), frame},
        {"over lines with blanks and tabs", setBLOB("format='.fits' ", wrapped(plain, "\n")),
         frame},
        {"over CRLF lines", setBLOB("format='.fits.z' " + size, wrapped(packed, "\r\n")), frame},
        // CDATA sections are character data: nothing of them is lost.
        {"in a CDATA section", setBLOB("format='.fits' " + size, "<![CDATA[" + plain + "]]>"),
         frame},
        {"partly in CDATA sections, between comments",
         setBLOB("format='.fits.z' " + size,
                 packed.substr(0, 101) + "<![CDATA[" + packed.substr(101, 50) +
                     "]]><!-- c --><![CDATA[]]><![CDATA[" + packed.substr(151, 1) + "]]>\n" +
                     packed.substr(152)),
         frame},
        {"other formats keep their name",
         setBLOB("format='.raw.gz' size='3'", base64Encoded("raw")), "raw", "",
         "CCD_Simulator.raw.gz"},
        {"an empty BLOB", setBLOB("format='.fits' size='0'", ""), ""},
        {"a stray byte",
         setBLOB("format='.fits' " + size, plain.substr(0, 40) + "*" + plain.substr(40)),
         std::nullopt, notBase64},
        {"a missing pad", setBLOB("format='.fits' " + size, plain + "A"), std::nullopt, notBase64},
        // Once the content is lost the rest of its text is dropped unread,
        // markup-like bytes in a CDATA section and all.
        {"a stray byte before a CDATA section",
         setBLOB("format='.fits' " + size, "*<![CDATA[>x</oneBLOB>]]>" + plain), std::nullopt,
         notBase64},
        {"not zlib", setBLOB("format='.fits.z' " + size, plain), std::nullopt,
         "none (protocol: its compressed content is not a zlib stream)"},
        {"a zlib stream cut short",
         setBLOB("format='.fits.z' " + size,
                 base64Encoded(compressed(frame).substr(0, compressed(frame).size() / 2))),
         std::nullopt, "none (protocol: its compressed content is not a complete zlib stream)"},
        {"compressed without a size", setBLOB("format='.fits.z'", packed), std::nullopt,
         "none (protocol: its compressed content declares no size)"},
        // The size is the content's, once inflated for a compressed one.
        {"shorter than declared", setBLOB("format='.fits' " + sized(10001), plain), std::nullopt,
         shortBy1},
        {"longer than declared", setBLOB("format='.fits' " + sized(9999), plain), std::nullopt,
         overBy1},
        {"inflating to less than declared", setBLOB("format='.fits.z' " + sized(10001), packed),
         std::nullopt, "none (protocol: it inflates to 10000 bytes, not the 10001 declared)"},
        {"inflating to more than declared", setBLOB("format='.fits.z' " + sized(9999), packed),
         std::nullopt, "none (protocol: it inflates to more than the 9999 bytes declared)"},
        // A packed format's size is that of the content once unpacked, which
        // the client keeps as it comes.
        {"packed", setBLOB("format='.fits.fz' " + sized(30000), plain), frame, "",
         "CCD_Simulator.fits.fz"},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        TestEnvironment environment;
        ScriptedConnection connection;
        connection.wantBLOBs("CCD Simulator");
        const Events events = connection.run(blobVector + each.xml);
        ASSERT_FALSE(events.empty());
        if (!each.content) {
            EXPECT_EQ(events.back(), "updated item CCD1.CCD1=" + each.failure);
            // A failed BLOB leaves nothing at all in the folder.
            EXPECT_TRUE(fs::is_empty(connection.folder().path()));
            continue;
        }
        const fs::path path = pathIn(events.back());
        EXPECT_EQ(path.parent_path(), connection.folder().path());
        // Only the end of the name is fixed; a later test shows that the name begins with a digit.
        EXPECT_TRUE(path.filename().string().ends_with("-" + each.fileName)) << path;
        EXPECT_EQ(connection.delegate().fileContent(path), *each.content);
    }
}

TEST(INDIClientBLOBs, ADeclaredSizeOutsideTheCapFailsTheInflate) {
    const std::string packed = base64Encoded(compressed(frameBytes(100)));
    // Not a number, zero, negative, not-a-number, infinite, huge, one past 268435456, the int64_t
    // maximum and beyond int64_t: each must fail, whatever the reason's text.
    for (const std::string size : {"abc", "0", "-5", "nan", "inf", "1e300", "-1e300", "268435457",
                                   "9223372036854775807", "99999999999999999999"}) {
        SCOPED_TRACE(size);
        TestEnvironment environment;
        ScriptedConnection connection;
        connection.wantBLOBs("CCD Simulator");
        const Events events =
            connection.run(blobVector + setBLOB("format='.fits.z' size='" + size + "'", packed));
        EXPECT_TRUE(events.back().starts_with("updated item CCD1.CCD1=none (")) << events.back();
    }
}

TEST(INDIClientBLOBs, AFailedContentClearsThePathOfTheOneBefore) {
    TestEnvironment environment;
    ScriptedConnection connection;
    connection.wantBLOBs("CCD Simulator");
    const Events events = connection.run(
        blobVector + setBLOB("format='.fits'", base64Encoded("good")) +
        setBLOB("format='.fits'", "!!!!") + setBLOB("format='.fits'", base64Encoded("new")));
    // The three updates are the last three of nine events: the first good, the second refused, the
    // third good again.
    ASSERT_EQ(events.size(), 9u);
    const std::string path = pathIn(events[6]);
    EXPECT_NE(path, "none");
    EXPECT_EQ(events[7], "updated item CCD1.CCD1=none (protocol: its content is not base64)");
    // The third update gets the first one's path back, with the new content in it, though the
    // failure in between left the item with no path.
    EXPECT_EQ(pathIn(events[8]), path);
    EXPECT_EQ(connection.delegate().fileContent(path), "new");
}

// Two connections on one folder, the second sharing with the first through options.sharing; the
// first's delegate hears the updates of both.
TEST(INDIClientBLOBs, FilesAreSharedPerDeviceAndFormatButNotAcrossConnections) {
    TestEnvironment environment;
    const auto folder = std::make_shared<INDIBLOBFolder>(environment.folder().path());
    ScriptedConnection::Options options;
    options.folder = folder;
    ScriptedConnection first(options);
    options.sharing = &first;
    ScriptedConnection second(options);
    first.wantBLOBs("CCD Simulator");
    second.wantBLOBs("CCD Simulator");
    first.run(blobVector + setBLOB("format='.fits'", base64Encoded("one")) +
              setBLOB("format='.fits'", base64Encoded("two"), "CCD2"));
    second.run(blobVector + setBLOB("format='.fits'", base64Encoded("three")));
    std::vector<std::string> paths;
    for (const std::string& event : first.delegate().events()) {
        if (event.starts_with("updated item")) {
            paths.push_back(pathIn(event));
        }
    }
    ASSERT_EQ(paths.size(), 3u);
    // CCD1 and CCD2 of one device and format share a file, so "two" replaced "one"; the other
    // connection got a file of its own.
    EXPECT_EQ(paths[0], paths[1]);
    EXPECT_NE(paths[0], paths[2]);
    EXPECT_EQ(first.delegate().fileContent(paths[0]), "two");
    EXPECT_EQ(first.delegate().fileContent(paths[2]), "three");
}

TEST(INDIClientBLOBs, PeerNamesNeverLeadOutOfTheFolderNorThroughALink) {
    TestEnvironment environment;
    const fs::path parent = environment.folder() / "blobs";
    fs::create_directory(parent);
    const auto folder = std::make_shared<INDIBLOBFolder>(parent);
    ScriptedConnection::Options options;
    options.folder = folder;
    ScriptedConnection connection(options);
    std::string xml;
    // Seven device names, each with three formats, make 21 updates in all; their slashes, dots and
    // control characters must neither lead out of the folder nor reach the file name as they are.
    for (const std::string device :
         {"../x", "a/b", "..", "/etc/passwd", "c&#1;&#31;&#127;d", "[1]", "-"}) {
        // Names reach the client with their references decoded, control
        // characters as "?".
        connection.wantBLOBs(device.starts_with("c&") ? "c???d" : device, "B");
        for (const std::string format : {".fits", "/../../y", "\\..\\z"}) {
            xml += "<defBLOBVector device='" + device +
                   "' name='B' group='G' state='Idle' perm='ro'><defBLOB name='B'/>"
                   "</defBLOBVector><setBLOBVector device='" +
                   device + "' name='B'><oneBLOB name='B' format='" + format + "'>" +
                   base64Encoded("x") + "</oneBLOB></setBLOBVector>";
        }
    }
    const Events events = connection.run(xml);
    size_t files = 0;
    for (const std::string& event : events) {
        if (!event.starts_with("updated item")) {
            continue;
        }
        const fs::path path = pathIn(event);
        EXPECT_EQ(path.parent_path(), folder->path()) << event;
        // The name is already what safeFileName keeps at 255 bytes, and it begins with a digit.
        EXPECT_EQ(path.filename().string(), safeFileName(path.filename().string(), 255));
        EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(path.filename().string()[0])));
        EXPECT_EQ(connection.delegate().fileContent(path), "x") << event;
        ++files;
    }
    EXPECT_EQ(files, 21u);
    // The parent holds just the folder: nothing was written beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(parent), fs::directory_iterator()), 1);
    // Each file went once its update had been reported.
    EXPECT_TRUE(fs::is_empty(folder->path()));
}

TEST(INDIClientBLOBs, APlantedLinkIsReplacedNotFollowed) {
    TestEnvironment environment;
    ScriptedConnection connection;
    connection.wantBLOBs("CCD Simulator");
    connection.send(blobVector + setBLOB("format='.fits'", base64Encoded("first")));
    ASSERT_TRUE(connection.delegate().waitFor(
        [](const Events& events) {
            return !events.empty() && events.back().starts_with("updated item");
        },
        60s));
    const fs::path path = pathIn(connection.delegate().events().back());
    // Links are planted beside the file only once there is one.
    ASSERT_EQ(path.parent_path(), connection.folder().path());
    const fs::path target = environment.folder() / "target";
    std::ofstream(target) << "untouched";
    fs::remove(path);
    fs::create_symlink(target, path);
    // A link where the temporary file of the next write would be goes too.
    for (int number = 0; number < 20; ++number) {
        fs::create_symlink(target, path.parent_path() / ("." + path.filename().string() + "." +
                                                         std::to_string(number)));
    }
    const Events events = connection.run(setBLOB("format='.fits'", base64Encoded("second")));
    EXPECT_EQ(blobFileContent(target), "untouched");
    EXPECT_EQ(pathIn(events.back()), path.string());
    EXPECT_FALSE(fs::is_symlink(path));
    EXPECT_EQ(connection.delegate().fileContent(path), "second");
}

TEST(INDIClientBLOBs, AFileNobodyTookIsRemovedOnceTheUpdateIsReported) {
    // Frames of cameras that are not in use, and of several reconnections,
    // must not pile up in the folder.
    TestEnvironment environment;
    // Three connections in turn on one folder; after each run the folder must be empty, although
    // both updates were reported, CCD1's .fits file as well as CCD2's .raw file.
    const auto folder = std::make_shared<INDIBLOBFolder>(environment.folder().path());
    for (int connectionNumber = 0; connectionNumber < 3; ++connectionNumber) {
        ScriptedConnection::Options options;
        options.folder = folder;
        ScriptedConnection connection(options);
        connection.wantBLOBs("CCD Simulator");
        const Events events =
            connection.run(blobVector + setBLOB("format='.fits'", base64Encoded("one")) +
                           setBLOB("format='.raw'", base64Encoded("two"), "CCD2"));
        // The first 24 characters, 13 for "updated item ", 10 for "CCD1.CCD2=" and then '/', show
        // that the last update gave an absolute path.
        ASSERT_EQ(events.back().substr(0, 24), "updated item CCD1.CCD2=/");
        EXPECT_EQ(connection.delegate().fileContent(pathIn(events.back())), "two");
        EXPECT_TRUE(fs::is_empty(folder->path()));
        // The item names no file that is gone.
        const auto device = connection.delegate().devices().at(0);
        // The first group's first property is CCD1; its item at index 1 is CCD2, the second
        // defBLOB.
        const auto& item = device->groups().at(0)->properties().at(0)->items().at(1);
        EXPECT_FALSE(dynamic_cast<const INDIBLOBItem&>(*item).value());
    }
}
