#include "app/VersionCheck.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QEventLoop>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPushButton>
#include <QStringDecoder>
#include <atomic>

#include "support/Dispatch.h"
#include "support/Log.h"
#include "support/Settings.h"

namespace {

// How long a fetch may take before it counts as failed.
constexpr int kTransferTimeoutMs = 15000;
// A build file holds three short fields; a longer answer is not one and is not
// read any further.
constexpr qint64 kMaximumBuildFileBytes = 4096;

// The text of an answer: in the encoding its bytes declare (a byte-order mark),
// else UTF-8; nothing when it does not decode.
std::optional<std::string> decodedText(const QByteArray& bytes) {
    const auto encoding = QStringConverter::encodingForData(bytes).value_or(QStringConverter::Utf8);
    QStringDecoder decoder(encoding);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        return std::nullopt;
    }
    return text.toStdString();
}

}  // namespace

// What the main thread and the fetching thread share: the object that lives on
// the fetching thread while it waits (to stop it) and whether the check is ending.
struct VersionCheck::Shared {
    std::mutex mutex;
    QEventLoop* fetching = nullptr;  // guarded by mutex
    std::atomic<bool> stopping = false;
};

VersionCheck::VersionCheck(QWidget* window, Options options)
    : window_(window), options_(std::move(options)), shared_(std::make_shared<Shared>()) {}

VersionCheck::~VersionCheck() {
    stop();
    // Its buttons refer to this object.
    delete alert_.data();
}

void VersionCheck::stop() {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->stopping = true;
        if (shared_->fetching != nullptr) {
            // Delivered on the fetching thread, even before its wait has begun.
            QMetaObject::invokeMethod(shared_->fetching, &QEventLoop::quit, Qt::QueuedConnection);
        }
    }
    if (worker_.joinable()) {
        worker_.join();
    }
}

VersionCheck::Start VersionCheck::checkVersion() {
    if (options_.baseUrl.empty()) {
        logMessage("Version check: no download address set");
        return Start::NoAddress;
    }
    const QUrl url(QString::fromStdString(options_.baseUrl + options_.product + ".build"),
                   QUrl::StrictMode);
    if (!url.isValid() || url.isRelative()) {
        logMessage("Version check: no valid address from \"" + options_.baseUrl + "\"");
        return Start::InvalidAddress;
    }
    if (shared_->stopping || running_) {
        return Start::Started;
    }
    if (worker_.joinable()) {
        worker_.join();  // the previous check has handed over its result: it has ended
    }
    running_ = true;
    worker_ = std::thread([this, url, shared = shared_] {
        std::optional<std::string> text = fetch(url, *shared);
        // The object joins this thread before it goes, so `this` holds while the
        // block waits on the main queue; once it is going the block does nothing.
        runOnMainQueue([this, shared, text = std::move(text)] {
            if (!shared->stopping) {
                running_ = false;
                fetched(text);
            }
        });
    });
    return Start::Started;
}

std::optional<std::string> VersionCheck::fetch(const QUrl& url, Shared& shared) {
    QEventLoop loop;
    {
        std::lock_guard lock(shared.mutex);
        if (shared.stopping) {
            return std::nullopt;
        }
        shared.fetching = &loop;
    }
    QNetworkAccessManager network;
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setTransferTimeout(kTransferTimeoutMs);
    std::unique_ptr<QNetworkReply> reply(network.get(request));
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    bool tooLarge = false;
    QObject::connect(reply.get(), &QNetworkReply::downloadProgress, reply.get(),
                     [&tooLarge, &reply](qint64 received, qint64 total) {
                         if (received > kMaximumBuildFileBytes || total > kMaximumBuildFileBytes) {
                             tooLarge = true;
                             reply->abort();
                         }
                     });
    if (!reply->isFinished()) {
        loop.exec();
    }
    {
        std::lock_guard lock(shared.mutex);
        shared.fetching = nullptr;
    }
    if (!reply->isFinished()) {
        reply->abort();
        return std::nullopt;
    }
    if (tooLarge) {
        logMessage("Version check: the answer is larger than a build file (" +
                   std::to_string(kMaximumBuildFileBytes) + " bytes)");
        return std::nullopt;
    }
    if (reply->error() != QNetworkReply::NoError) {
        logMessage("Version check: " + reply->errorString().toStdString());
        return std::nullopt;
    }
    auto text = decodedText(reply->readAll());
    if (!text) {
        logMessage("Version check: the build file is no text");
    }
    return text;
}

void VersionCheck::fetched(std::optional<std::string> text) {
    const auto finish = [this] {
        if (options_.finished) {
            options_.finished();
        }
    };
    if (!text) {
        finish();
        return;
    }
    const auto build = parseBuildFile(*text);
    if (!build) {
        logMessage("Version check: build file with fewer than three fields ignored");
        finish();
        return;
    }
    logMessage("Version check: local = " + std::to_string(options_.localBuild) +
               " remote = " + build->buildText);
    if (options_.localBuild < build->build) {
        const QUrl download(QString::fromStdString(options_.baseUrl + build->downloadPath),
                            QUrl::StrictMode);
        if (!download.isValid() || download.isRelative() || build->downloadPath.empty()) {
            logMessage("Version check: no download address from \"" + build->downloadPath + "\"");
        } else {
            showAlert(*build, download);
        }
    }
    finish();
}

void VersionCheck::showAlert(const VPBuildFile& build, const QUrl& download) {
    auto* alert = new QMessageBox(QMessageBox::Warning, QStringLiteral("New version!"),
                                  QStringLiteral("New version!"), QMessageBox::NoButton, window_);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setObjectName(QStringLiteral("versionAlert"));
    alert->setInformativeText(QStringLiteral("Version %1 is available for download!")
                                  .arg(QString::fromStdString(build.version)));
    // The version comes from the server: shown as it is, never read as markup.
    for (QLabel* label : alert->findChildren<QLabel*>()) {
        label->setTextFormat(Qt::PlainText);
    }
    QPushButton* downloadButton =
        alert->addButton(QStringLiteral("Download & Exit"), QMessageBox::AcceptRole);
    alert->addButton(QStringLiteral("Continue"), QMessageBox::RejectRole);
    alert->setDefaultButton(downloadButton);
    alert->setWindowModality(Qt::WindowModal);
    QObject::connect(alert, &QMessageBox::buttonClicked, alert,
                     [this, downloadButton, download](QAbstractButton* button) {
                         if (button != downloadButton) {
                             return;
                         }
                         options_.openUrl(download);
                         options_.quit();
                     });
    alert_ = alert;
    logMessage("Version check: offering version " + build.version);
    alert->open();
}

VersionCheck::Options versionCheckOptions(int64_t localBuild) {
    const auto settings = standardDefaults();
    VersionCheck::Options options;
    options.product = settings->stringForKey("versionCheckProduct", "VelmoPilot");
    options.baseUrl = settings->stringForKey(kVersionCheckURLKey, "");
    options.localBuild = localBuild;
    options.openUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    options.quit = [] { QCoreApplication::exit(0); };
    return options;
}

#ifndef VP_APPLICATION_BUILD
#define VP_APPLICATION_BUILD 0
#endif

int64_t applicationBuildNumber() {
    return VP_APPLICATION_BUILD;
}
