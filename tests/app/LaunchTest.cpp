// The launch: the first run of a version, the order of the controllers and the
// documents.
#include <gtest/gtest.h>
#include <QPdfDocument>
#include <QPdfView>
#include <QTimer>

#include "app/PXWhatsNew.h"
#include "app/VPApplicationDelegate.h"
#include "app/VPDocuments.h"
#include "app/VPMainInterface.h"
#include "support/FirstRun.h"
#include "support/Log.h"
#include "tests/guiding/QtTestApplication.h"
#include "tests/testsupport/TestEnvironment.h"

namespace {

const std::filesystem::path kDocuments = buildDirectory() / "app" / "documents";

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
    bool sheetOpenWithWhatsNew = true;
    int pages = 0;
    QTimer::singleShot(0, [&] {
        QDialog* panel = delegate.whatsNew().panel();
        whatsNewShown = panel->isVisible();
        sheetOpenWithWhatsNew = interface.preferencesSheet().isVisible();
        pages = delegate.whatsNew().view()->document()->pageCount();
        panel->close();
    });
    delegate.applicationDidFinishLaunching();

    EXPECT_TRUE(whatsNewShown);
    EXPECT_FALSE(sheetOpenWithWhatsNew);
    EXPECT_GE(pages, 1);
    // Then the sheet, on the main window.
    EXPECT_FALSE(delegate.whatsNew().panel()->isVisible());
    EXPECT_TRUE(interface.preferencesSheet().isVisible());
    EXPECT_EQ(interface.preferencesSheet().parentWidget(), &interface.window());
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
    ASSERT_TRUE(interface.preferencesSheet().isVisible());
    interface.preferencesSheet().accept();
    EXPECT_EQ(environment.settings().integerForKey("maxCalibration", 0), 50);
    EXPECT_EQ(environment.settings().integerForKey("lxPort", 0), 4030);
    environment.loop().runPending();

    // The second launch of the same version goes straight to the controllers.
    log.clear();
    VPApplicationDelegate again(interface, firstRunOptions());
    again.applicationDidFinishLaunching();
    EXPECT_FALSE(interface.preferencesSheet().isVisible());
    const auto lines = launchLines(log);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "initialising the camera controller");
    EXPECT_EQ(lines.size(), 6u);
    environment.loop().runPending();
}

TEST(Launch, TheDocumentsAreBuiltAndWhatsNewShowsTheSameDocumentEachTime) {
    TestEnvironment environment;
    for (const auto name : {kWhatsNewDocument, kGettingStartedDocument, kOrvindaleDocument}) {
        QPdfDocument document;
        EXPECT_EQ(document.load(QString::fromStdString(documentFile(kDocuments, name).string())),
                  QPdfDocument::Error::None)
            << name;
        EXPECT_GE(document.pageCount(), 1) << name;
    }
    QWidget window;
    PXWhatsNew whatsNew(kDocuments, &window);
    for (int time = 0; time < 2; ++time) {
        QTimer::singleShot(0, [&] {
            EXPECT_TRUE(whatsNew.panel()->isVisible());
            EXPECT_EQ(whatsNew.view()->document()->pageCount(), 1);
            whatsNew.panel()->close();
        });
        whatsNew.show();
        EXPECT_FALSE(whatsNew.panel()->isVisible());
    }
    // Without the document nothing blocks.
    LogCapture log;
    PXWhatsNew missing(environment.folder().path(), &window);
    missing.show();
    EXPECT_TRUE(log.contains("What's New document not readable"));
}
