// The bookkeeping of a camera's exposures: ends are taken in the order of the
// starts and never twice, an abort marks only the exposures in flight, and what a
// worker counts down stays counted only while it is in flight.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "DriverAPI/CameraAPI.h"
#include "DriverAPI/PXExposureLedger.h"

namespace {

TEST(PXExposureLedger, EndsAreTakenInTheOrderOfTheStartsAndOnce) {
    PXExposureLedger ledger;
    EXPECT_FALSE(ledger.inFlight());
    EXPECT_EQ(ledger.takeAll(), 0u);
    const auto first = ledger.start();
    const auto second = ledger.start();
    const auto third = ledger.start();
    EXPECT_EQ(ledger.last(), third);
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
    EXPECT_EQ(ledger.takeAborted(), 2u);
    EXPECT_EQ(ledger.takeAborted(), 0u);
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
    ledger.takeAborted();
    EXPECT_FALSE(ledger.isCounting());
    EXPECT_EQ(ledger.counted(), counted);
    ledger.setCounted(0);
    ledger.start();
    EXPECT_FALSE(ledger.isCounting());
}

class CountingDelegate : public PXCameraDelegate {
  public:
    std::vector<bool> images;  // whether each frame report carried an image
    void deviceNotification(const std::shared_ptr<PXDevice>&, bool, const std::string&) override {}
    void cameraNotificationError(const std::shared_ptr<PXCamera>&, const std::string&,
                                 PXExposureEnded) override {}
    void guiderNotification(const std::shared_ptr<PXGuider>&, bool) override {}
    void cameraNotificationConnected(const std::shared_ptr<PXCamera>&, bool) override {}
    void cameraNotificationTemperature(const std::shared_ptr<PXCamera>&, std::optional<double>,
                                       std::optional<double>) override {}
    void cameraNotificationRemainingTime(const std::shared_ptr<PXCamera>&, double) override {}
    void cameraNotificationImage(const std::shared_ptr<PXCamera>&,
                                 const std::shared_ptr<FITSImage>& image) override {
        images.push_back(image != nullptr);
    }
    void cameraNotificationGain(const std::shared_ptr<PXCamera>&, bool, double, double,
                                double) override {}
    void cameraNotificationGamma(const std::shared_ptr<PXCamera>&, bool, double, double,
                                 double) override {}
};

TEST(PXExposureLedger, EndsWithoutImageAreReportedOneByOne) {
    const auto delegate = std::make_shared<CountingDelegate>();
    reportEndsWithoutImage(delegate, nullptr, 3);
    EXPECT_EQ(delegate->images, (std::vector<bool>{false, false, false}));
    reportEndsWithoutImage(nullptr, nullptr, 2);  // no one to tell
}

}  // namespace
