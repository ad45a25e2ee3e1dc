/*
 * Runs parameterised tests over four USB 2 camera models whose controller needs an image file,
 * through the ZLK C functions and a fake USB device. The fixture registers the models in its own
 * product table, wraps the tested product's creator so the camera made is watched, and installs a
 * library built on that table for the test's lifetime, putting the earlier library back
 * afterwards. Images are read from a temporary folder through a scoped source. A test writes the
 * file, plugs the device in, lists and opens the camera, then checks the vendor control writes
 * (request 0xA0) against the RAM writes the file's records imply.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "support/Log.h"
#include "tests/testsupport/TemporaryDirectory.h"
#include "tests/zlk/TestControllerImages.h"
#include "tests/zlk/ZlkCameraFixture.h"
#include "zlk/ProductTable.h"
#include "zlk/ZlkInterface.h"
#include "zlk/ZlkLibrary.h"
#include "zlk/models/Daz034Row.h"
#include "zlk/models/Dod130Row.h"
#include "zlk/models/ZlkModels.h"
#include "zlk/models/Zur120Row.h"

// The USB 2 cameras whose controller runs a program the user supplies: through
// the ZLK functions, with the models as the program registers them, and the
// images read from a folder of the test's own.

namespace {

// One test parameter: the name must appear in the listed camera name, and PrintTo puts it in
// gtest's output instead of raw bytes.
struct ImageCamera {
    std::string name;
    uint16_t productId = 0;
    ControllerImageFile file;
    // The packet size at which the controller asks for the image.
    uint16_t packetBytes = 512;
    friend void PrintTo(const ImageCamera& camera, std::ostream* out) { *out << camera.name; }
};

// The two 512-byte models load their image at every plug-in, so ARunningControllerNeedsNoFile
// skips them.
std::vector<ImageCamera> imageCameras() {
    return {
        {"ZUR120AR", zur120::kProductMono, kZur120AR.firmware, 512},
        {"VIR120ID", zur120::kProductColour, kVir120ID.firmware, 512},
        {"DOD130UZ", dod130::kProduct, dod130::kFirmware, 1024},
        {"DAZ034AZ", daz034::kProduct, daz034::kFirmware, 1024},
    };
}

// One RAM write as the fake device saw it; the defaulted equality lets whole sequences be compared
// with EXPECT_EQ.
struct Upload {
    uint16_t address;
    std::vector<uint8_t> data;
    bool operator==(const Upload&) const = default;
    friend void PrintTo(const Upload& upload, std::ostream* out) {
        *out << std::hex << "0x" << upload.address << ": " << std::dec << upload.data.size()
             << " bytes";
    }
};

// The RAM writes an image makes: hold the CPU, each record, let it run.
std::vector<Upload> uploadsOf(const std::vector<uint8_t>& image) {
    // After the header, each record is a big-endian 2-byte length, a big-endian 2-byte address and
    // that many data bytes. For example, 00 03 12 34 a b c gives three bytes at 0x1234 and moves
    // `at` on by 7. The loop stops at the end record, so the image must contain one.
    std::vector<Upload> uploads{{0xE600, {1}}};
    size_t at = kZur120HeaderBytes;
    while (!std::equal(kZur120EndRecord.begin(), kZur120EndRecord.end(),
                       image.begin() + static_cast<ptrdiff_t>(at))) {
        const size_t length = static_cast<size_t>(image[at] << 8 | image[at + 1]);
        const auto first = image.begin() + static_cast<ptrdiff_t>(at + 4);
        uploads.push_back({static_cast<uint16_t>(image[at + 2] << 8 | image[at + 3]),
                           {first, first + static_cast<ptrdiff_t>(length)}});
        at += 4 + length;
    }
    uploads.push_back({0xE600, {0}});
    return uploads;
}

class ControllerImageTest : public ZlkCameraFixture,
                            public testing::WithParamInterface<ImageCamera> {
  protected:
    // An empty result from registerZlkModels is taken to mean every model registered.
    ControllerImageTest() : products(std::make_shared<ZlkProductTable>()) {
        EXPECT_TRUE(registerZlkModels(*products).empty());
        // The copy is taken before SetCreator, so the new creator builds the camera with the
        // registered creator rather than calling itself.
        const ZlkProductTable registered(*products);
        products->SetCreator(GetParam().productId, [this, registered] {
            return watched(registered.Make(GetParam().productId));
        });
        // The library installed before is kept so the destructor can put it back.
        previous = installZlkLibrary(std::make_shared<ZlkLibrary>(products));
    }
    ~ControllerImageTest() override { installZlkLibrary(std::move(previous)); }

    void plugIn() { plugIn(GetParam().packetBytes); }
    // The packet size lets a 1024-byte model come up as if its controller were already running at
    // 512.
    void plugIn(uint16_t packetBytes) {
        device.emplace(usb, GetParam().productId, FakeZlkFrameFormat::usb2Head, nullptr,
                       packetBytes);
    }
    void writeFile(const std::vector<uint8_t>& bytes) const {
        std::ofstream(folder / GetParam().file.fileName, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }
    // The camera is listed with its name; the result of opening it. Listing opens
    // the camera too, when it can.
    int open(bool forgetListing = false) {
        EXPECT_EQ(ZLKGetNumOfConnectedCameras(), 1);
        ZLKCameraInfo info{};
        // Listing opens the camera too (and may pause).
        EXPECT_EQ(advancing([&] { return ZLKGetCameraProperty(&info, 0); }), 0);
        EXPECT_NE(std::string(info.name).find(GetParam().name), std::string::npos) << info.name;
        id = info.cameraId;
        if (forgetListing) {
            device->device().clearEvents();
        }
        return advancing([&] { return ZLKOpenCamera(id); });
    }
    // Keeps only control writes with request 0xA0, taking the setup value as the RAM address.
    std::vector<Upload> uploads() {
        std::vector<Upload> seen;
        for (const FakeUsbEvent& e : device->device().events()) {
            if (e.kind == FakeUsbEvent::Kind::controlWrite && e.setup.request == 0xA0) {
                seen.push_back({e.setup.value, e.data});
            }
        }
        return seen;
    }

    TemporaryDirectory folder;
    // Declared after `folder`, so the folder exists when the source is made. It replaces the
    // program-wide image source only while the test runs.
    ScopedControllerImageSource fromFolder{std::make_shared<ControllerImageFolder>(folder.path())};
    std::shared_ptr<ZlkProductTable> products;
    std::shared_ptr<ZlkLibrary> previous;
    int id = -1;
};

// With no file, opening fails before any RAM write or open handle, yet the camera stays listed.
TEST_P(ControllerImageTest, WithoutItsFileTheCameraIsListedButNotOpened) {
    plugIn();
    const LogCapture log;
    EXPECT_NE(open(), 0);
    EXPECT_TRUE(uploads().empty()) << "nothing reaches the controller's RAM";
    EXPECT_EQ(device->programBoots(), 0);
    EXPECT_EQ(device->device().openHandles(), 0);
    const std::string expected = "ZLK camera " + GetParam().name +
                                 ": cannot open without its controller image \"" +
                                 GetParam().file.fileName + "\" in the folder \"" +
                                 folder.path().string() + "\": the file is missing";
    EXPECT_TRUE(log.contains(expected)) << expected;
    EXPECT_EQ(ZLKGetNumOfConnectedCameras(), 1);
}

// The image built under another file name must differ from the default one (asserted), so a match
// proves this file's own bytes were sent, from the CPU hold to its release.
TEST_P(ControllerImageTest, UploadsExactlyTheFilesBytes) {
    plugIn();
    // Not the stand-in the other tests get: the bytes of this file.
    const std::vector<uint8_t> image =
        testControllerImage({.fileName = "the user's own", .bytes = GetParam().file.bytes});
    ASSERT_NE(image, testControllerImage(GetParam().file));
    writeFile(image);
    ASSERT_EQ(open(true), 0);
    EXPECT_EQ(uploads(), uploadsOf(image));
    EXPECT_FALSE(device->cpuHeld());
    EXPECT_EQ(ZLKCloseCamera(id), 0);
}

// A malformed file is refused whole: nothing of it reaches the controller.
TEST_P(ControllerImageTest, RefusesAMalformedFile) {
    // Each case plugs in a fresh device and unplugs it at the end, so events and handles never
    // carry over between cases.
    const size_t bytes = GetParam().file.bytes;
    const std::vector<uint8_t> good = testControllerImage(GetParam().file);
    struct Bad {
        const char* name;
        std::vector<uint8_t> file;
        std::string problem;
    };
    std::vector<Bad> cases{
        {"empty", {}, "the file is empty"},
        {"short",
         {good.begin(), good.end() - 1},
         "the file is " + std::to_string(bytes - 1) + " bytes long, the image is " +
             std::to_string(bytes)},
        {"long", good, "the file is longer than the image's " + std::to_string(bytes) + " bytes"},
        {"header", good, "the image does not start with 0xc2"},
        {"record", good, "record 1 at offset 8 is 1024 bytes long, more than 1023"},
        {"end", good, "the image ends without its end record after 6 records"},
    };
    // The "long" case gains one trailing byte. The "header" case changes the first byte, and the
    // "record" case sets the first record's length to 0x0400.
    cases[2].file.push_back(0);
    cases[3].file[0] = 0xC3;
    cases[4].file[kZur120HeaderBytes + 1] = 0x00;  // 0x0400
    cases[4].file[kZur120HeaderBytes] = 0x04;
    // The end record made an empty record.
    std::fill(cases[5].file.end() - 5, cases[5].file.end() - 1, 0);
    for (const Bad& bad : cases) {
        SCOPED_TRACE(bad.name);
        plugIn();
        writeFile(bad.file);
        const LogCapture log;
        const int opened = open();
        EXPECT_NE(opened, 0);
        EXPECT_TRUE(uploads().empty());
        EXPECT_EQ(device->device().openHandles(), 0);
        // If the open wrongly succeeded, the camera is closed so the next case starts from a
        // closed camera.
        if (opened == 0) {
            EXPECT_EQ(ZLKCloseCamera(id), 0);
        }
        EXPECT_TRUE(log.contains(std::string(GetParam().file.fileName) + "\" in the folder \"" +
                                 folder.path().string() + "\": " + bad.problem))
            << bad.problem;
        device->device().unplug();
        device.reset();
    }
}

// A controller that already runs its program (512-byte packets) needs no file.
TEST_P(ControllerImageTest, ARunningControllerNeedsNoFile) {
    if (GetParam().packetBytes == 512) {
        GTEST_SKIP() << GetParam().name << " always loads its image";
    }
    // A 1024-byte model that reports 512-byte packets opens with no file written and with nothing
    // uploaded.
    plugIn(512);
    ASSERT_EQ(open(), 0);
    EXPECT_TRUE(uploads().empty());
    EXPECT_EQ(ZLKCloseCamera(id), 0);
}

// Gives each instance the model's name as its suffix. The names are letters and digits only, which
// gtest accepts.
std::string cameraName(const testing::TestParamInfo<ImageCamera>& info) {
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Models, ControllerImageTest, testing::ValuesIn(imageCameras()),
                         cameraName);

}  // namespace
