// The Preferences' choice of the USB ST4 adapter: the USB modems present with the
// ids of their devices, the stored ids chosen again, and what OK stores.
#include <gtest/gtest.h>
#include <QComboBox>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/VPApplicationDelegate.h"
#include "app/VPMainInterface.h"
#include "drivers/mounts/ST4AdapterPort.h"
#include "support/Settings.h"
#include "tests/guiding/QtTestApplication.h"
#include "tests/testsupport/FakeSysfs.h"
#include "tests/testsupport/TemporaryDirectory.h"
#include "tests/testsupport/TestEnvironment.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> items(const QComboBox& popup) {
    std::vector<std::string> texts;
    for (int index = 0; index < popup.count(); ++index) {
        texts.push_back(popup.itemText(index).toStdString());
    }
    return texts;
}

}  // namespace

TEST(ST4AdapterPreferences, ListsTheModemsAndStoresTheIdsOfTheOneChosen) {
    TestEnvironment environment;
    TemporaryDirectory devices;
    FakeSysfs sysfs;
    for (const char* name : {"ttyACM0", "ttyACM1", "ttyACM2", "ttyUSB0"}) {
        std::ofstream(devices / name).put('x');
    }
    sysfs.addUSBTTY("ttyACM0", 0xfff0, 0x0001);  // made-up ids
    sysfs.addOtherTTY("ttyACM1");                // not on USB: nothing to name it by
    sysfs.addUSBTTY("ttyACM2", 0xfff1, 0x0002);
    sysfs.addUSBTTY("ttyUSB0", 0xfff2, 0x0003);  // no modem
    VPMainInterface interface {
        VPDriverRegistry {}
    };
    VPApplicationDelegate delegate{interface, {.devices = devices.path(), .sysfs = sysfs.root()}};
    VPPreferencesSheet& sheet = interface.preferencesSheet();
    auto* popup = sheet.findChild<QComboBox*>(QStringLiteral("st4AdapterPopup"));
    ASSERT_TRUE(popup);
    Settings& settings = environment.settings();

    delegate.preferences();
    const std::string any = "Any USB modem not used by a mount";
    EXPECT_EQ(items(*popup), (std::vector<std::string>{
                                 any, (devices / "ttyACM0").string() + " (USB ids fff0:0001)",
                                 (devices / "ttyACM2").string() + " (USB ids fff1:0002)"}));
    EXPECT_EQ(popup->currentIndex(), 0);
    sheet.accept();
    EXPECT_FALSE(settings.hasKey(kST4AdapterIdsKey));

    // A modem chosen is stored by its ids, and chosen again at the next opening.
    delegate.preferences();
    popup->setCurrentIndex(2);
    sheet.accept();
    EXPECT_EQ(settings.stringForKey(kST4AdapterIdsKey, ""), "fff1:0002");
    delegate.preferences();
    EXPECT_EQ(popup->currentIndex(), 2);
    sheet.reject();

    // Unplugged, it stays chosen by its ids, and OK keeps them.
    fs::remove(devices / "ttyACM2");
    settings.setString(kST4AdapterIdsKey, "FFF1:0002");
    delegate.preferences();
    ASSERT_EQ(popup->count(), 3);
    EXPECT_EQ(popup->currentText().toStdString(), "USB ids fff1:0002 (not plugged in)");
    sheet.accept();
    EXPECT_EQ(settings.stringForKey(kST4AdapterIdsKey, ""), "FFF1:0002");

    // Cancel stores nothing; the first item removes the ids.
    delegate.preferences();
    popup->setCurrentIndex(0);
    sheet.reject();
    EXPECT_TRUE(settings.hasKey(kST4AdapterIdsKey));
    delegate.preferences();
    popup->setCurrentIndex(0);
    sheet.accept();
    EXPECT_FALSE(settings.hasKey(kST4AdapterIdsKey));

    // Ids typed wrong by hand are shown as they are and kept by OK, so that no
    // modem is tried, until another item is chosen.
    settings.setString(kST4AdapterIdsKey, "fff0:0001 1a86-7523");
    delegate.preferences();
    EXPECT_EQ(popup->currentText().toStdString(),
              "USB ids \"fff0:0001 1a86-7523\" (not vvvv:pppp, no modem is tried)");
    sheet.accept();
    EXPECT_EQ(settings.stringForKey(kST4AdapterIdsKey, ""), "fff0:0001 1a86-7523");
}
