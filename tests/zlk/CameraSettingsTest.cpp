/*
 * Tests that camera settings persist as XML: one element per model under software, each value
 * written as hex bytes of the member, low byte first, with a type attribute. The tests write
 * config files by hand and read saved ones back with tinyxml2 through valuesOf and valueOf. They
 * cover value order, a golden file, two models in one file, round trips, checks applied to loaded
 * values, and the clock and bandwidth rules. The path, malformed-file, dark-frame, debug and
 * save-on-stop cases follow, and the last tests cover the config folder chosen from the
 * environment and key-path splitting.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <tinyxml2.h>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <thread>

#include "tests/zlk/ConfigFolder.h"
#include "tests/zlk/DebugCapture.h"
#include "tests/zlk/ZlkCameraFixture.h"
#include "zlk/DarkBmp.h"

namespace {

using Camera = zlk_test::TestModelCamera;

std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // The whole file as bytes; a missing file gives an empty string.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeText(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// The values under the model's element, in file order: (name, type, text).
using Value = std::tuple<std::string, std::string, std::string>;
// A failed load is reported through EXPECT, and a missing software or model element yields an
// empty list rather than stopping the test.
std::vector<Value> valuesOf(const std::filesystem::path& file, const char* model) {
    tinyxml2::XMLDocument document;
    EXPECT_EQ(document.LoadFile(file.string().c_str()), tinyxml2::XML_SUCCESS);
    std::vector<Value> values;
    const tinyxml2::XMLElement* software = document.FirstChildElement("software");
    const tinyxml2::XMLElement* element = software ? software->FirstChildElement(model) : nullptr;
    for (const tinyxml2::XMLElement* value = element ? element->FirstChildElement() : nullptr;
         value != nullptr; value = value->NextSiblingElement()) {
        const char* type = value->Attribute("type");
        values.emplace_back(value->Name(), type ? type : "",
                            value->GetText() ? value->GetText() : "");
    }
    return values;
}

// Returns the first value with that name, or nullopt when the file, element or name is absent.
std::optional<Value> valueOf(const std::filesystem::path& file, const std::string& name,
                             const char* model = "TEST64M") {
    for (const Value& value : valuesOf(file, model)) {
        if (std::get<0>(value) == name) {
            return value;
        }
    }
    return std::nullopt;
}

class CameraSettingsTest : public ZlkCameraFixture {
  protected:
    void writeConfig(const std::string& values) {
        // Replaces the whole file, so each call starts from a config holding only these values
        // under TEST64M.
        writeText(folder.file(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<software><TEST64M>" +
                                     values + "</TEST64M></software>\n");
    }

    // A test model with its settings loaded, as a model's constructor does.
    std::unique_ptr<Camera, CameraDeleter> loaded(const ZlkModelInfo& model = zlk_test::kTestMono) {
        // The camera is built first and loaded after, so any member set in between is overwritten
        // by values present in the file.
        auto made = makeCamera<Camera>(model);
        made->LoadSetting();
        return made;
    }

    ConfigFolder folder;
};

// The 34 names a first save writes, in file order. The golden file shows FPSPercentageUSB3 in slot
// 5 on a USB3 host and a 35th BMPPATH when a path is set.
constexpr const char* kKeyOrder[] = {"Exposure",
                                     "Gain",
                                     "Gamma",
                                     "Brightness",
                                     "Fclk",
                                     "FPSPercentageUSB2",
                                     "CoolPowerPctg",
                                     "TargetTemp",
                                     "OverCLKPerc",
                                     "Pattern",
                                     "LibusbLogLever",
                                     "AutoBL",
                                     "OO",
                                     "EE",
                                     "OE",
                                     "EO",
                                     "DebugPrint",
                                     "AutoGainMax",
                                     "AutoExpMax",
                                     "DestBrightness",
                                     "FlipRow",
                                     "FlipColumn",
                                     "WB_Red",
                                     "WB_Blue",
                                     "AutoExp",
                                     "AutoGain",
                                     "AutoFPS",
                                     "RawOutput",
                                     "HighSpeed",
                                     "AutoWB",
                                     "TimeMark",
                                     "HPC",
                                     "HardwareBin",
                                     "CutDark"};

TEST_F(CameraSettingsTest, TheFirstSaveWritesEveryValueInOrder) {
    auto cam = loaded();  // no file yet: the defaults stay
    EXPECT_EQ(cam->gain, 20);
    EXPECT_EQ(cam->exposureUs, 10000u);
    cam->SaveSetting();
    const std::vector<Value> values = valuesOf(folder.file(), "TEST64M");
    ASSERT_EQ(values.size(), 34u);
    for (size_t i = 0; i < values.size(); ++i) {
        EXPECT_EQ(std::get<0>(values[i]), kKeyOrder[i]);
    }
    // 10000 is 0x2710, so its four bytes low first read 10270000.
    EXPECT_EQ(values[0], (Value{"Exposure", "4", "10270000"}));
    EXPECT_EQ(values[10], (Value{"LibusbLogLever", "3", "00"}));
    EXPECT_EQ(readText(folder.file()).rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u);
}

TEST_F(CameraSettingsTest, TheFileMatchesItsGoldenCopy) {
    auto cam = makeCamera<Camera>(zlk_test::kTestColour);
    cam->usb3Host = true;
    // Only the low four bytes of the exposure are saved: 0x123456789 becomes 89674523.
    cam->exposureUs = 0x123456789ull;
    cam->gain = -2;
    cam->cmosClock = 74250;
    // The percentage is saved as a whole number, so 42.9 appears as 2a000000.
    cam->coolPowerPercent = 42.9f;
    cam->phaseEE = -1;
    cam->flipRow = true;
    cam->cutDark = true;
    std::snprintf(cam->bmpPath.data(), cam->bmpPath.size(), "/d.bmp");
    cam->SaveSetting();
    // Worked values: gain -2 is feffffff, clock 74250 = 0x1220A is 0a220100, phaseEE -1 is the
    // single byte ff, and bmpPath appears as the hex of its characters.
    constexpr const char* kGolden = R"(<?xml version="1.0" encoding="UTF-8"?>
<software>
    <TEST64C>
        <Exposure type="4">89674523</Exposure>
        <Gain type="4">feffffff</Gain>
        <Gamma type="4">32000000</Gamma>
        <Brightness type="4">00000000</Brightness>
        <Fclk type="4">0a220100</Fclk>
        <FPSPercentageUSB3 type="4">50000000</FPSPercentageUSB3>
        <CoolPowerPctg type="4">2a000000</CoolPowerPctg>
        <TargetTemp type="4">00000000</TargetTemp>
        <OverCLKPerc type="4">00000000</OverCLKPerc>
        <Pattern type="4">00000000</Pattern>
        <LibusbLogLever type="3">00</LibusbLogLever>
        <AutoBL type="3">00</AutoBL>
        <OO type="3">00</OO>
        <EE type="3">ff</EE>
        <OE type="3">00</OE>
        <EO type="3">00</EO>
        <DebugPrint type="3">00</DebugPrint>
        <AutoGainMax type="4">32000000</AutoGainMax>
        <AutoExpMax type="4">1e000000</AutoExpMax>
        <DestBrightness type="4">64000000</DestBrightness>
        <FlipRow type="3">01</FlipRow>
        <FlipColumn type="3">00</FlipColumn>
        <WB_Red type="4">34000000</WB_Red>
        <WB_Blue type="4">5f000000</WB_Blue>
        <AutoExp type="3">00</AutoExp>
        <AutoGain type="3">00</AutoGain>
        <AutoFPS type="3">00</AutoFPS>
        <RawOutput type="3">00</RawOutput>
        <HighSpeed type="3">00</HighSpeed>
        <AutoWB type="3">00</AutoWB>
        <TimeMark type="3">00</TimeMark>
        <HPC type="3">00</HPC>
        <HardwareBin type="3">00</HardwareBin>
        <CutDark type="3">01</CutDark>
        <BMPPATH type="3">2f642e626d70</BMPPATH>
    </TEST64C>
</software>
)";
    EXPECT_EQ(readText(folder.file()), kGolden);
}

TEST_F(CameraSettingsTest, ASecondModelAddsItsOwnElement) {
    // The second model's save adds its element beside the first without changing it, so each model
    // later loads its own gain.
    loaded()->SaveSetting();
    auto colour = loaded(zlk_test::kTestColour);
    colour->gain = 77;
    colour->SaveSetting();
    EXPECT_EQ(valuesOf(folder.file(), "TEST64M").size(), 34u);
    EXPECT_EQ(valuesOf(folder.file(), "TEST64C").size(), 34u);
    EXPECT_EQ(loaded(zlk_test::kTestColour)->gain, 77);
    EXPECT_EQ(loaded()->gain, 20);
}

TEST_F(CameraSettingsTest, SavedValuesLoadAgain) {
    auto cam = loaded();
    cam->exposureUs = 54321;
    cam->gain = 123;
    cam->gamma = 70;
    cam->cmosClock = 48;
    cam->bandwidthPercent = 55;
    cam->coolPowerPercent = 66.0f;
    cam->targetTemp = -15;
    cam->autoGainMax = 300;
    cam->autoExpMaxSec = 10;
    cam->destBrightness = 150;
    cam->phaseOO = -3;
    cam->flipColumn = true;
    cam->wbRed = 60;
    cam->autoExposure = true;
    cam->timeMark = true;
    cam->hpcEnabled = true;
    cam->libusbLogLevel = 3;
    cam->SaveSetting();
    auto back = loaded();
    EXPECT_EQ(back->exposureUs, 54321u);
    EXPECT_EQ(back->gain, 123);
    EXPECT_EQ(back->gamma, 70);
    EXPECT_EQ(back->cmosClock, 48);
    EXPECT_EQ(back->bandwidthPercent, 55);
    EXPECT_EQ(back->coolPowerPercent, 66.0f);
    EXPECT_EQ(back->targetTemp, -15);
    EXPECT_EQ(back->autoGainMax, 300);
    EXPECT_EQ(back->autoExpMaxSec, 10);
    EXPECT_EQ(back->destBrightness, 150);
    EXPECT_EQ(back->phaseOO, -3);
    EXPECT_TRUE(back->flipColumn);
    EXPECT_EQ(back->wbRed, 60);
    EXPECT_TRUE(back->autoExposure);
    EXPECT_TRUE(back->timeMark);
    EXPECT_TRUE(back->hpcEnabled);
    EXPECT_EQ(back->libusbLogLevel, 3);
}

TEST_F(CameraSettingsTest, LoadedValuesAreCheckedBeforeUse) {
    struct Case {
        const char* name;
        std::string xml;
        std::function<int64_t(Camera&)> member;
        int64_t expected;
    };
    const std::vector<Case> cases = {
        {"exposureAbove100ms", R"(<Exposure type="4">400d0300</Exposure>)",
         [](Camera& c) { return static_cast<int64_t>(c.exposureUs.load()); }, 100000},
        {"shortExposureKeepsUpperBytes", R"(<Exposure type="3">a086</Exposure>)",
         [](Camera& c) { return static_cast<int64_t>(c.exposureUs.load()); }, 0x86A0},
        {"gainWithoutType", R"(<Gain>2c000000</Gain>)", [](Camera& c) { return c.gain.load(); },
         20},
        {"gainNotHex", R"(<Gain type="4">zz</Gain>)", [](Camera& c) { return c.gain.load(); }, 20},
        {"gainOddLength", R"(<Gain type="4">2c0</Gain>)", [](Camera& c) { return c.gain.load(); },
         20},
        {"gainEmpty", R"(<Gain type="4"></Gain>)", [](Camera& c) { return c.gain.load(); }, 20},
        {"gainAboveRange", R"(<Gain type="4">e8030000</Gain>)",
         [](Camera& c) { return c.gain.load(); }, 500},
        {"gammaAboveRange", R"(<Gamma type="4">ff000000</Gamma>)",
         [](Camera& c) { return c.gamma.load(); }, 100},
        {"bandwidthBelowRange", R"(<FPSPercentageUSB2 type="4">01000000</FPSPercentageUSB2>)",
         [](Camera& c) { return c.bandwidthPercent.load(); }, 40},
        {"longerValueFillsOnlyTheMember", R"(<Gain type="4">2c0000000102</Gain>)",
         [](Camera& c) { return c.gain.load(); }, 44},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeConfig(c.xml);
        auto cam = loaded();
        EXPECT_EQ(c.member(*cam), c.expected);
    }
}

// A clock of 0 or -1 is ignored, keeping the 24 set before loading, while 0x30 = 48 is taken.
TEST_F(CameraSettingsTest, AClockOfZeroOrLessKeepsTheClockSetBefore) {
    for (const auto& [name, hex, expected] :
         {std::tuple{"clockZero", "00000000", 24}, std::tuple{"clockNegative", "ffffffff", 24},
          std::tuple{"clockGood", "30000000", 48}}) {
        SCOPED_TRACE(name);
        writeConfig(std::string(R"(<Fclk type="4">)") + hex + "</Fclk>");
        auto cam = makeCamera<Camera>(zlk_test::kTestMono);
        cam->cmosClock = 24;
        cam->LoadSetting();
        EXPECT_EQ(cam->cmosClock, expected);
    }
}

TEST_F(CameraSettingsTest, AUsb2HostSavesItsOwnBandwidth) {
    writeConfig(R"(<FPSPercentageUSB3 type="4">5a000000</FPSPercentageUSB3>)");
    auto cam = loaded();
    // 0x5A = 90 loads into bandwidthUsb3. A USB2 host then saves its own 60 = 0x3C under the USB2
    // name, and the USB3 entry keeps 90.
    EXPECT_EQ(cam->bandwidthUsb3, 90);
    cam->usb3Host = false;
    cam->bandwidthPercent = 60;
    cam->SaveSetting();
    EXPECT_EQ(valueOf(folder.file(), "FPSPercentageUSB2"),
              (Value{"FPSPercentageUSB2", "4", "3c000000"}));
    EXPECT_EQ(valueOf(folder.file(), "FPSPercentageUSB3"),
              (Value{"FPSPercentageUSB3", "4", "5a000000"}));
}

TEST_F(CameraSettingsTest, TheDarkPathIsCutToItsBuffer) {
    std::string hex;
    for (int i = 0; i < 300; ++i) {
        hex += "61";  // 'a'
    }
    writeConfig("<BMPPATH type=\"3\">" + hex + "</BMPPATH>");
    auto cam = loaded();
    // 300 bytes of path shrink to 255 characters in bmpPath.
    EXPECT_EQ(std::string(cam->bmpPath.data()), std::string(255, 'a'));
}

TEST_F(CameraSettingsTest, AnEmptyDarkPathWritesNone) {
    loaded()->SaveSetting();
    EXPECT_FALSE(valueOf(folder.file(), "BMPPATH"));
    writeConfig(R"(<BMPPATH type="3">2f78</BMPPATH>)");
    // This camera never loaded the file and has an empty path, yet the BMPPATH already in the file
    // survives its save.
    auto cam = makeCamera<Camera>();
    cam->SaveSetting();
    EXPECT_EQ(valueOf(folder.file(), "BMPPATH"), (Value{"BMPPATH", "3", "2f78"}));
}

TEST_F(CameraSettingsTest, AMalformedFileKeepsTheDefaultsAndIsReplaced) {
    // The file is cut off before its closing tags. Loading keeps the defaults, and the next save
    // replaces the file with a well-formed one.
    writeText(folder.file(), "<software><TEST64M><Gain type=\"4\">2c000000</Gain>");
    auto cam = loaded();
    EXPECT_EQ(cam->gain, 20);
    cam->gain = 44;
    cam->SaveSetting();
    EXPECT_EQ(valueOf(folder.file(), "Gain"), (Value{"Gain", "4", "2c000000"}));
    EXPECT_EQ(loaded()->gain, 44);
}

TEST_F(CameraSettingsTest, CutDarkLoadsTheDarkFile) {
    const std::string dark = (folder.path() / "dark.bmp").string();
    const std::vector<uint8_t> pixels(zlk_test::kTestWidth * zlk_test::kTestHeight, 9);
    ASSERT_TRUE(
        WriteDarkBmp(dark.c_str(), pixels.data(), zlk_test::kTestWidth, zlk_test::kTestHeight));
    auto hex = [](const std::string& text) {
        std::string out;
        for (const unsigned char c : text) {
            char pair[3];
            std::snprintf(pair, sizeof pair, "%02x", c);
            out += pair;
        }
        return out;
    };
    // CutDark stays on and darkFull is set only when the named file exists; a missing file
    // switches CutDark off. Either way the width and bin are unchanged.
    for (const auto& [path, on] :
         {std::pair{dark, true}, std::pair{(folder.path() / "missing.bmp").string(), false}}) {
        SCOPED_TRACE(path);
        writeConfig(R"(<CutDark type="3">01</CutDark><BMPPATH type="3">)" + hex(path) +
                    "</BMPPATH>");
        auto cam = loaded();
        EXPECT_EQ(cam->cutDark, on);
        EXPECT_EQ(static_cast<bool>(cam->darkFull), on);
        EXPECT_EQ(cam->width, zlk_test::kTestWidth);
        EXPECT_EQ(cam->bin, 1);
    }
}

TEST_F(CameraSettingsTest, TheDebugSettingSwitchesTheLogOn) {
    const bool was = DebugEnabled();
    // The global switch is forced off first and restored at the end, so the test neither depends
    // on nor leaks the log state.
    SetDebugEnabled(false);
    writeConfig(R"(<DebugPrint type="3">01</DebugPrint>)");
    auto cam = loaded();
    EXPECT_TRUE(cam->debugPrint);
    EXPECT_TRUE(DebugEnabled());
    SetDebugEnabled(was);
}

TEST_F(CameraSettingsTest, VideoStopsAndSnapClosesSaveTheSettings) {
    Camera& cam = openAndInit();
    cam.gain = 33;
    // A stop with no capture running writes no file; 33 = 0x21 is saved only after a real video
    // stop.
    ASSERT_TRUE(cam.StopCapture());  // nothing ran: nothing saved
    EXPECT_FALSE(std::filesystem::exists(folder.file()));
    ASSERT_TRUE(cam.StartCapture(false));
    ASSERT_TRUE(advancing([&] { return cam.StopCapture(); }));
    EXPECT_EQ(valueOf(folder.file(), "Gain"), (Value{"Gain", "4", "21000000"}));

    cam.gain = 34;
    ASSERT_TRUE(cam.StartCapture(true));
    // After the snap finishes, closing the camera saves 34 = 0x22.
    advanceUntil([&] { return cam.expStatus != kExpWorking; });
    cam.CloseCamera();
    EXPECT_EQ(valueOf(folder.file(), "Gain"), (Value{"Gain", "4", "22000000"}));
}

// Sets an environment variable for as long as it lives (unset: null value).
class ScopedVariable {
  public:
    // name_ keeps the pointer, not a copy, so the name must outlive the object; string literals
    // are used here.
    ScopedVariable(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            previous_ = old;
        }
        value ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    // Puts back the value seen at construction, or unsets the variable if there was none.
    ~ScopedVariable() { previous_ ? ::setenv(name_, previous_->c_str(), 1) : ::unsetenv(name_); }

  private:
    const char* name_;
    std::optional<std::string> previous_;
};

TEST_F(CameraSettingsTest, TheFolderComesFromTheUsersConfigurationHome) {
    const std::string base = folder.path().string();
    struct Case {
        const char* xdg;
        const char* home;
        std::string expected;
    };
    // An absolute XDG_CONFIG_HOME gives XDG_CONFIG_HOME/Zelkor/. A missing or relative one falls
    // back to HOME/.config/Zelkor/.
    const std::vector<Case> cases = {
        {"/xdg", "/home/x", "/xdg/Zelkor/"},
        {nullptr, "/home/x", "/home/x/.config/Zelkor/"},
        {"relative", "/home/x", "/home/x/.config/Zelkor/"},
    };
    for (const Case& c : cases) {
        // Absolute paths are moved under the test folder so no real directory is touched, and
        // relative ones pass through as they are.
        const std::string xdg = c.xdg && c.xdg[0] == '/' ? base + c.xdg : c.xdg ? c.xdg : "";
        const ScopedVariable xdgVariable("XDG_CONFIG_HOME", c.xdg ? xdg.c_str() : nullptr);
        const std::string home = base + c.home;
        const ScopedVariable homeVariable("HOME", home.c_str());
        // Clearing the folder forces initConfigSaveDir to work it out again from the environment.
        SetConfigSaveDir("");
        EXPECT_TRUE(initConfigSaveDir());
        EXPECT_EQ(ConfigSaveDir(), base + c.expected);
        struct stat info {};
        ASSERT_EQ(::stat(ConfigSaveDir().c_str(), &info), 0);
        // The folder is created readable and writable by its owner only.
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        // Worked out once: a changed environment does not move it.
        const ScopedVariable moved("XDG_CONFIG_HOME", "/elsewhere");
        EXPECT_TRUE(initConfigSaveDir());
        EXPECT_EQ(ConfigSaveDir(), base + c.expected);
    }
    // Points the settings back at the fixture's folder for later tests.
    SetConfigSaveDir(folder.path().string());
}

TEST_F(CameraSettingsTest, KeyPathsSplitAtBackslashes) {
    std::vector<std::string> parts;
    // Returns the number of parts. Empty segments from doubled or trailing backslashes are
    // skipped, parts may be null, and each part is cut to 255 characters.
    EXPECT_EQ(SplitKeyPath("software\\RAR178ER", &parts), 2);
    EXPECT_EQ(parts, (std::vector<std::string>{"software", "RAR178ER"}));
    EXPECT_EQ(SplitKeyPath("a\\\\b\\", nullptr), 2);
    EXPECT_EQ(SplitKeyPath((std::string(300, 'k') + "\\x").c_str(), &parts), 2);
    EXPECT_EQ(parts[0].size(), 255u);
}

}  // namespace
