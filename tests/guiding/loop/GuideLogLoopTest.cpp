// The CSV guide log while the capture loop guides with a fake camera; the file is
// read back by Python's csv module.
#include <signal.h>
#include <sys/resource.h>
#include <QLocale>
#include <QPointF>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/guiding/DefaultLocale.h"
#include "tests/guiding/loop/LoopFixture.h"
#include "tests/testsupport/ChildProcess.h"
#include "tests/testsupport/ScopedEnvironment.h"

namespace {

std::vector<std::filesystem::path> filesIn(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        files.push_back(entry.path());
    }
    return files;
}

// "<rows> <fewest fields> <most fields>" as Python's csv module reads the file.
std::string csvShape(const std::filesystem::path& file, const std::string& delimiter) {
    const char* script =
        "import csv, sys\n"
        "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
        "    rows = list(csv.reader(f, delimiter=sys.argv[2]))\n"
        "print(len(rows), min(map(len, rows)), max(map(len, rows)))\n";
    const auto run = runProgram({"/usr/bin/python3", "-c", script, file.string(), delimiter},
                                std::chrono::seconds(60));
    return run && run->exitCode == 0 ? run->output : "python3 failed";
}

// Limits the size of every file the process writes to, while it lives; a write
// past the limit fails with EFBIG instead of raising SIGXFSZ.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGXFSZ, &ignore, &previousAction_);
        getrlimit(RLIMIT_FSIZE, &previousLimit_);
        rlimit limit = previousLimit_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &previousLimit_);
        sigaction(SIGXFSZ, &previousAction_, nullptr);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  private:
    struct sigaction previousAction_ {};
    rlimit previousLimit_{};
};

}  // namespace

class GuideLogLoopTest : public LoopTest {
  protected:
    // Starts guiding on the star in the middle of the frame.
    std::shared_ptr<FakeCamera> startGuiding() {
        auto camera = startWith();
        calibration()->setFolderChooser([this](const std::filesystem::path&) { return folder; });
        calibrationPanel.raSpeed.setText("1");
        calibrationPanel.decSpeed.setText("1");
        calibration()->updated();
        controller->previewAction();
        settle();
        deliverFrame(*camera);
        const double zoom = image.controller->zoomDivisor();
        image.controller->selected(QPointF(32 / zoom, 24 / zoom));
        EXPECT_TRUE(image.controller->marker());
        controller->guideAction();
        settle();
        EXPECT_TRUE(calibration()->modes().isGuiding);
        return camera;
    }

    // Frames with the star off its first place by a pixel or two.
    void guideFrames(FakeCamera& camera, int count) {
        for (int frame = 0; frame < count; ++frame) {
            const int painted = graphs->painted;
            camera.deliver(starFrame(64, 48, {{32.0 + frame % 3, 24.0 - frame % 2}}));
            settle();
            ASSERT_EQ(graphs->painted, painted + 1);
        }
    }

    std::string contents(const std::filesystem::path& file) {
        std::ifstream stream(file);
        return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
    }

    std::optional<std::filesystem::path> folder = environment.folder() / "logs";
};

TEST_F(GuideLogLoopTest, EveryCorrectedFrameIsALineOfSevenFields) {
    std::filesystem::create_directory(*folder);
    const auto camera = startGuiding();
    calibration()->record();
    ASSERT_TRUE(calibration()->recording());
    EXPECT_EQ(calibrationPanel.record.labels(), QStringList{"Stop"});

    // The first frame only takes the lock position.
    guideFrames(*camera, 11);
    const std::filesystem::path file = *calibration()->logPath();
    EXPECT_EQ(file.parent_path(), *folder);
    const std::string text = contents(file);
    EXPECT_TRUE(
        text.starts_with("Timestamp,X Dif,Y Dif,RA Dif,Dec Dif,Ra Correction,Dec Correction\n"));
    EXPECT_EQ(csvShape(file, ","), "11 7 7\n");

    calibration()->record();
    EXPECT_FALSE(calibration()->recording());
    EXPECT_EQ(calibrationPanel.record.labels(), QStringList{"Record"});
    guideFrames(*camera, 2);
    EXPECT_EQ(contents(file), text);
}

TEST_F(GuideLogLoopTest, ACommaLocaleSeparatesWithSemicolons) {
    const DefaultLocale german(QLocale(QLocale::German, QLocale::Germany));
    std::filesystem::create_directory(*folder);
    const auto camera = startGuiding();
    calibration()->record();
    guideFrames(*camera, 6);
    const std::filesystem::path file = *calibration()->logPath();
    const std::string text = contents(file);
    EXPECT_TRUE(
        text.starts_with("Timestamp;X Dif;Y Dif;RA Dif;Dec Dif;Ra Correction;Dec Correction\n"));
    EXPECT_NE(text.find(','), std::string::npos);  // the time stamps' milliseconds at least
    EXPECT_EQ(csvShape(file, ";"), "6 7 7\n");
    // Closed when the application quits.
    calibration()->close();
    EXPECT_FALSE(calibration()->recording());
}

TEST_F(GuideLogLoopTest, StartsWithinOneSecondKeepEveryLog) {
    std::filesystem::create_directory(*folder);
    const auto camera = startGuiding();
    guideFrames(*camera, 1);  // the lock position
    calibration()->record();
    guideFrames(*camera, 2);
    calibration()->record();
    calibration()->record();
    guideFrames(*camera, 2);
    calibration()->record();

    const auto files = filesIn(*folder);
    ASSERT_EQ(files.size(), 2u);
    for (const auto& file : files) {
        EXPECT_EQ(csvShape(file, ","), "3 7 7\n") << file;
    }
}

TEST_F(GuideLogLoopTest, AWriteThatFailsInMidRunIsReportedOnceAndStopsTheLog) {
    std::filesystem::create_directory(*folder);
    const auto camera = startGuiding();
    calibration()->record();
    guideFrames(*camera, 2);  // the lock position, then a line
    const std::filesystem::path file = *calibration()->logPath();
    const auto written = std::filesystem::file_size(file);
    {
        // The next line gets five bytes into the file; the rest of it fails.
        const FileSizeLimit limit(written + 5);
        camera->deliver(starFrame(64, 48, {{33, 24}}));
        settle();
    }
    EXPECT_EQ(std::filesystem::file_size(file), written + 5);
    EXPECT_FALSE(calibration()->recording());
    EXPECT_EQ(calibrationPanel.record.labels(), QStringList{"Record"});
    EXPECT_EQ(statusLine(), "Cannot write the guide log " + file.string());

    // Guiding goes on; the failure was reported once and the file is left alone.
    guideFrames(*camera, 3);
    EXPECT_TRUE(calibration()->modes().isGuiding);
    const auto lines = log.lines();
    // One log line with the reason, then the status line.
    std::vector<std::string> reports;
    std::copy_if(
        lines.begin(), lines.end(), std::back_inserter(reports),
        [](const std::string& line) { return line.starts_with("Cannot write the guide log"); });
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_TRUE(reports[0].starts_with("Cannot write the guide log " + file.string() + ": "));
    EXPECT_EQ(reports[1], "Cannot write the guide log " + file.string());
    EXPECT_EQ(std::filesystem::file_size(file), written + 5);
}

TEST_F(GuideLogLoopTest, ALogThatCannotBeCreatedIsReportedAndGuidingGoesOn) {
    // Not a folder: nothing can be created in it.
    std::ofstream(*folder) << "a file";
    const auto camera = startGuiding();
    calibration()->record();
    EXPECT_FALSE(calibration()->recording());
    EXPECT_EQ(statusLine(), "Cannot create the guide log in " + folder->string());
    EXPECT_EQ(calibrationPanel.record.labels(), QStringList{"Record"});
    guideFrames(*camera, 3);
    EXPECT_TRUE(calibration()->modes().isGuiding);

    // A cancelled folder choice changes nothing.
    folder.reset();
    calibration()->record();
    EXPECT_FALSE(calibration()->recording());
}

// The folder dialog opens in the folder chosen last, a cancelled choice leaving
// it, and before any choice in the home folder, never the working folder.
TEST_F(GuideLogLoopTest, TheFolderDialogStartsInTheFolderChosenLastElseTheHomeFolder) {
    const std::filesystem::path home = environment.folder() / "home";
    const std::filesystem::path other = environment.folder() / "other";
    for (const auto& each : {home, *folder, other}) {
        std::filesystem::create_directory(each);
    }
    const ScopedEnvironment homeVariable("HOME", home.string());
    std::vector<std::filesystem::path> starts;
    std::optional<std::filesystem::path> answer;
    calibration()->setFolderChooser([&](const std::filesystem::path& start) {
        starts.push_back(start);
        return answer;
    });
    for (const auto& chosen : std::vector<std::optional<std::filesystem::path>>{
             folder, std::nullopt, other, std::nullopt}) {
        answer = chosen;
        calibration()->record();
        ASSERT_EQ(calibration()->recording(), chosen.has_value());
        if (calibration()->recording()) {
            calibration()->record();
        }
    }
    EXPECT_EQ(starts, (std::vector<std::filesystem::path>{home, *folder, *folder, other}));
}
