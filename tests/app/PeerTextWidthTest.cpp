// Texts from peers (device names, device and server messages) never size a
// window: long ones are elided or cut to the width the window has.
#include <gtest/gtest.h>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTextDocumentFragment>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/VPApplicationDelegate.h"
#include "app/VPINDIServersPanel.h"
#include "app/VPMainInterface.h"
#include "app/VPPreferencesSheet.h"
#include "tests/guiding/FakeCameras.h"
#include "tests/guiding/FakeMounts.h"
#include "tests/guiding/QtTestApplication.h"
#include "tests/testsupport/StatusHold.h"
#include "tests/testsupport/TemporaryDirectory.h"
#include "tests/testsupport/TestEnvironment.h"
#include "ui/PXElidedLabel.h"
#include "ui_VPMainWindow.h"

namespace {

// A text of that many bytes, wide in any font.
std::string wideText(const std::string& start, size_t bytes) {
    return start + std::string(bytes - start.size(), 'W');
}

// Lets the window take up what changed: the layout and its geometry.
void settle(QWidget& window) {
    for (int round = 0; round < 3; ++round) {
        QCoreApplication::sendPostedEvents();
        QApplication::processEvents();
    }
    window.ensurePolished();
}

// A window's width and the least width it asks for.
struct Widths {
    explicit Widths(QWidget& window) {
        settle(window);
        width = window.width();
        minimumHint = window.minimumSizeHint().width();
        minimum = window.minimumWidth();
    }
    friend bool operator==(const Widths&, const Widths&) = default;

    int width = 0;
    int minimumHint = 0;
    int minimum = 0;
};

void PrintTo(const Widths& widths, std::ostream* out) {
    *out << "width " << widths.width << ", minimum hint " << widths.minimumHint << ", minimum "
         << widths.minimum;
}

// The plain text of a tooltip, without the places it was given to wrap.
std::string toolTipText(const QWidget& widget) {
    return QTextDocumentFragment::fromHtml(widget.toolTip())
        .toPlainText()
        .remove(QChar(0x200B))
        .toStdString();
}

}  // namespace

// The main window as first shown, with a camera and a mount of these names found
// at launch.
struct Launched {
    Launched(const std::string& cameraName, const std::string& mountName) {
        VPDriverRegistry cameras;
        cameras.add({"", "Fake Cameras", [this, cameraName](const auto& delegate) {
                         FakeCameraOptions options;
                         options.name = cameraName;
                         driver = PXDriver::create<FakeCameraDriver>(
                             delegate, std::vector{std::make_shared<FakeCamera>(options)});
                         return VPDriverRegistry::Drivers{driver};
                     }});
        VPDriverRegistry mounts;
        mounts.add({"", "Fake Mounts", [mountName](const auto& delegate) {
                        const auto mount =
                            std::make_shared<FakeMount>(FakeMount::Options{.name = mountName});
                        return VPDriverRegistry::Drivers{
                            PXDriver::create<FakeMountDriver>(delegate, mount)};
                    }});
        interface = std::make_unique<VPMainInterface>(std::move(cameras), std::move(mounts));
        VPApplicationDelegate(*interface).applicationDidFinishLaunching();
        environment.loop().runPending();
        interface->window().show();
        passStatusHold(environment.loop());
    }
    ~Launched() { interface->close(); }

    const Ui::VPMainWindow& ui() const { return interface->window().ui(); }

    TestEnvironment environment;
    std::shared_ptr<FakeCameraDriver> driver;
    std::unique_ptr<VPMainInterface> interface;
};

TEST(PeerTextWidth, NoTextOfAPeerWidensTheMainWindow) {
    const Widths plain = [] {
        Launched launched("Fake Camera", "Fake Mount");
        return Widths(launched.interface->window());
    }();
    ASSERT_GT(plain.width, 0);

    // Devices with long names in the camera and guide output pop-ups.
    const std::string cameraName = wideText("Camera ", 4000);
    const std::string mountName = wideText("Mount ", 4000);
    Launched named(cameraName, mountName);
    QWidget& window = named.interface->window();
    const Ui::VPMainWindow& ui = named.ui();
    ASSERT_EQ(ui.cameraPopup->itemText(1).toStdString(), cameraName);
    ASSERT_EQ(ui.guiderPopup->itemText(1).toStdString(), mountName);
    EXPECT_EQ(Widths(window), plain);

    // A server's message of 4,000 bytes: one line, elided, whole in the tooltip.
    const std::string message = wideText("Message from the server: ", 4000);
    named.driver->say(message);
    named.environment.loop().runPending();
    passStatusHold(named.environment.loop());
    EXPECT_EQ(Widths(window), plain);
    EXPECT_EQ(ui.statusText->text().toStdString(), message);
    EXPECT_EQ(toolTipText(*ui.statusText), message);
    const auto* line = dynamic_cast<const PXElidedLabel*>(static_cast<QLabel*>(ui.statusText));
    ASSERT_NE(line, nullptr);
    const QString shown = line->shownText();
    EXPECT_TRUE(shown.startsWith("Message from the server: W")) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
    EXPECT_LE(line->fontMetrics().horizontalAdvance(shown), line->width());
}

TEST(PeerTextWidth, NoTextOfADeviceOrTypedPortWidensThePreferencesSheet) {
    // The sheet as first opened, listing the serial devices with these names.
    struct Opened {
        explicit Opened(const std::string& serialDevice) {
            const auto path = devices.path() / serialDevice;
            std::filesystem::create_directories(path.parent_path());
            std::ofstream(path).put('\n');
            delegate.preferences();
            // Every page shown once: a control sizes itself when it is first shown.
            auto& tabs = *interface.preferencesSheet().findChild<QTabWidget*>();
            for (int page = tabs.count() - 1; page >= 0; --page) {
                tabs.setCurrentIndex(page);
                settle(interface.preferencesSheet());
            }
        }
        ~Opened() {
            interface.preferencesSheet().reject();
            interface.close();
        }

        TestEnvironment environment;
        TemporaryDirectory devices;
        VPMainInterface interface {
            VPDriverRegistry {}
        };
        VPApplicationDelegate delegate{interface, {.devices = devices.path()}};
    };
    const Widths plain = [] {
        Opened opened("ttyUSB0");
        return Widths(opened.interface.preferencesSheet());
    }();
    ASSERT_GT(plain.width, 0);

    // A stable serial name repeats what the device says of itself.
    Opened opened("serial/by-id/" + wideText("usb-", 250));
    VPPreferencesSheet& sheet = opened.interface.preferencesSheet();
    EXPECT_EQ(Widths(sheet), plain);

    // The INDI page's message repeats a port typed there.
    VPINDIServersPanel& panel = *sheet.indiServersPanel();
    auto& tabs = *sheet.findChild<QTabWidget*>();
    for (int page = 0; page < tabs.count(); ++page) {
        if (tabs.widget(page)->isAncestorOf(&panel)) {
            tabs.setCurrentIndex(page);
        }
    }
    ASSERT_TRUE(panel.isVisible());
    panel.findChild<QLineEdit*>("portText")->setText(QString::fromStdString(wideText("7", 4000)));
    panel.findChild<QPushButton*>("addButton")->click();
    const QLabel& message = *panel.messageText();
    ASSERT_TRUE(message.text().startsWith("INDI port")) << message.text().toStdString();
    EXPECT_EQ(toolTipText(message), message.text().toStdString());
    EXPECT_EQ(Widths(sheet), plain);
}
