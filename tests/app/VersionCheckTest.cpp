// The version check: the build file, and a check against a server on the
// loopback interface that the test runs itself.
#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QTcpServer>
#include <QTcpSocket>

#include "app/QtMainQueue.h"
#include "app/VersionCheck.h"
#include "support/Log.h"
#include "tests/guiding/QtTestApplication.h"

namespace {

// A tiny HTTP server on 127.0.0.1: answers every GET with one fixed response and
// remembers the paths asked for. Runs on the test's (GUI) thread.
class BuildFileServer {
  public:
    BuildFileServer() { server_.listen(QHostAddress::LocalHost, 0); }

    // Stores the status and body, then connects the accept handler. Call it before the check
    // starts so the handler is in place when the check connects; every connection gets the same
    // stored answer.
    void answer(int status, QByteArray body) {
        status_ = status;
        body_ = std::move(body);
        QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
            // One newConnection signal can stand for several queued connections, so the loop
            // drains them all until nextPendingConnection returns null.
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                // The socket is the slot's context, so the slot is dropped when the socket is
                // deleted and never runs on a freed socket.
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    // A request can arrive in several readyRead chunks, so bytes accumulate until
                    // the blank line that ends the headers.
                    request_ += socket->readAll();
                    if (!request_.contains("\r\n\r\n")) {
                        return;
                    }
                    // The request line splits on spaces, so "GET /downloads/VelmoPilot.build
                    // HTTP/1.1" yields "/downloads/VelmoPilot.build" at index 1; value(1) gives an
                    // empty path if there is no space.
                    paths_.push_back(request_.split(' ').value(1).toStdString());
                    request_.clear();
                    // Only two reason phrases exist: 200 gives "OK" and any other status, such as
                    // 404, gives "Not Found".
                    const QByteArray reason = status_ == 200 ? "OK" : "Not Found";
                    // Content-Length is the body's byte count, and Connection: close with the
                    // disconnect that follows tells the client that the response is complete.
                    socket->write("HTTP/1.1 " + QByteArray::number(status_) + " " + reason +
                                  "\r\nContent-Type: text/plain\r\nContent-Length: " +
                                  QByteArray::number(body_.size()) +
                                  "\r\nConnection: close\r\n\r\n" + body_);
                    socket->disconnectFromHost();
                });
                // Each socket deletes itself once the peer or the server has closed it.
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

    // The check appends the product's build file name, so a request arrives as
    // "/downloads/VelmoPilot.build".
    std::string baseUrl() const {
        return "http://127.0.0.1:" + std::to_string(server_.serverPort()) + "/downloads/";
    }
    const std::vector<std::string>& paths() const { return paths_; }

  private:
    QTcpServer server_;
    int status_ = 200;
    QByteArray body_;
    QByteArray request_;
    std::vector<std::string> paths_;
};

// The check with a window, the Qt main queue, and records of what it hands over.
struct CheckFixture {
    // Installs a Qt main queue for the check's hand-overs and keeps the previous queue to restore
    // it afterwards.
    CheckFixture() : previousQueue(setMainQueue(std::make_shared<QtMainQueue>())) {}
    ~CheckFixture() {
        // The check goes first, while its Qt main queue is still installed, and only then is the
        // previous queue put back.
        check.reset();
        setMainQueue(previousQueue);
    }

    void start(std::string baseUrl, int64_t localBuild) {
        VersionCheck::Options options;
        options.product = "VelmoPilot";
        options.baseUrl = std::move(baseUrl);
        options.localBuild = localBuild;
        // The callbacks only record what they are asked to do, so no browser opens and the test
        // process keeps running.
        options.openUrl = [this](const QUrl& url) {
            opened.push_back(url.toString().toStdString());
        };
        options.quit = [this] { ++quits; };
        options.finished = [this] { ++finished; };
        check = std::make_unique<VersionCheck>(&window, options);
        check->checkVersion();
    }

    // Runs the event loop until the check has ended; a check that never ends fails.
    bool waitUntilFinished() {
        QElapsedTimer elapsed;
        elapsed.start();
        // Waits in slices of at most 50 ms, up to 20000 ms in total, stopping as soon as the
        // finished callback has run.
        while (finished == 0 && elapsed.elapsed() < 20000) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        }
        // Requires exactly one finished call, so a check that reports its end twice fails too.
        return finished == 1;
    }

    std::shared_ptr<MainQueue> previousQueue;
    LogCapture log;
    BuildFileServer server;
    QMainWindow window;
    // Declared after the window that parents its alert, so it is destroyed before that window.
    std::unique_ptr<VersionCheck> check;
    std::vector<std::string> opened;
    int quits = 0;
    int finished = 0;
};

// Matches the button's exact text and returns null when no button carries it.
QAbstractButton* buttonNamed(QMessageBox& alert, const QString& text) {
    for (QAbstractButton* button : alert.buttons()) {
        if (button->text() == text) {
            return button;
        }
    }
    return nullptr;
}

}  // namespace

TEST(BuildFile, FieldsAreTrimmedAndShortFilesIgnored) {
    struct Case {
        std::string text;
        std::optional<int64_t> build;
        std::string version;
        std::string path;
    };
    // The cases cover fields trimmed of spaces and line ends, a fourth field ignored, a
    // non-numeric build read as 0, and fewer than three fields read as no build file at all.
    const Case cases[] = {
        {"12:1.2:VelmoPilot-1.2.tar.gz", 12, "1.2", "VelmoPilot-1.2.tar.gz"},
        {" 12 : 1.2 : files/VelmoPilot.tar.gz \r\n", 12, "1.2", "files/VelmoPilot.tar.gz"},
        {"12:1.2:a.tgz:extra\n", 12, "1.2", "a.tgz"},
        {"beta:1.2:a.tgz", 0, "1.2", "a.tgz"},
        {"12:1.2\n", std::nullopt, "", ""},
        {"12", std::nullopt, "", ""},
        {"", std::nullopt, "", ""},
        {"\n\n", std::nullopt, "", ""},
    };
    for (const Case& c : cases) {
        const auto parsed = parseBuildFile(c.text);
        ASSERT_EQ(parsed.has_value(), c.build.has_value()) << c.text;
        if (parsed) {
            EXPECT_EQ(parsed->build, *c.build) << c.text;
            EXPECT_EQ(parsed->version, c.version) << c.text;
            EXPECT_EQ(parsed->downloadPath, c.path) << c.text;
        }
    }
}

TEST(VersionCheck, AHigherBuildBringsUpTheAlertAndContinueChangesNothing) {
    CheckFixture fixture;
    fixture.server.answer(200, "8:<b>1.3</b>:VelmoPilot-1.3.tar.gz\n");
    fixture.start(fixture.server.baseUrl(), 7);
    ASSERT_TRUE(fixture.waitUntilFinished());
    // Exactly one request is made, for the product's build file under the base address.
    EXPECT_EQ(fixture.server.paths(), std::vector<std::string>{"/downloads/VelmoPilot.build"});
    EXPECT_TRUE(fixture.log.contains("Version check: local = 7 remote = 8"));
    QMessageBox* alert = fixture.check->alert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->text(), "New version!");
    // The version field is placed in the text unchanged, tags included.
    EXPECT_EQ(alert->informativeText(), "Version <b>1.3</b> is available for download!");
    EXPECT_EQ(alert->icon(), QMessageBox::Warning);
    EXPECT_EQ(alert->parentWidget(), &fixture.window);
    EXPECT_EQ(alert->windowModality(), Qt::WindowModal);
    ASSERT_NE(buttonNamed(*alert, "Download & Exit"), nullptr);
    // The server's text is shown as it is, never as markup.
    for (const auto* label : alert->findChildren<QLabel*>()) {
        if (!label->text().isEmpty()) {
            // Plain text makes "<b>1.3</b>" show as written rather than as bold.
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
        }
    }
    buttonNamed(*alert, "Continue")->click();
    EXPECT_TRUE(fixture.opened.empty());
    EXPECT_EQ(fixture.quits, 0);

    // An alert still open when the check goes (at quit) goes with it.
    fixture.finished = 0;
    fixture.check->checkVersion();
    ASSERT_TRUE(fixture.waitUntilFinished());
    // The QPointer becomes null when the box is deleted, which shows that resetting the check took
    // the open alert with it.
    const QPointer<QMessageBox> open = fixture.check->alert();
    ASSERT_FALSE(open.isNull());
    fixture.check.reset();
    EXPECT_TRUE(open.isNull());
}

TEST(VersionCheck, DownloadAndExitOpensTheDownloadAndQuitsTheOrdinaryWay) {
    CheckFixture fixture;
    fixture.server.answer(200, "8:1.3:VelmoPilot-1.3.tar.gz\n");
    fixture.start(fixture.server.baseUrl(), 7);
    ASSERT_TRUE(fixture.waitUntilFinished());
    ASSERT_NE(fixture.check->alert(), nullptr);
    buttonNamed(*fixture.check->alert(), "Download & Exit")->click();
    EXPECT_EQ(fixture.opened,
              std::vector<std::string>{fixture.server.baseUrl() + "VelmoPilot-1.3.tar.gz"});
    EXPECT_EQ(fixture.quits, 1);
}

TEST(VersionCheck, AVersionAsLongAsABuildFileHoldsKeepsTheAlertOnTheScreen) {
    CheckFixture fixture;
    // A 4000-character version that the box must still fit on the screen.
    const QByteArray version(4000, 'W');
    fixture.server.answer(200, "8:" + version + ":VelmoPilot.tar.gz\n");
    fixture.start(fixture.server.baseUrl(), 7);
    ASSERT_TRUE(fixture.waitUntilFinished());
    QMessageBox* alert = fixture.check->alert();
    ASSERT_NE(alert, nullptr);
    ASSERT_TRUE(alert->informativeText().contains(version));
    // Posted layout and resize events are delivered first, so the width is measured after the box
    // has settled.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_LE(alert->width(), alert->screen()->geometry().width());
}

TEST(VersionCheck, AnEqualOrLowerBuildOnlyLogsTheComparison) {
    for (const QByteArray& body :
         {QByteArray("7:1.2:a.tgz"), QByteArray("6:1.1:a.tgz"), QByteArray("none:1.1:a.tgz")}) {
        CheckFixture fixture;
        fixture.server.answer(200, body);
        fixture.start(fixture.server.baseUrl(), 7);
        ASSERT_TRUE(fixture.waitUntilFinished()) << body.toStdString();
        EXPECT_TRUE(fixture.log.contains("Version check: local = 7 remote = "))
            << body.toStdString();
        EXPECT_EQ(fixture.check->alert(), nullptr) << body.toStdString();
    }
}

TEST(VersionCheck, MissingShortOrOversizedBuildFilesAndNoAddressShowNothing) {
    {
        CheckFixture fixture;
        // A 404 ends the check before any comparison is logged.
        fixture.server.answer(404, "no such file");
        fixture.start(fixture.server.baseUrl(), 7);
        ASSERT_TRUE(fixture.waitUntilFinished());
        EXPECT_FALSE(fixture.log.contains("local ="));
        EXPECT_EQ(fixture.check->alert(), nullptr);
    }
    {
        CheckFixture fixture;
        fixture.server.answer(200, "99:9.9\n");
        fixture.start(fixture.server.baseUrl(), 7);
        ASSERT_TRUE(fixture.waitUntilFinished());
        EXPECT_TRUE(fixture.log.contains("fewer than three fields"));
        EXPECT_EQ(fixture.check->alert(), nullptr);
    }
    {
        // Far longer than any build file: not read to its end.
        CheckFixture fixture;
        // The body carries 1 << 20 padding spaces, 1048576 bytes, after three valid fields, so
        // only the size check can reject it.
        fixture.server.answer(200, "99:9.9:a.tgz" + QByteArray(1 << 20, ' '));
        fixture.start(fixture.server.baseUrl(), 7);
        ASSERT_TRUE(fixture.waitUntilFinished());
        EXPECT_TRUE(fixture.log.contains("larger than a build file"));
        EXPECT_FALSE(fixture.log.contains("local ="));
        EXPECT_EQ(fixture.check->alert(), nullptr);
    }
    {
        // No address: no request at all.
        CheckFixture fixture;
        fixture.server.answer(200, "99:9.9:a.tgz");
        // With an empty base address the check logs and returns without a request or a finished
        // call.
        fixture.start("", 7);
        EXPECT_TRUE(fixture.log.contains("no download address set"));
        // One pass of the event loop gives any queued request or callback the chance to show
        // itself.
        QCoreApplication::processEvents();
        EXPECT_TRUE(fixture.server.paths().empty());
        EXPECT_EQ(fixture.finished, 0);
    }
}

TEST(VersionCheck, GoingAwayDuringAFetchStopsAndJoinsItsThread) {
    CheckFixture fixture;
    // A server that accepts but never answers.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    fixture.start("http://127.0.0.1:" + std::to_string(silent.serverPort()) + "/", 7);
    // Blocks until the check's fetch has connected, so the reset below happens while the fetch is
    // waiting for an answer.
    ASSERT_TRUE(silent.waitForNewConnection(20000));
    fixture.check.reset();  // returns once the thread has ended
    QCoreApplication::processEvents();
    // A fetch that was stopped never reports finished, not even through events queued before the
    // reset.
    EXPECT_EQ(fixture.finished, 0);
}
