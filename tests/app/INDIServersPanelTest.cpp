// The INDI servers panel of the Preferences sheet, used as a new user would.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <QAbstractItemModel>
#include <QImage>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QTableView>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/VPApplicationDelegate.h"
#include "app/VPINDIServersPanel.h"
#include "app/VPMainInterface.h"
#include "support/Log.h"
#include "tests/guiding/QtTestApplication.h"
#include "tests/indi/discovery/FakeServiceDiscovery.h"
#include "tests/testsupport/StreamPeers.h"
#include "tests/testsupport/TestEnvironment.h"
#include "ui/PXStatusImage.h"
#include "ui_VPMainWindow.h"

using namespace std::chrono_literals;

namespace {

// The upper limit for every wait on an accept or a condition in these tests.
constexpr auto bound = std::chrono::seconds(30);

// The application's window with scripted discovery, launched, and its
// Preferences sheet opened from the menu.
class INDIServersPanelTest : public ::testing::Test {
  protected:
    // Each test starts with the sheet already open.
    INDIServersPanelTest() { launch(); }

    // Also used to relaunch after a test has reset both members. Empty camera and mount registries
    // keep device drivers out, so only the servers panel does anything.
    void launch() {
        // The old delegate goes first, because it was built on the old interface.
        delegate_.reset();
        interface_ = std::make_unique<VPMainInterface>(VPDriverRegistry(), VPDriverRegistry(),
                                                       nullptr, discovery_);
        delegate_ = std::make_unique<VPApplicationDelegate>(*interface_);
        delegate_->applicationDidFinishLaunching();
        interface_->window().ui().preferencesMenu->trigger();
        // Lets the work queued by launch and by opening the sheet finish before the test looks at
        // the panel.
        environment_.loop().runPending();
    }

    VPINDIServersPanel& panel() { return *interface_->preferencesSheet().indiServersPanel(); }
    QAbstractItemModel& table() { return *panel().serversView()->model(); }

    // Fills in the fields and clicks Add, as a user would, so the panel's own parsing of host and
    // port runs.
    void add(const QString& host, const QString& port) {
        panel().hostText()->setText(host);
        panel().portText()->setText(port);
        panel().addButton()->click();
    }
    // The row showing the host and port, or -1.
    int rowOf(const QString& host, const QString& port) {
        // Scans every row, with the host in column 0 and the port in column 1, and returns the
        // first match.
        for (int row = 0; row < table().rowCount(); ++row) {
            if (table().index(row, 0).data().toString() == host &&
                table().index(row, 1).data().toString() == port) {
                return row;
            }
        }
        return -1;
    }
    bool lightIs(int row, PXStatusLight light) {
        // The status light is the row's decoration. The pixmaps are compared as images, pixel by
        // pixel.
        const QPixmap shown = table().index(row, 0).data(Qt::DecorationRole).value<QPixmap>();
        return shown.toImage() == statusLightPixmap(light).toImage();
    }
    bool eventually(const std::function<bool()>& condition) {
        // Runs the loop until the condition holds, or returns false once the bound has passed.
        return environment_.loop().runUntil(condition, bound);
    }

    TestEnvironment environment_;
    // Kept across relaunches, so that a test can script announcements to whichever interface is
    // current.
    std::shared_ptr<FakeServiceDiscovery> discovery_ = std::make_shared<FakeServiceDiscovery>();
    std::unique_ptr<VPMainInterface> interface_;
    std::unique_ptr<VPApplicationDelegate> delegate_;
};

}  // namespace

TEST_F(INDIServersPanelTest, AddedServerConnectsAndRemoveClosesItButNotABrowsedOne) {
    EXPECT_TRUE(interface_->preferencesSheet().isVisible());
    // The fields start with the defaults that an empty port also resolves to, as the test of empty
    // ports shows.
    EXPECT_EQ(panel().hostText()->text(), "localhost");
    EXPECT_EQ(panel().portText()->text(), "7624");
    EXPECT_FALSE(panel().removeButton()->isEnabled());

    // Listens on a loopback port the system picks; accept yields the descriptor of the panel's
    // connection.
    LoopbackListener server;
    const QString port = QString::number(server.port());
    add("localhost", port);
    const UniqueDescriptor connection = server.accept(bound);
    ASSERT_TRUE(connection);
    ASSERT_TRUE(eventually([&] {
        const int row = rowOf("localhost", port);
        return row >= 0 && lightIs(row, PXStatusLight::Available);
    }));

    // A server found by browsing cannot be removed.
    ServiceRecord browsed;
    browsed.name = "box";
    browsed.type = "_indi._tcp";
    browsed.domain = "local.";
    discovery_->announce(browsed);
    // The browsed record appears as host "box.local" with port "0", and with no status light.
    ASSERT_TRUE(eventually([&] { return rowOf("box.local", "0") >= 0; }));
    EXPECT_TRUE(lightIs(rowOf("box.local", "0"), PXStatusLight::None));
    panel().serversView()->selectRow(rowOf("box.local", "0"));
    EXPECT_FALSE(panel().removeButton()->isEnabled());

    // Remove ends the connection of the server added by hand.
    panel().serversView()->selectRow(rowOf("localhost", port));
    ASSERT_TRUE(panel().removeButton()->isEnabled());
    panel().removeButton()->click();
    // Removing the row clears the selection, so Remove goes dark again.
    EXPECT_FALSE(panel().removeButton()->isEnabled());
    EXPECT_TRUE(eventually([&] {
        char byte = 0;
        // recv returning 0 means the peer closed the connection. MSG_DONTWAIT keeps the check from
        // blocking while it is still open.
        return ::recv(connection.get(), &byte, 1, MSG_DONTWAIT) == 0;
    }));
    EXPECT_TRUE(eventually([&] { return rowOf("localhost", port) < 0; }));
    // Only the browsed row is left.
    EXPECT_EQ(table().rowCount(), 1);
}

// Cancel leaves the servers as they were when the sheet opened: one added on it
// is disconnected and gone, one removed on it is back and connected again, and
// nothing is stored.
TEST_F(INDIServersPanelTest, CancelLeavesTheServersAndTheirConnectionsAsTheyWere) {
    const auto closed = [](const UniqueDescriptor& connection) {
        char byte = 0;
        return ::recv(connection.get(), &byte, 1, MSG_DONTWAIT) == 0;
    };
    const auto connected = [this](const QString& port) {
        const int row = rowOf("localhost", port);
        return row >= 0 && lightIs(row, PXStatusLight::Available);
    };
    LoopbackListener kept;
    const QString keptPort = QString::number(kept.port());
    add("localhost", keptPort);
    const UniqueDescriptor first = kept.accept(bound);
    ASSERT_TRUE(first);
    ASSERT_TRUE(eventually([&] { return connected(keptPort); }));
    // Accepting stores the servers, and this one is the first stored, under the index 1 keys.
    interface_->preferencesSheet().accept();
    ASSERT_EQ(environment_.settings().integerForKey("indiPort1", 0), kept.port());

    // Reopening the sheet takes a new starting point that Cancel returns to.
    interface_->window().ui().preferencesMenu->trigger();
    environment_.loop().runPending();
    LoopbackListener added;
    const QString addedPort = QString::number(added.port());
    add("localhost", addedPort);
    const UniqueDescriptor addedConnection = added.accept(bound);
    ASSERT_TRUE(addedConnection);
    ASSERT_TRUE(eventually([&] { return connected(addedPort); }));
    // Captures from here on, so that the parser thread's end for the removed server is seen.
    LogCapture log;
    panel().serversView()->selectRow(rowOf("localhost", keptPort));
    panel().removeButton()->click();
    ASSERT_TRUE(eventually([&] { return closed(first); }));
    // Its parser thread has ended, so that the server comes back connected at once.
    ASSERT_TRUE(eventually([&] {
        return log.contains("INDI parser thread localhost:" + keptPort.toStdString() + " finished");
    }));

    // Cancel undoes both changes: the server added on the sheet is dropped and the removed one is
    // restored.
    interface_->preferencesSheet().reject();
    EXPECT_FALSE(interface_->preferencesSheet().isVisible());
    EXPECT_TRUE(eventually([&] { return closed(addedConnection); }));
    // The restored server connects again, so the listener receives a second connection.
    const UniqueDescriptor again = kept.accept(bound);
    EXPECT_TRUE(again);
    EXPECT_TRUE(eventually([&] {
        return connected(keptPort) && rowOf("localhost", addedPort) < 0 && table().rowCount() == 1;
    }));
    EXPECT_EQ(environment_.settings().integerForKey("indiPort1", 0), kept.port());
    // Nothing was stored for a second server; the stored settings are still those of the first
    // accept.
    EXPECT_FALSE(environment_.settings().hasKey("indiName2"));
}

TEST_F(INDIServersPanelTest, AnEmptyPortIs7624AndAPortTooLargeIsRefused) {
    add("localhost", "");
    EXPECT_TRUE(eventually([&] { return rowOf("localhost", "7624") >= 0; }));
    // 4294967296 is 2^32, beyond the 1 to 65535 range, so the panel shows an error instead of
    // adding a row.
    add("127.0.0.1", "4294967296");
    EXPECT_EQ(panel().findChild<QLabel*>("messageText")->text(),
              "INDI port \"4294967296\" is not a port from 1 to 65535");
    // Lets any queued work run, so that a wrongly added row would show up in the count.
    environment_.loop().runPending();
    EXPECT_EQ(table().rowCount(), 1);
}

TEST_F(INDIServersPanelTest, TenServersAddedByHandComeBackAtTheNextStart) {
    // Ten ports where nothing listens, held for the whole test, so that the
    // system gives each a port of its own.
    std::vector<RefusingLoopbackPort> held(10);
    std::vector<QString> ports;
    for (const RefusingLoopbackPort& port : held) {
        ports.push_back(QString::number(port.port()));
        add("127.0.0.1", ports.back());
    }
    ASSERT_TRUE(eventually([&] { return table().rowCount() == 10; }));
    interface_->preferencesSheet().accept();
    EXPECT_EQ(environment_.settings().stringForKey("indiName10", ""), "127");
    EXPECT_EQ(environment_.settings().stringForKey("indiDomain10", ""), "0.0.1.");
    EXPECT_EQ(QString::number(environment_.settings().integerForKey("indiPort10", 0)), ports[9]);

    // The delegate goes before the interface it was built on; then launch reads the stored servers
    // back.
    delegate_.reset();
    interface_.reset();
    launch();
    ASSERT_TRUE(eventually([&] { return table().rowCount() == 10; }));
    for (const QString& port : ports) {
        EXPECT_GE(rowOf("127.0.0.1", port), 0) << port.toStdString();
    }
}
