// The bookkeeping of a camera's exposures: ends are taken in the order of the
// starts and never twice, an abort marks only the exposures in flight, and what a
// worker counts down stays counted only while it is in flight.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "DriverAPI/CameraAPI.h"
#include "DriverAPI/PXExposureLedger.h"
#include "tests/simulators/RecordingCameraDelegate.h"

namespace {

TEST(PXExposureLedger, EndsAreTakenInTheOrderOfTheStartsAndOnce) {
    PXExposureLedger ledger;
    EXPECT_FALSE(ledger.inFlight());
    EXPECT_EQ(ledger.takeAll(), 0u);
    const auto first = ledger.start();
    const auto second = ledger.start();
    const auto third = ledger.start();
    // Taking the second's end ends the first as well.
    EXPECT_EQ(ledger.takeEndsUpTo(second), 2u);
    EXPECT_TRUE(ledger.hasEnded(first));
    EXPECT_TRUE(ledger.hasEnded(second));
    EXPECT_FALSE(ledger.hasEnded(third));
    EXPECT_TRUE(ledger.inFlight());
    EXPECT_EQ(ledger.takeEndsUpTo(first), 0u);
    EXPECT_EQ(ledger.takeEndsUpTo(second), 0u);
    // An exposure not started yet cannot end.
    EXPECT_EQ(ledger.takeEndsUpTo(third + 5), 1u);
    EXPECT_FALSE(ledger.inFlight());
    const auto fourth = ledger.start();
    EXPECT_FALSE(ledger.hasEnded(fourth));
    EXPECT_EQ(ledger.takeAll(), 1u);
}

TEST(PXExposureLedger, AnAbortSettlesTheExposuresInFlightOnly) {
    PXExposureLedger ledger;
    EXPECT_FALSE(ledger.abort()) << "nothing is in flight";
    const auto ended = ledger.start();
    ledger.takeAll();
    const auto first = ledger.start();
    const auto second = ledger.start();
    EXPECT_FALSE(ledger.isSettled(second));
    EXPECT_TRUE(ledger.isSettled(ended));
    EXPECT_TRUE(ledger.abort());
    for (const auto exposure : {first, second}) {
        EXPECT_TRUE(ledger.wasAborted(exposure));
        EXPECT_TRUE(ledger.isSettled(exposure));
        EXPECT_FALSE(ledger.hasEnded(exposure));
    }
    // One started after the abort is not aborted, nor ended by the abort's report.
    const auto third = ledger.start();
    EXPECT_FALSE(ledger.isSettled(third));
    EXPECT_TRUE(ledger.abortInFlight());
    EXPECT_FALSE(ledger.takeOwnEnd(second)) << "aborted: its end is the abort's";
    EXPECT_EQ(ledger.takeOldestAborted(), first);
    EXPECT_EQ(ledger.takeOldestAborted(), second);
    EXPECT_EQ(ledger.takeOldestAborted(), 0u);
    EXPECT_FALSE(ledger.abortInFlight());
    EXPECT_FALSE(ledger.hasEnded(third));
    // Without exposures in flight an abort marks nothing that starts later.
    ledger.takeAll();
    EXPECT_FALSE(ledger.abort());
    EXPECT_FALSE(ledger.isSettled(ledger.start()));
}

TEST(PXExposureLedger, TheCountedExposureIsCountingWhileInFlight) {
    PXExposureLedger ledger;
    EXPECT_FALSE(ledger.isCounting());
    const auto counted = ledger.start();
    ledger.setCounted(counted);
    EXPECT_TRUE(ledger.isCounting());
    ledger.abort();
    EXPECT_TRUE(ledger.isCounting()) << "aborted, it is in flight until its end is taken";
    ledger.takeOldestAborted();
    EXPECT_FALSE(ledger.isCounting());
    EXPECT_EQ(ledger.counted(), counted);
    ledger.setCounted(0);
    ledger.start();
    EXPECT_FALSE(ledger.isCounting());
}

// Ends taken one at a time come oldest first, and an exposure's own end only
// once every earlier one has been taken.
TEST(PXExposureLedger, OneEndAtATimeOldestFirst) {
    PXExposureLedger ledger;
    EXPECT_EQ(ledger.takeOldest(), 0u);
    const auto first = ledger.start();
    const auto second = ledger.start();
    const auto third = ledger.start();
    EXPECT_FALSE(ledger.takeEndOf(second)) << "the first is still in flight";
    EXPECT_EQ(ledger.takeOldestUpTo(second - 1), first);
    EXPECT_EQ(ledger.takeOldestUpTo(second - 1), 0u);
    EXPECT_TRUE(ledger.takeOwnEnd(second));
    EXPECT_FALSE(ledger.takeOwnEnd(second)) << "ended once";
    EXPECT_EQ(ledger.takeOldestUpTo(third + 5), third) << "only exposures started end";
    EXPECT_EQ(ledger.takeOldest(), 0u);
    EXPECT_FALSE(ledger.takeEndOf(third + 1)) << "not started";
}

TEST(PXExposureLedger, EndsWithoutImageAreReportedOneByOne) {
    using Kind = RecordingCameraDelegate::Kind;
    const auto delegate = std::make_shared<RecordingCameraDelegate>();
    reportEndsWithoutImage(delegate, nullptr, 3);
    const RecordingCameraDelegate::Summary threeEnds(3, {Kind::Image, 0});
    EXPECT_EQ(delegate->takeSummary(), threeEnds);
    reportEndsWithoutImage(nullptr, nullptr, 2);  // no one to tell

    // One by one, for as long as the taker gives a delegate.
    int left = 3;
    reportEndsOneByOne(nullptr, [&]() -> std::shared_ptr<PXCameraDelegate> {
        return left-- > 0 ? delegate : nullptr;
    });
    EXPECT_EQ(delegate->takeSummary(), threeEnds);
}

}  // namespace
