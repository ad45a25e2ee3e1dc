// The launch: the first run of a version, the order of the controllers and the
// documents.
#include <gtest/gtest.h>
#include <QMenu>
#include <QMenuBar>
#include <QPdfDocument>
#include <QPdfView>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QWindow>

#include "app/PXWhatsNew.h"
#include "app/VPApplicationDelegate.h"
#include "app/VPDocuments.h"
#include "app/VPMainInterface.h"
#include "support/FirstRun.h"
#include "support/Log.h"
#include "support/Settings.h"
#include "tests/guiding/QtTestApplication.h"
#include "tests/testsupport/TestEnvironment.h"
#include "ui_VPMainWindow.h"

namespace {

// The folder of built documents under the build directory; the What's New panel and the Help items
// look up their PDFs here, and the last test checks that each one loads with at least one page.
const std::filesystem::path kDocuments = buildDirectory() / "app" / "documents";

// With firstRunStep set, the launch checks the "initialized_" flag for the current version and, if
// the flag is absent, shows What's New and then the Preferences sheet before the controllers
// start.
VPLaunchOptions firstRunOptions() {
    VPLaunchOptions options;
    options.firstRunStep = true;
    options.documents = kDocuments;
    return options;
}

// The launch lines logged, in order.
std::vector<std::string> launchLines(const LogCapture& log) {
    std::vector<std::string> lines;
    for (const std::string& line : log.lines()) {
        if (line.starts_with("Launch: ")) {
            // The prefix "Launch: " is eight characters long, so "Launch: showing What's New" is
            // kept as "showing What's New"; lines without the prefix are dropped.
            lines.push_back(line.substr(8));
        }
    }
    return lines;
}

}  // namespace

TEST(Launch, TheFirstRunShowsWhatsNewThenPreferencesBeforeTheControllersStart) {
    TestEnvironment environment;
    VPMainInterface interface(VPDriverRegistry{});
    VPApplicationDelegate delegate(interface, firstRunOptions());
    LogCapture log;
    // The user reads What's New, alone in front of the main window, then closes it.
    bool whatsNewShown = false;
    // Starts true, so the EXPECT_FALSE on it below passes only if the timer's lambda really ran
    // and found the sheet closed while What's New was up.
    bool sheetOpenWithWhatsNew = true;
    int pages = 0;
    // A zero-delay timer fires only once an event loop runs. The launch runs one while What's New
    // holds it, so the lambda sees the panel as it is shown, and closing the panel is what lets
    // the launch go on.
    QTimer::singleShot(0, [&] {
        QDialog* panel = delegate.whatsNew().panel();
        whatsNewShown = panel->isVisible();
        sheetOpenWithWhatsNew = interface.preferencesSheet().isVisible();
        pages = delegate.whatsNew().view()->document()->pageCount();
        panel->close();
    });
    // Returns only after the timer above has closed the What's New panel and the launch has gone
    // on to the sheet and the controllers.
    delegate.applicationDidFinishLaunching();

    EXPECT_TRUE(whatsNewShown);
    EXPECT_FALSE(sheetOpenWithWhatsNew);
    EXPECT_GE(pages, 1);
    // Then the sheet, on the main window.
    EXPECT_FALSE(delegate.whatsNew().panel()->isVisible());
    EXPECT_TRUE(interface.preferencesSheet().isVisible());
    // The sheet's parent is the main window itself, so it is attached to that window and is not a
    // free-standing dialog.
    EXPECT_EQ(interface.preferencesSheet().parentWidget(), &interface.window());
    // The expected order is the first-run line, What's New, the sheet, and then the six
    // controllers in a fixed order. The sheet opens before any controller starts, even though it
    // stays open after the launch returns.
    EXPECT_EQ(launchLines(log),
              (std::vector<std::string>{
                  "first run of version " + applicationVersion(), "showing What's New",
                  "opening the Preferences sheet", "initialising the camera controller",
                  "initialising the guider controller", "initialising the image controller",
                  "initialising the calibration controller", "initialising the graphs controller",
                  "initialising the INDI controller"}));
    // The first-run flag is on disk; the sheet stays open until the user answers.
    EXPECT_EQ(Settings(environment.settings().file())
                  .stringForKey("initialized_" + applicationVersion(), ""),
              "YES");
    // The flag is checked through a second Settings read from the same file, so it must have been
    // written to disk, not only held in the environment's copy.
    ASSERT_TRUE(interface.preferencesSheet().isVisible());
    interface.preferencesSheet().accept();
    // Accepting the sheet writes its values. The getter's default of 0 would show that a key was
    // never written, so 50 and 4030 prove the sheet stored them.
    EXPECT_EQ(environment.settings().integerForKey("maxCalibration", 0), 50);
    EXPECT_EQ(environment.settings().integerForKey("lxPort", 0), 4030);
    // Runs the blocks the first launch queued, before a second delegate is built on the same
    // interface.
    environment.loop().runPending();

    // The second launch of the same version goes straight to the controllers.
    log.clear();
    // The interface and the settings are reused, and the flag is now set, so this launch skips
    // What's New and the sheet.
    VPApplicationDelegate again(interface, firstRunOptions());
    again.applicationDidFinishLaunching();
    EXPECT_FALSE(interface.preferencesSheet().isVisible());
    const auto lines = launchLines(log);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "initialising the camera controller");
    // Six lines means only the controller initialisations: no first-run, What's New or Preferences
    // line.
    EXPECT_EQ(lines.size(), 6u);
    environment.loop().runPending();
}

TEST(Launch, AQuitWhileWhatsNewIsOpenStartsNothingAndLeavesItUnread) {
    TestEnvironment environment;
    // A camera family that tells when the camera controller starts.
    bool camerasCreated = false;
    VPDriverRegistry cameras;
    // The factory returns no drivers; it only records that it was called, so camerasCreated tells
    // whether the camera controller started.
    cameras.add({"", "Watched Cameras", [&](const std::shared_ptr<PXDriverDelegate>&) {
                     camerasCreated = true;
                     return VPDriverRegistry::Drivers{};
                 }});
    VPMainInterface interface(std::move(cameras));
    const std::string firstRunKey = "initialized_" + applicationVersion();
    {
        // Scoped so that this delegate and its log are gone before the second delegate is made on
        // the same interface.
        VPApplicationDelegate delegate(interface, firstRunOptions());
        LogCapture log;
        // A termination signal arrives while What's New holds the launch. (Timers
        // of the test's own, so that none outlives what it refers to.)
        QTimer signal;
        signal.setSingleShot(true);
        // quit() is called from inside the loop that What's New holds. The launch must then close
        // the panel, log the quit and return without opening the sheet or starting anything.
        QObject::connect(&signal, &QTimer::timeout, [&] { delegate.quit(); });
        signal.start(0);
        delegate.applicationDidFinishLaunching();
        // Exactly three lines: the launch stops right after What's New, with no sheet and no
        // controller line.
        EXPECT_EQ(launchLines(log),
                  (std::vector<std::string>{"first run of version " + applicationVersion(),
                                            "showing What's New",
                                            "quitting during What's New, nothing started"}));
        EXPECT_FALSE(delegate.whatsNew().panel()->isVisible());
        EXPECT_FALSE(interface.preferencesSheet().isVisible());
        EXPECT_FALSE(camerasCreated);
        // The flag is missing both from the in-memory settings and from the file, so What's New
        // still counts as unread for this version.
        EXPECT_FALSE(environment.settings().hasKey(firstRunKey));
        EXPECT_FALSE(Settings(environment.settings().file()).hasKey(firstRunKey));
    }
    // What's New was not read: the next start shows it again, and once it is
    // closed the launch goes on.
    VPApplicationDelegate again(interface, firstRunOptions());
    LogCapture log;
    bool shownAgain = false;
    QTimer reader;
    reader.setSingleShot(true);
    QObject::connect(&reader, &QTimer::timeout, [&] {
        // The flag was never written, so the second launch shows What's New again; closing it lets
        // the launch continue to the sheet and the controllers.
        shownAgain = again.whatsNew().panel()->isVisible();
        again.whatsNew().panel()->close();
    });
    reader.start(0);
    again.applicationDidFinishLaunching();
    EXPECT_TRUE(shownAgain);
    // The camera factory ran, so this time the controllers started, and the flag is written once
    // What's New is closed.
    EXPECT_TRUE(camerasCreated);
    EXPECT_EQ(environment.settings().stringForKey(firstRunKey, ""), "YES");
    // Closes the Preferences sheet that followed What's New without saving it, then runs what the
    // launch queued.
    interface.preferencesSheet().reject();
    environment.loop().runPending();
}

TEST(Launch, FileQuitWithCtrlQDoesWhatClosingTheWindowDoes) {
    TestEnvironment environment;
    VPMainInterface interface(VPDriverRegistry{});
    // No launch options: this test only needs the menu and the quit path.
    VPApplicationDelegate delegate(interface);
    VPMainWindow& window = interface.window();
    QAction* quit = window.ui().quitMenu;
    ASSERT_NE(quit, nullptr);
    const QList<QAction*> menus = window.ui().menuBar->actions();
    ASSERT_FALSE(menus.isEmpty());
    EXPECT_EQ(menus.front()->text(), "File");
    EXPECT_TRUE(menus.front()->menu()->actions().contains(quit));
    // Checks the Ctrl+Q shortcut and QuitRole on the same action that the first menu, File, holds.
    EXPECT_EQ(quit->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
    EXPECT_EQ(quit->menuRole(), QAction::QuitRole);

    window.show();
    window.activateWindow();
    // The shortcut reaches the action only when the window is active, so the test waits for that
    // before typing.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    bool closed = false;
    // The window is taken as closed when its native window reports that it is no longer visible.
    QObject::connect(window.windowHandle(), &QWindow::visibleChanged,
                     [&](bool visible) { closed = !visible; });
    QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_TRUE(closed);
    EXPECT_FALSE(window.isVisible());
    // The key press takes the same path as closing the window: the window hides and the delegate
    // is left quitting.
    EXPECT_TRUE(delegate.quitting());
    environment.loop().runPending();
}

TEST(Launch, HelpItemsWithNothingToOpenThemSaySoOnTheStatusLine) {
    TestEnvironment environment;
    VPMainInterface interface(VPDriverRegistry{});
    VPLaunchOptions options;
    options.documents = kDocuments;
    // openURL returns this flag; false stands for no application taking the URL, which makes the
    // delegate report it on the status line.
    bool viewer = false;
    std::vector<std::string> opened;
    // Records every URL the delegate tries to open, whether or not it opens.
    options.openURL = [&](const QUrl& url) {
        opened.push_back(url.toString().toStdString());
        return viewer;
    };
    VPApplicationDelegate delegate(interface, options);
    const QLabel& status = *interface.window().ui().statusText;
    const std::string guide = documentFile(kDocuments, kGettingStartedDocument).string();

    delegate.showGettingStarted();
    EXPECT_EQ(status.text().toStdString(), "No application is set up to open " + guide);
    // With no productPageURL setting, nothing is opened and the status line names the missing
    // setting.
    delegate.showProductPage();
    EXPECT_EQ(status.text().toStdString(),
              "No product page address is set (setting \"productPageURL\")");
    delegate.contactUs();
    EXPECT_EQ(status.text().toStdString(),
              "No contact address is set (setting \"contactAddress\")");
    // Once an address is set, contactUs builds a mailto: URL and tries to open it; the viewer flag
    // is still false, so that attempt fails too.
    environment.settings().setString("contactAddress", "someone@example.org");
    delegate.contactUs();
    EXPECT_EQ(status.text().toStdString(),
              "No application is set up to open mailto:someone@example.org");
    // Only two URLs were tried: the guide as a file URL and the mailto. The product page and the
    // first contactUs had no address and never reached openURL.
    EXPECT_EQ(opened, (std::vector<std::string>{"file://" + guide, "mailto:someone@example.org"}));

    // With an application for it, the document opens and nothing is said.
    viewer = true;
    // The message is set beforehand; because it is still there afterwards, the successful open
    // wrote nothing to the status line.
    interface.statusController()->showMessage("Preview...");
    delegate.showOrvindale();
    EXPECT_EQ(status.text().toStdString(), "Preview...");
    EXPECT_EQ(opened.back(), "file://" + documentFile(kDocuments, kOrvindaleDocument).string());

    // The version check, asked for, says why it cannot ask the server; at launch
    // it only logs it.
    LogCapture log;
    // At launch a failed version check is only logged; the next check confirms the status line
    // does not mention it.
    delegate.applicationDidFinishLaunching();
    EXPECT_TRUE(log.contains("Version check: no download address set"));
    EXPECT_EQ(status.text().toStdString().find("download address"), std::string::npos);
    // The menu item is found by its object name under the Help menu and is triggered as the user
    // would.
    QAction* checkVersion = delegate.helpMenu()->findChild<QAction*>("checkVersionMenu");
    ASSERT_TRUE(checkVersion);
    checkVersion->trigger();
    EXPECT_EQ(status.text().toStdString(),
              "No download address is set (setting \"versionCheckURL\")");
    environment.settings().setString("versionCheckURL", "downloads/");
    // A relative path such as "downloads/" is rejected as no web address, and the status line
    // names the setting.
    VPApplicationDelegate relative(interface, options);
    relative.checkVersion();
    EXPECT_EQ(status.text().toStdString(),
              "The download address \"downloads/\" is no web address (setting "
              "\"versionCheckURL\")");
    // Removes the setting again, so it has no effect on the rest of the test.
    environment.settings().removeObjectForKey("versionCheckURL");

    // A document missing from the installation.
    VPLaunchOptions missing = options;
    // An empty temporary folder. Getting Started reports that the file cannot be found, while
    // What's New reports that it cannot be read.
    missing.documents = environment.folder().path();
    VPApplicationDelegate withoutDocuments(interface, missing);
    withoutDocuments.showGettingStarted();
    EXPECT_EQ(status.text().toStdString(),
              "Cannot find the document " +
                  documentFile(environment.folder().path(), kGettingStartedDocument).string());
    withoutDocuments.showWhatsNew();
    EXPECT_EQ(status.text().toStdString(),
              "Cannot read the document " +
                  documentFile(environment.folder().path(), kWhatsNewDocument).string());
}

TEST(Launch, TheDocumentsAreBuiltAndWhatsNewShowsTheSameDocumentEachTime) {
    TestEnvironment environment;
    // Each document must load without error and have at least one page.
    for (const auto name : {kWhatsNewDocument, kGettingStartedDocument, kOrvindaleDocument}) {
        QPdfDocument document;
        EXPECT_EQ(document.load(QString::fromStdString(documentFile(kDocuments, name).string())),
                  QPdfDocument::Error::None)
            << name;
        EXPECT_GE(document.pageCount(), 1) << name;
    }
    QWidget window;
    PXWhatsNew whatsNew(kDocuments, &window);
    // What's New is shown twice, and each time it shows the same single-page document.
    for (int time = 0; time < 2; ++time) {
        QTimer::singleShot(0, [&] {
            EXPECT_TRUE(whatsNew.panel()->isVisible());
            EXPECT_EQ(whatsNew.view()->document()->pageCount(), 1);
            whatsNew.panel()->close();
        });
        // Returns once the timer has closed the panel, so the panel is hidden again right after.
        whatsNew.show();
        EXPECT_FALSE(whatsNew.panel()->isVisible());
    }
    // Without the document nothing blocks.
    LogCapture log;
    PXWhatsNew missing(environment.folder().path(), &window);
    // If the document cannot be read, show() returns false at once instead of holding a loop, and
    // logs the reason.
    EXPECT_FALSE(missing.show());
    EXPECT_TRUE(log.contains("What's New document not readable"));
}
