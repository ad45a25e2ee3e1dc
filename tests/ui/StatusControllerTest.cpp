#include <gtest/gtest.h>
#include <QLabel>

#include "support/Log.h"
#include "tests/guiding/QtTestApplication.h"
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
    EXPECT_EQ(log.lines(), (std::vector<std::string>{text}));
}
