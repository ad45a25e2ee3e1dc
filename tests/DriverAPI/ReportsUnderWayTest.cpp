// The reports a camera's threads make without its lock, and the disconnection
// left to follow them: it waits for the reports under way on threads other than
// the disconnecting one, the last of them makes it, once, to the delegate of the
// connection that ended, and a connect makes one still waiting first.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>

#include "DriverAPI/PXReportsUnderWay.h"
#include "tests/simulators/RecordingCameraDelegate.h"
#include "tests/testsupport/TestThread.h"

namespace {

using Kind = RecordingCameraDelegate::Kind;
using Summary = RecordingCameraDelegate::Summary;

class ReportsUnderWayTest : public testing::Test {
  protected:
    // A report taken under the lock on this thread.
    void begin() {
        std::lock_guard lock(mutex);
        reports.beginLocked();
    }
    // A disconnect that ended one exposure, its reports for `to`.
    void disconnect(const std::shared_ptr<RecordingCameraDelegate>& to) {
        reports.disconnect(nullptr, [&to] { return PXDisconnection{to, 1}; });
    }
    void disconnectElsewhere(const std::shared_ptr<RecordingCameraDelegate>& to) {
        TestThread([this, &to] { disconnect(to); }).join("the other thread did not end");
    }

    std::mutex mutex;
    PXReportsUnderWay reports{mutex};
    std::shared_ptr<RecordingCameraDelegate> ended = std::make_shared<RecordingCameraDelegate>();
    const Summary disconnection{{Kind::Image, 0}, {Kind::Connected, 0}};
};

TEST_F(ReportsUnderWayTest, ADisconnectionFollowsTheReportsUnderWayOnOtherThreads) {
    // Only this thread's own report is under way: a disconnect from inside it
    // reports at once.
    begin();
    disconnect(ended);
    EXPECT_EQ(ended->takeSummary(), disconnection);
    reports.made(nullptr);
    EXPECT_EQ(ended->takeSummary(), Summary{});

    // Two reports on this thread (one made from inside the other) and a
    // disconnect on another: the last report to end makes it.
    begin();
    begin();
    disconnectElsewhere(ended);
    // One waits at a time: a second disconnection is made at once.
    const auto second = std::make_shared<RecordingCameraDelegate>();
    disconnectElsewhere(second);
    EXPECT_EQ(second->takeSummary(), disconnection);
    EXPECT_EQ(ended->takeSummary(), Summary{}) << "made before the reports under way";
    reports.made(nullptr);
    EXPECT_EQ(ended->takeSummary(), Summary{}) << "made while a report is under way";
    reports.made(nullptr);
    EXPECT_EQ(ended->takeSummary(), disconnection) << "not made by the last report";
    reports.made(nullptr);
    EXPECT_EQ(ended->takeSummary(), Summary{}) << "made twice";
}

// A thread that would report while the camera has no delegate (a control's value
// set while the camera is not connected) has no one to report to, makes no report
// and so never calls made: it is not counted, and a disconnect on another thread
// then makes its reports at once.
TEST_F(ReportsUnderWayTest, AReportWithNoDelegateIsNotUnderWay) {
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(reports.reporterLocked(nullptr), nullptr);
    }
    disconnectElsewhere(ended);
    EXPECT_EQ(ended->takeSummary(), disconnection) << "left to a report that is never made";
}

TEST_F(ReportsUnderWayTest, AConnectMakesTheDisconnectionLeftBeforeAnythingOfItsOwn) {
    begin();
    disconnectElsewhere(ended);
    ASSERT_EQ(ended->takeSummary(), Summary{});
    bool connected = false;
    reports.connect(nullptr, [this, &connected] {
        EXPECT_EQ(ended->takeSummary(), Summary{}) << "made under the lock";
        connected = true;
    });
    EXPECT_TRUE(connected);
    EXPECT_EQ(ended->takeSummary(), disconnection) << "not made by the connect";
    // The report under way ends with nothing left to make.
    reports.made(nullptr);
    EXPECT_EQ(ended->takeSummary(), Summary{});
}

}  // namespace
