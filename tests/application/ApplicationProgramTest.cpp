// The application program as a user starts it: offscreen, with settings, data,
// cache and runtime folders of its own, ended by SIGTERM as a session ends it.
// In sanitizer builds the program is instrumented too, so each run also checks
// that it ends without a report.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "support/FirstRun.h"
#include "support/Settings.h"
#include "tests/testsupport/ChildProcess.h"
#include "tests/testsupport/OutputLines.h"
#include "tests/testsupport/StreamPeers.h"
#include "tests/testsupport/TemporaryDirectory.h"
#include "tests/testsupport/TestEnvironment.h"

using namespace std::chrono_literals;

namespace {

// Generous: an instrumented program starts slowly on a busy machine.
constexpr auto kBound = std::chrono::milliseconds(120s);

const std::vector<std::string> kInitialisingLines = {
    "Launch: initialising the camera controller", "Launch: initialising the guider controller",
    "Launch: initialising the image controller",  "Launch: initialising the calibration controller",
    "Launch: initialising the graphs controller", "Launch: initialising the INDI controller"};

// The lines containing the fragment, each cut to start there.
std::vector<std::string> linesWith(const std::vector<std::string>& lines,
                                   std::string_view fragment) {
    std::vector<std::string> found;
    for (const std::string& line : lines) {
        if (const auto at = line.find(fragment); at != std::string::npos) {
            found.push_back(line.substr(at));
        }
    }
    return found;
}

// A download server on 127.0.0.1 that answers one request with the build file.
class BuildFileServer {
  public:
    explicit BuildFileServer(std::string buildFile)
        : peer_([this, body = std::move(buildFile)](PeerConnection& connection) {
              std::string request;
              while (!request.ends_with("\r\n\r\n")) {
                  const std::string byte = connection.receive(1);
                  if (byte.empty()) {
                      return;
                  }
                  request += byte;
              }
              requestLine_ = request.substr(0, request.find("\r\n"));
              connection.send("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
          }) {}

    std::string baseUrl() const {
        return "http://127.0.0.1:" + std::to_string(peer_.port()) + "/downloads/";
    }
    // The request's first line, once the server has answered.
    std::string requestLine() {
        peer_.finish();
        return requestLine_;
    }

  private:
    std::string requestLine_;
    LoopbackPeer peer_;
};

class ApplicationProgram : public ::testing::Test {
  protected:
    ApplicationProgram() {
        for (const char* name : {"config", "data", "cache", "runtime"}) {
            std::filesystem::create_directory(home.path() / name);
        }
        ::chmod((home.path() / "runtime").c_str(), 0700);
    }

    std::filesystem::path settingsFile() const {
        return home.path() / "config" / "VelmoPilot" / "settings.json";
    }

    // Starts the program; its standard output and error come to `output`.
    ChildProcess start(OutputLines& output) const {
        ChildProcess::Options options;
        options.environment = {
            {"QT_QPA_PLATFORM", "offscreen"},
            {"XDG_CONFIG_HOME", (home.path() / "config").string()},
            {"XDG_DATA_HOME", (home.path() / "data").string()},
            {"XDG_CACHE_HOME", (home.path() / "cache").string()},
            {"XDG_RUNTIME_DIR", (home.path() / "runtime").string()},
            {"VELMOPILOT_CONFIG_DIR", ""},
            // Leaks inside Qt that the program cannot avoid.
            {"LSAN_OPTIONS",
             "suppressions=" + (sourceDirectory() / "tests" / "lsan.supp").string()}};
        options.outputDescriptor = output.writeEnd();
        options.errorDescriptor = output.writeEnd();
        ChildProcess program({VP_APPLICATION_PROGRAM}, options);
        output.closeWriteEnd();
        return program;
    }

    // Ends the program as a session does and checks that it quits cleanly.
    static void terminate(ChildProcess& program, OutputLines& output) {
        ASSERT_TRUE(program.running());
        ::kill(program.pid(), SIGTERM);
        EXPECT_TRUE(output.readToEnd(kBound));
        EXPECT_TRUE(program.waitForExit(kBound));
        program.stop();
        ASSERT_TRUE(program.exitStatus());
        EXPECT_TRUE(WIFEXITED(*program.exitStatus()) && WEXITSTATUS(*program.exitStatus()) == 0)
            << "wait status " << *program.exitStatus();
        for (const char* report : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer",
                                   "runtime error:", "ThreadSanitizer"}) {
            EXPECT_TRUE(linesWith(output.lines(), report).empty()) << report;
        }
        EXPECT_FALSE(linesWith(output.lines(), "Quitting on signal").empty());
    }

    TemporaryDirectory home;
};

TEST_F(ApplicationProgram, ASignalWhileWhatsNewIsOpenQuitsWithoutStartingOrMarkingItRead) {
    const std::string firstRunKey = "initialized_" + applicationVersion();
    // Twice: What's New ended by the signal is not counted as read.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        OutputLines output;
        ChildProcess program = start(output);
        ASSERT_TRUE(program.started());
        // What's New runs modally; the controllers wait until it ends, here by
        // the signal, which ends the launch and then the program.
        ASSERT_TRUE(output.waitFor("Launch: showing What's New", kBound));
        terminate(program, output);
        EXPECT_EQ(
            linesWith(output.lines(), "Launch: "),
            (std::vector<std::string>{"Launch: first run of version " + applicationVersion(),
                                      "Launch: showing What's New",
                                      "Launch: quitting during What's New, nothing started"}));
        EXPECT_TRUE(Settings(settingsFile()).stringForKey(firstRunKey, "").empty());
    }
    // Once it has been read, a start goes straight to the controllers.
    {
        Settings settings(settingsFile());
        settings.setString(firstRunKey, "YES");
        ASSERT_TRUE(settings.synchronize());
    }
    OutputLines output;
    ChildProcess program = start(output);
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(output.waitFor("Version check: no download address set", kBound));
    terminate(program, output);
    EXPECT_EQ(linesWith(output.lines(), "Launch: "), kInitialisingLines);
}

TEST_F(ApplicationProgram, TheVersionCheckAtLaunchOffersOnlyAHigherBuild) {
    {
        Settings settings(settingsFile());
        settings.setString("initialized_" + applicationVersion(), "YES");
        ASSERT_TRUE(settings.synchronize());
    }
    struct Case {
        int64_t remoteBuild;
        bool offered;
    };
    for (const Case& check :
         {Case{VP_APPLICATION_BUILD + 1, true}, Case{VP_APPLICATION_BUILD, false}}) {
        SCOPED_TRACE(check.remoteBuild);
        BuildFileServer server(std::to_string(check.remoteBuild) + ":9.9:velmopilot-9.9.tar.gz\n");
        {
            Settings settings(settingsFile());
            settings.setString("versionCheckURL", server.baseUrl());
            ASSERT_TRUE(settings.synchronize());
        }
        OutputLines output;
        ChildProcess program = start(output);
        ASSERT_TRUE(program.started());
        const auto compared = output.waitFor("Version check: local = ", kBound);
        ASSERT_TRUE(compared);
        EXPECT_TRUE(
            compared->ends_with("Version check: local = " + std::to_string(VP_APPLICATION_BUILD) +
                                " remote = " + std::to_string(check.remoteBuild)));
        EXPECT_EQ(server.requestLine(), "GET /downloads/VelmoPilot.build HTTP/1.1");
        terminate(program, output);
        // The alert comes up in the same step as the comparison, before the quit.
        EXPECT_EQ(linesWith(output.lines(), "Version check: offering version 9.9").size(),
                  check.offered ? 1u : 0u);
    }
}

}  // namespace
