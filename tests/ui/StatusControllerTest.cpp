#include <gtest/gtest.h>
#include <QLabel>
#include <QTextDocumentFragment>
#include <algorithm>
#include <chrono>
#include <map>

#include "support/Log.h"
#include "tests/guiding/QtTestApplication.h"
#include "tests/testsupport/StatusHold.h"
#include "tests/testsupport/TestEnvironment.h"
#include "ui/PXStatusController.h"
#include "ui/PXStatusFormat.h"

namespace {

class StatusControllerTest : public ::testing::Test {
  protected:
    std::string shown() const { return field.text().toStdString(); }

    LogCapture log;
    QLabel field;
    std::shared_ptr<PXStringTable> strings = std::make_shared<PXStringTable>();
    PXStatusController status{&field, strings};
};

// The lines logged while it lives, each with the time of the current clock.
class TimedLog {
  public:
    TimedLog()
        : previous_(setLogSink([this](std::string_view line) {
              lines.emplace_back(currentClock()->now(), std::string(line));
          })) {}
    ~TimedLog() { setLogSink(std::move(previous_)); }
    TimedLog(const TimedLog&) = delete;
    TimedLog& operator=(const TimedLog&) = delete;

    std::vector<std::pair<Clock::TimePoint, std::string>> lines;

  private:
    LogSink previous_;
};

// The status line on the test clock, with the main queue that takes up what
// waits.
class PacedStatusTest : public ::testing::Test {
  protected:
    std::string shown() const { return field.text().toStdString(); }
    Clock::Duration sinceStart() { return environment.clock().now() - start; }

    TestEnvironment environment;
    const Clock::TimePoint start = environment.clock().now();
    TimedLog log;
    QLabel field;
    PXStatusController status{&field, nullptr};
};

// The plain text a tooltip shows.
std::string toolTipText(const QLabel& label) {
    return QTextDocumentFragment::fromHtml(label.toolTip()).toPlainText().toStdString();
}

}  // namespace

TEST(StatusFormat, FillsPlaceholdersInOrder) {
    struct Case {
        const char* format;
        std::vector<PXStatusArgument> arguments;
        const char* message;
    };
    const Case cases[] = {
        {"%@ detected", {std::string("CCD Simulator")}, "CCD Simulator detected"},
        {"Zoom to %d%%", {int64_t{200}}, "Zoom to 200%"},
        {"RA difference > %g - frame ignored", {2.5}, "RA difference > 2.5 - frame ignored"},
        {"Set frame [%d, %d]+[%d, %d]",
         {int64_t{120}, int64_t{60}, int64_t{40}, int64_t{30}},
         "Set frame [120, 60]+[40, 30]"},
        // An argument text is never scanned for placeholders.
        {"%@ connected", {std::string("%s%n%@ %d")}, "%s%n%@ %d connected"},
        // Placeholders without an argument and other sequences stay as they are.
        {"%@ and %@", {std::string("one")}, "one and %@"},
        {"%s %x 50%", {std::string("unused")}, "%s %x 50%"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fillPlaceholders(c.format, c.arguments), c.message) << c.format;
    }
}

TEST_F(StatusControllerTest, ARepeatedMessageIsNeitherShownNorLoggedAgain) {
    status.showMessage("A");
    status.showMessage("A");
    status.showMessage("B");
    status.showMessage("A");
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"A", "B", "A"}));
    EXPECT_EQ(shown(), "A");
    EXPECT_EQ(status.lastMessage(), "A");
}

TEST_F(StatusControllerTest, FilledMessagesAreComparedAfterFilling) {
    status.showMessage("Zoom to %d%%", {int64_t{200}});
    status.showMessage("Zoom to %d%%", {int64_t{400}});
    status.showMessage("Zoom to %d%%", {int64_t{400}});
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"Zoom to 200%", "Zoom to 400%"}));
}

TEST_F(StatusControllerTest, CanonicallyEquivalentTextsCountAsEqual) {
    status.showMessage("Caf\u00e9");   // precomposed e with acute accent
    status.showMessage("Cafe\u0301");  // e followed by a combining acute accent
    EXPECT_EQ(log.lines().size(), 1u);
}

TEST_F(StatusControllerTest, TheFieldShowsTheTranslationAndTheLogTheProgramsWording) {
    strings->setTranslation("Aborted", "Abgebrochen");
    strings->setTranslation("%@ selected", "%@ ausgew\u00e4hlt");
    status.showMessage("Aborted");
    EXPECT_EQ(shown(), "Abgebrochen");
    status.showMessage("%@ selected", {std::string("CCD Simulator")});
    EXPECT_EQ(shown(), "CCD Simulator ausgew\u00e4hlt");
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"Aborted", "CCD Simulator selected"}));
}

TEST_F(StatusControllerTest, AnEmptyFirstMessageIsNotShown) {
    field.setText("from the window");
    status.showMessage("");
    EXPECT_EQ(shown(), "from the window");
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(StatusControllerTest, DeviceTextsAreShownAsTheyAre) {
    const std::string text = "Cooler at 100% %d %s <b>not bold</b>";
    status.showMessage(text);
    EXPECT_EQ(shown(), text);
    EXPECT_EQ(field.textFormat(), Qt::PlainText);
    EXPECT_EQ(toolTipText(field), text);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{text}));
}

TEST_F(PacedStatusTest, AFloodChangesTheLineOncePerHoldAndLogsWithinTheBudget) {
    using namespace std::chrono_literals;
    const PXStatusPeer chatty{"Chatty"};
    const std::string padding(90, '.');
    // Five seconds of a text every 2 ms.
    const int offered = 2500;
    std::vector<std::pair<Clock::Duration, std::string>> changes{{sinceStart(), shown()}};
    const auto noteChange = [&] {
        if (changes.back().second != shown()) {
            changes.emplace_back(sinceStart(), shown());
        }
    };
    std::string last;
    for (int index = 0; index < offered; ++index) {
        last = "Message " + std::to_string(index) + padding;
        status.showMessage(chatty, last);
        noteChange();
        ASSERT_TRUE(runStatusLine(environment.loop(), 2ms));
        noteChange();
    }
    // The line changed at most once a hold, and ends on the last text.
    ASSERT_GE(changes.size(), 5u);
    for (size_t index = 2; index < changes.size(); ++index) {
        EXPECT_GE(changes[index].first - changes[index - 1].first, PXStatusPacing::holdTime)
            << changes[index].second;
    }
    passStatusHold(environment.loop());
    EXPECT_EQ(shown(), last);
    EXPECT_EQ(status.lastMessage(), last);

    // The last count is written when its second is over. Each second of the
    // flood logged no more than the budget; every text was logged or counted.
    runStatusLine(environment.loop(), PeerLogBudget::period);
    std::map<int64_t, size_t> perSecond;
    size_t lines = 0, counted = 0;
    for (const auto& [when, line] : log.lines) {
        perSecond[(when - start) / PeerLogBudget::period] += line.size();
        if (line.starts_with("Chatty: ... and ") && line.ends_with(" more like it")) {
            counted += std::stoul(line.substr(16));
        } else {
            ++lines;
        }
    }
    EXPECT_GT(counted, size_t{offered} / 2);
    EXPECT_EQ(lines + counted, size_t{offered});
    for (const auto& [second, bytes] : perSecond) {
        EXPECT_LE(bytes, PeerLogBudget::bytesPerSecond) << "second " << second;
    }
}

// Errors wait in turn, up to a bound: of a flood, the oldest give way.
TEST_F(PacedStatusTest, TheLatestTextIsShownLastAndErrorsWaitInTurnUpToTheirBound) {
    enum Kind { own, peer, error };
    struct Offer {
        std::string text;
        Kind kind;
    };
    struct Case {
        const char* name;
        std::vector<Offer> offers;
        // What the line shows once all are offered, then change by change.
        std::vector<std::string> shown;
    };
    const Case cases[] = {
        {"the latest waiting is shown", {{"A", peer}, {"B", peer}, {"C", peer}}, {"A", "C"}},
        {"an error, then the text after it",
         {{"A", peer},
          {"Frame from CCD could not be read: timed out", error},
          {"CCD disconnected", peer}},
         {"A", "Frame from CCD could not be read: timed out", "CCD disconnected"}},
        {"an error passes over the text before it",
         {{"A", peer}, {"B", peer}, {"E", error}},
         {"A", "E"}},
        {"errors in turn",
         {{"A", peer}, {"E1", error}, {"B", peer}, {"E2", error}},
         {"A", "E1", "E2"}},
        // Aborting starts nothing: the error still says what happened.
        {"the program's text at once, the error after it",
         {{"A", peer}, {"E", error}, {"Aborted", own}},
         {"Aborted", "E"}},
        {"the program's text passes over an earlier one",
         {{"A", peer}, {"B", peer}, {"Aborted", own}},
         {"Aborted"}},
        {"of a flood of errors the latest",
         {{"A", peer}, {"E1", error}, {"E2", error}, {"E3", error}, {"E4", error}, {"E5", error}},
         {"A", "E2", "E3", "E4", "E5"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QLabel line;
        PXStatusController paced(&line, nullptr);
        for (const Offer& offer : c.offers) {
            if (offer.kind == own) {
                paced.showMessage(offer.text);
            } else {
                paced.showMessage(PXStatusPeer{"Device", offer.kind == error}, offer.text);
            }
        }
        std::vector<std::string> seen{line.text().toStdString()};
        for (size_t hold = 0; hold < c.offers.size(); ++hold) {
            passStatusHold(environment.loop());
            if (seen.back() != line.text().toStdString()) {
                seen.push_back(line.text().toStdString());
            }
        }
        EXPECT_EQ(seen, c.shown);
        // Nothing waits any more.
        runStatusLine(environment.loop(), PeerLogBudget::period);
        EXPECT_EQ(environment.loop().pendingCount(), 0u);
    }
}

// A peer's error shown when its hold ends takes the place of the program's own
// text: the same text offered again is shown again.
TEST_F(PacedStatusTest, TheProgramsTextShowsAgainAfterAnErrorTookItsPlace) {
    QLabel line;
    PXStatusController paced(&line, nullptr);
    paced.showMessage(PXStatusPeer{"Device"}, "A");
    paced.showMessage(PXStatusPeer{"Device", true}, "E");
    paced.showMessage("Zoom to 200%");
    EXPECT_EQ(line.text(), "Zoom to 200%");
    passStatusHold(environment.loop());
    EXPECT_EQ(line.text(), "E");
    paced.showMessage("Zoom to 200%");
    EXPECT_EQ(line.text(), "Zoom to 200%");
}

// A peer that says its error again while it waits behind a hold adds nothing:
// the error waits once and is logged once, and an earlier, different error
// keeps its place and its turn, however often the repeat comes.
TEST_F(PacedStatusTest, AnErrorRepeatedWhileItWaitsIsNeitherQueuedNorLoggedAgain) {
    const PXStatusPeer failing{"Device", true};
    const std::string earlier = "Failed to start exposure";
    const std::string repeated = "Frame from CCD could not be read: timed out";
    status.showMessage("Preview...");
    status.showMessage(failing, earlier);
    // Once, then as many repeats as there are waiting slots.
    for (size_t offer = 0; offer <= PXStatusPacing::errorsWaiting; ++offer) {
        status.showMessage(failing, repeated);
    }
    EXPECT_EQ(shown(), "Preview...");
    passStatusHold(environment.loop());
    EXPECT_EQ(shown(), earlier);
    passStatusHold(environment.loop());
    EXPECT_EQ(shown(), repeated);

    runStatusLine(environment.loop(), PXStatusPacing::readTime + PeerLogBudget::period);
    EXPECT_EQ(environment.loop().pendingCount(), 0u);
    const auto logged = [&](const std::string& text) {
        return std::count_if(log.lines.begin(), log.lines.end(),
                             [&](const auto& entry) { return entry.second == text; });
    };
    EXPECT_EQ(logged(earlier), 1);
    EXPECT_EQ(logged(repeated), 1);
}

namespace {

// A script of what is offered to the status line and what it shows, at times
// from its start on the test clock.
enum class Act { plain, notice, progress, modeChange, loopStart, peer, error, shows, logged };
struct Step {
    int ms;
    Act act;
    std::string text;
};
struct Script {
    const char* name;
    std::vector<Step> steps;
};

}  // namespace

class ScriptedStatusTest : public PacedStatusTest {
  protected:
    void play(const Script& script) {
        SCOPED_TRACE(script.name);
        QLabel line;
        PXStatusController paced(&line, nullptr);
        const Clock::TimePoint begin = environment.clock().now();
        const size_t logged = log.lines.size();
        for (const Step& step : script.steps) {
            const Clock::TimePoint at = begin + std::chrono::milliseconds(step.ms);
            if (at > environment.clock().now() &&
                !runStatusLine(environment.loop(), at - environment.clock().now())) {
                return;
            }
            SCOPED_TRACE(std::to_string(step.ms) + " ms: " + step.text);
            const PXStatusPeer device{"Device"};
            const PXStatusPeer failing{"Device", true};
            switch (step.act) {
                case Act::plain:
                    paced.showMessage(step.text);
                    break;
                case Act::notice:
                    paced.showMessage(PXStatusRole::notice, step.text);
                    break;
                case Act::progress:
                    paced.showMessage(PXStatusRole::progress, step.text);
                    break;
                case Act::modeChange:
                    // As the starting actions do while the loop runs: their
                    // text, if any, then the progress that waits goes.
                    if (!step.text.empty()) {
                        paced.showMessage(step.text);
                    }
                    paced.dropWaitingProgress();
                    break;
                case Act::loopStart:
                    // As the starting actions do when the loop is not running.
                    if (!step.text.empty()) {
                        paced.showMessage(step.text);
                    }
                    paced.dropWaitingProgress();
                    paced.dropWaitingErrors();
                    break;
                case Act::peer:
                    paced.showMessage(device, step.text);
                    break;
                case Act::error:
                    paced.showMessage(failing, step.text);
                    break;
                case Act::shows:
                    EXPECT_EQ(line.text().toStdString(), step.text);
                    break;
                case Act::logged: {
                    const auto found = std::find_if(
                        log.lines.begin() + static_cast<std::ptrdiff_t>(logged), log.lines.end(),
                        [&](const auto& entry) { return entry.second == step.text; });
                    EXPECT_NE(found, log.lines.end());
                    break;
                }
            }
        }
        // Nothing waits any more.
        runStatusLine(environment.loop(), PXStatusPacing::readTime + PeerLogBudget::period);
        EXPECT_EQ(environment.loop().pendingCount(), 0u);
    }
};

// A text the loop says again with every frame never takes the place of a
// notice or an error before it has been read; the program's notices still show
// at once, and errors still get their turn.
TEST_F(ScriptedStatusTest, TheLoopsProgressWaitsUntilWhatIsShownHasBeenRead) {
    // A notice is read for 4 s; a peer's text is held for 1 s.
    const int read = 4000;
    const int hold = 1000;
    const std::string refusal = "Angle must be a number of degrees from -360 to 360";
    const Script scripts[] = {
        {"a refusal typed while guiding",
         {{0, Act::progress, "Guiding..."},
          {100, Act::notice, refusal},
          {400, Act::progress, "Guiding..."},
          {500, Act::progress, "Guiding..."},
          {100 + read - 1, Act::shows, refusal},
          {100 + read, Act::shows, "Guiding..."}}},
        {"a dither's start, then its frames",
         {{0, Act::notice, "Dithering started"},
          {300, Act::progress, "Dithering..."},
          {read - 1, Act::shows, "Dithering started"},
          {read, Act::shows, "Dithering..."}}},
        {"a peer's error, then the frames",
         {{0, Act::error, "Frame from CCD could not be read: timed out"},
          {50, Act::progress, "Calibrating..."},
          {read - 1, Act::shows, "Frame from CCD could not be read: timed out"},
          {read, Act::shows, "Calibrating..."}}},
        {"progress over progress and over a peer's text at once",
         {{0, Act::progress, "Calibrating..."},
          {100, Act::progress, "North calibration, 3 steps left"},
          {100, Act::shows, "North calibration, 3 steps left"},
          {200, Act::peer, "CCD cooler at -10"},
          {hold + 100, Act::shows, "CCD cooler at -10"},
          {hold + 200, Act::progress, "North calibration, 2 steps left"},
          {hold + 200, Act::shows, "North calibration, 2 steps left"}}},
        {"the program's texts over a notice at once",
         {{0, Act::notice, refusal},
          {200, Act::notice, "Dithering started"},
          {200, Act::shows, "Dithering started"},
          {300, Act::plain, "Zoom to 200%"},
          {300, Act::shows, "Zoom to 200%"}}},
        {"progress over a plain text at once",
         {{0, Act::plain, "Zoom to 200%"},
          {100, Act::progress, "Guiding..."},
          {100, Act::shows, "Guiding..."}}},
        // Reading holds back the loop, not the peers.
        {"a peer's text after the hold",
         {{0, Act::notice, refusal},
          {100, Act::peer, "CCD cooler at -10"},
          {hold - 1, Act::shows, refusal},
          {hold, Act::shows, "CCD cooler at -10"}}},
        // Progress that changes with every frame neither holds an error off
        // nor takes its place.
        {"an error among the dark frames' countdown",
         {{0, Act::progress, "Capturing dark frames - remaining counts 9"},
          {100, Act::error, "Frame from CCD could not be read: timed out"},
          {200, Act::progress, "Capturing dark frames - remaining counts 8"},
          {600, Act::progress, "Capturing dark frames - remaining counts 7"},
          {hold - 1, Act::shows, "Capturing dark frames - remaining counts 9"},
          {hold, Act::shows, "Frame from CCD could not be read: timed out"},
          {hold + 100, Act::progress, "Capturing dark frames - remaining counts 6"},
          {hold + read - 1, Act::shows, "Frame from CCD could not be read: timed out"},
          {hold + read, Act::shows, "Capturing dark frames - remaining counts 6"}}},
        // What the loop said before the user's last action no longer holds.
        {"the program's next text drops the progress that waits",
         {{0, Act::notice, refusal},
          {100, Act::progress, "Guiding..."},
          {200, Act::plain, "Preview..."},
          {200 + read, Act::shows, "Preview..."}}},
    };
    for (const Script& script : scripts) {
        play(script);
    }
}

// A text dropped while it waited is not shown, nor is it taken for one offered
// or shown: the same text offered again is shown in its turn. The program's
// own text that repeats a waiting one is shown at once, as any of its texts.
TEST_F(ScriptedStatusTest, ATextDroppedWhileItWaitedIsShownWhenOfferedAgain) {
    const int read = static_cast<int>(PXStatusPacing::readTime / std::chrono::milliseconds(1));
    const int hold = static_cast<int>(PXStatusPacing::holdTime / std::chrono::milliseconds(1));
    const std::string refusal = "Angle must be a number of degrees from -360 to 360";
    const std::string failed = "Frame from SX LodeStar could not be read: timed out";
    const Script scripts[] = {
        {"Guide again while guiding, after a refusal",
         {{0, Act::progress, "Guiding..."},
          {100, Act::notice, refusal},
          {400, Act::progress, "Guiding..."},
          {500, Act::modeChange, "Guiding..."},
          {500, Act::shows, "Guiding..."},
          {600, Act::progress, "Guiding..."},
          {100 + read, Act::shows, "Guiding..."},
          {100 + 5 * read, Act::progress, "Guiding..."},
          {100 + 5 * read, Act::shows, "Guiding..."}}},
        {"the frames of the mode after the one whose progress went",
         {{0, Act::notice, refusal},
          {100, Act::progress, "Calibrating..."},
          {200, Act::modeChange, ""},
          {300, Act::progress, "Calibrating..."},
          {read - 1, Act::shows, refusal},
          {read, Act::shows, "Calibrating..."}}},
        {"a new run that fails as the one before",
         {{0, Act::plain, "Preview..."},
          {100, Act::error, failed},
          {200, Act::loopStart, ""},
          {300, Act::error, failed},
          {hold - 1, Act::shows, "Preview..."},
          {hold, Act::shows, failed}}},
    };
    for (const Script& script : scripts) {
        play(script);
    }
}

// An error that still waits when the user starts the loop again is of the run
// that ended: it goes (the log has it), and never follows the new run's text.
// Only a loop start drops errors.
TEST_F(ScriptedStatusTest, ALoopStartDropsTheErrorsWaitingFromTheRunThatEnded) {
    const int hold = static_cast<int>(PXStatusPacing::holdTime / std::chrono::milliseconds(1));
    const std::string failed = "Frame from SX LodeStar could not be read: timed out";
    const Script scripts[] = {
        {"the loop started again within the hold",
         {{0, Act::plain, "Preview..."},
          {100, Act::error, failed},
          {500, Act::loopStart, "Preview..."},
          {hold + 500, Act::shows, "Preview..."},
          {hold + 500, Act::logged, failed}}},
        {"a loop start that repeats the text shown",
         {{0, Act::plain, "Aborted"},
          {100, Act::error, failed},
          {200, Act::plain, "Preview..."},
          {300, Act::loopStart, "Preview..."},
          {hold + 300, Act::shows, "Preview..."}}},
        {"an error of the new run",
         {{0, Act::loopStart, "Preview..."},
          {100, Act::error, failed},
          {hold, Act::shows, failed}}},
        {"a notice that starts nothing",
         {{0, Act::plain, "Preview..."},
          {100, Act::error, failed},
          {500, Act::plain, "Zoom to 200%"},
          {hold + 500, Act::shows, failed}}},
    };
    for (const Script& script : scripts) {
        play(script);
    }
}
