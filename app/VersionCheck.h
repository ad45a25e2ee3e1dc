#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QUrl>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "app/VPBuildFile.h"

class QObject;
class QWidget;

// Asks the download server whether a newer build of the application exists. The
// server keeps, under the download address (a setting that ends with "/"), the
// build file <product>.build (see VPBuildFile.h). A higher build number than the
// local one brings up a window-modal alert on the main window offering
// "Download & Exit", which hands the download address to the browser and quits
// the application the ordinary way (everything is stopped and joined), or
// "Continue".
//
// The build file is fetched on a thread of the check's own, never from a cache;
// the result is handled on the main queue. Every failure before the alert (no
// address, no answer, an unreadable or short build file) ends the check with a
// log line and nothing shown; the caller learns of a missing address from
// checkVersion and may say so. The object stops and joins its thread when it goes.
class VersionCheck {
  public:
    struct Options {
        std::string product = "VelmoPilot";
        // The download address; empty: no request at all.
        std::string baseUrl;
        int64_t localBuild = 0;
        // Replaced by tests: the browser hand-over and the orderly quit.
        std::function<void(const QUrl&)> openUrl;
        std::function<void()> quit;
        // Called on the main queue when a check has ended, with or without alert.
        std::function<void()> finished;
    };

    VersionCheck(QWidget* window, Options options);
    ~VersionCheck();
    VersionCheck(const VersionCheck&) = delete;
    VersionCheck& operator=(const VersionCheck&) = delete;

    // What a request for a check came to: a check under way (this one, or one
    // that was already running), or none, for want of an address.
    enum class Start { Started, NoAddress, InvalidAddress };
    // Starts a check unless one is running. Without an address, or with one that
    // gives no absolute URL, logs why and asks nothing. Main thread.
    Start checkVersion();
    const std::string& baseUrl() const { return options_.baseUrl; }
    // The alert while it is shown.
    QMessageBox* alert() const { return alert_; }

  private:
    struct Shared;
    // On the check's thread: the build file's text, or nothing on any failure.
    static std::optional<std::string> fetch(const QUrl& url, Shared& shared);
    void fetched(std::optional<std::string> text);
    void showAlert(const VPBuildFile& build, const QUrl& download);
    void stop();

    QPointer<QWidget> window_;
    const Options options_;
    const std::shared_ptr<Shared> shared_;
    std::thread worker_;
    bool running_ = false;  // main thread
    QPointer<QMessageBox> alert_;
};

// The settings of the check: "versionCheckURL" (the download address, empty by
// default: no check) and "versionCheckProduct" ("VelmoPilot").
inline constexpr const char* kVersionCheckURLKey = "versionCheckURL";
VersionCheck::Options versionCheckOptions(int64_t localBuild);

// The number of this build, which the download server's build file is compared with.
int64_t applicationBuildNumber();
