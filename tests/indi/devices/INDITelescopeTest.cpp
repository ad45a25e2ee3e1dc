/*
 * Tests the INDI telescope mount by driving it the way a server would and checking what it sends
 * and reports. A fake device records each command line the mount sends, and a recording delegate
 * keeps what the mount reports. The test environment supplies the settings, a main-queue loop with
 * simulated time and a background queue to drain. Each test feeds the mount defined and updated
 * properties, advances the loop, then compares the drained lines and the delegate's records, so
 * order and timing are checked along with content.
 */
#include "indi/devices/INDITelescope.h"

#include <gtest/gtest.h>

#include <optional>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "support/Dispatch.h"
#include "support/Log.h"
#include "tests/indi/devices/FakeINDIDevice.h"
#include "tests/testsupport/RecordingMountDelegate.h"
#include "tests/testsupport/TestEnvironment.h"

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

namespace {

// Each test gets a fresh fixture, so settings, sent lines and the delegate's records start empty.
class INDITelescopeTest : public ::testing::Test {
  protected:
    // The mount is built on the fake device, so each command it sends shows up in fake_.sent().
    INDITelescopeTest() { mount_ = std::make_shared<INDITelescope>(fake_.device()); }

    // Connects, then drains the connect lines so that a test's later expectations see only what
    // follows.
    void connect() {
        mount_->connect(delegate_);
        fake_.sent();
    }
    // The device knows these rates, with the one given on.
    void defineRates(const std::string& on) {
        // rate == on compares text, because on is a std::string; with on absent from the list,
        // every rate is defined off.
        for (const char* rate : {"TRACK_SIDEREAL", "TRACK_SOLAR", "TRACK_LUNAR"}) {
            // Items are named as vector.item, so these three items form the one
            // TELESCOPE_TRACK_RATE switch.
            mount_->defined(fake_.onOff(std::string("TELESCOPE_TRACK_RATE.") + rate, rate == on));
        }
    }

    // Declared before fake_ and mount_, so it is built first and destroyed last.
    TestEnvironment environment_;
    FakeINDIDevice fake_{"Telescope Simulator"};
    std::shared_ptr<INDITelescope> mount_;
    // Replaced in the longitude test so each round's connected() record starts empty.
    std::shared_ptr<RecordingMountDelegate> delegate_ = std::make_shared<RecordingMountDelegate>();
};

TEST_F(INDITelescopeTest, ConnectsWithThePortFromTheSettingsWhenOneIsSet) {
    // name() adds " [local]" to the device name; baseName() keeps it as the device gives it.
    EXPECT_EQ(mount_->name(), "Telescope Simulator [local]");
    EXPECT_EQ(mount_->baseName(), "Telescope Simulator");
    EXPECT_TRUE(mount_->isINDI());

    EXPECT_TRUE(mount_->connect(delegate_));
    // CONFIG_LOAD is sent both before and after CONNECT.
    EXPECT_EQ(fake_.sent(), (Lines{"CONFIG_PROCESS CONFIG_LOAD=On", "CONNECTION CONNECT=On",
                                   "CONFIG_PROCESS CONFIG_LOAD=On"}));
    mount_->disconnect();
    EXPECT_EQ(fake_.sent(), Lines{"CONNECTION DISCONNECT=On"});
    // Disconnecting on request reports nothing to the delegate; only a server's DISCONNECT update
    // does.
    EXPECT_EQ(delegate_->connected(), std::vector<bool>{});

    environment_.settings().setString("devicePort", "/dev/ttyUSB0");
    mount_->connect(delegate_);
    // A port in the settings goes out before CONNECT, so the driver opens that port.
    EXPECT_EQ(fake_.sent(), (Lines{"CONFIG_PROCESS CONFIG_LOAD=On", "DEVICE_PORT PORT=/dev/ttyUSB0",
                                   "CONNECTION CONNECT=On", "CONFIG_PROCESS CONFIG_LOAD=On"}));
}

TEST_F(INDITelescopeTest, SendsSiteOpticsUnparkAndTrackingHalfASecondAfterTheServerConfirms) {
    struct Case {
        double longitude;
        const char* sent;
    };
    // Negative longitudes are sent as east longitudes from 0 to 360: -120.5 + 360 = 239.5; 15 and
    // 0 go out unchanged.
    for (const Case& test : {Case{-120.5, "239.5"}, Case{15, "15"}, Case{0, "0"}}) {
        environment_.settings().setDouble("longitude", test.longitude);
        environment_.settings().setDouble("latitude", 42.5);
        environment_.settings().setDouble("aperture", 200);
        environment_.settings().setDouble("focalLength", 1000);
        // Solar is on, but with no trackingMode set the set-up asks for sidereal, so the rate line
        // switches it.
        defineRates("TRACK_SOLAR");
        connect();
        // A BUSY confirmation does not start the set-up; only OK does.
        mount_->updated(fake_.onOff("CONNECTION.CONNECT", true, INDIState::BUSY));
        // Confirmations that come while one set-up waits make one set-up.
        mount_->updated(fake_.onOff("CONNECTION.CONNECT", true, INDIState::OK));
        mount_->updated(fake_.onOff("CONNECTION.CONNECT", true, INDIState::OK));
        // At 499 ms nothing is sent; the 1 ms more makes the half second and the whole set-up goes
        // out at once.
        environment_.loop().runFor(499ms);
        EXPECT_EQ(fake_.sent(), Lines{});
        environment_.loop().runFor(1ms);
        EXPECT_EQ(delegate_->connected(), std::vector<bool>{true});
        EXPECT_EQ(fake_.sent(),
                  (Lines{"TELESCOPE_INFO TELESCOPE_APERTURE=200 TELESCOPE_FOCAL_LENGTH=1000",
                         std::string("GEOGRAPHIC_COORD LAT=42.5 LONG=") + test.sent + " ELEV=0",
                         "TELESCOPE_PARK UNPARK=On",
                         "TELESCOPE_TRACK_RATE TRACK_LUNAR=Off TRACK_SIDEREAL=On TRACK_SOLAR=Off"}))
            << test.longitude;
        mount_->updated(fake_.onOff("CONNECTION.DISCONNECT", true, INDIState::OK));
        // The disconnect report is queued on the main queue, so it shows only once the loop runs.
        environment_.loop().runPending();
        EXPECT_EQ(delegate_->connected(), (std::vector<bool>{true, false}));
        // Resets mount and sent lines for the next longitude.
        mount_->disconnect();
        fake_.sent();
        delegate_ = std::make_shared<RecordingMountDelegate>();
    }
}

// Each optic goes out only when set and non-zero, and the line carries only the set ones.
TEST_F(INDITelescopeTest, SendsOnlyTheOpticsThatAreSet) {
    const struct {
        std::optional<double> aperture;
        std::optional<double> focalLength;
        Lines sent;
    } cases[] = {
        {std::nullopt, std::nullopt, {}},
        {0, 0, {}},
        {80, std::nullopt, {"TELESCOPE_INFO TELESCOPE_APERTURE=80"}},
        {std::nullopt, 400, {"TELESCOPE_INFO TELESCOPE_FOCAL_LENGTH=400"}},
    };
    for (const auto& [aperture, focalLength, sent] : cases) {
        // Clears both keys each round so a value from the previous case does not carry over.
        environment_.settings().removeObjectForKey("aperture");
        environment_.settings().removeObjectForKey("focalLength");
        if (aperture) {
            environment_.settings().setDouble("aperture", *aperture);
        }
        if (focalLength) {
            environment_.settings().setDouble("focalLength", *focalLength);
        }
        connect();
        mount_->updated(fake_.onOff("CONNECTION.CONNECT", true, INDIState::OK));
        environment_.loop().runFor(500ms);
        Lines optics;
        for (const std::string& line : fake_.sent()) {
            // Only the TELESCOPE_INFO lines are compared; the rest of the set-up is checked
            // elsewhere.
            if (line.starts_with("TELESCOPE_INFO")) {
                optics.push_back(line);
            }
        }
        EXPECT_EQ(optics, sent);
        mount_->disconnect();
        fake_.sent();
    }
}

// Elevation alone sends nothing. Once latitude or longitude is set, all three go out, with 0 for
// those unset, and -2 becomes 358.
TEST_F(INDITelescopeTest, SendsTheSiteOnlyWhenTheUserSetOne) {
    // Unset, the mount keeps the site it holds; a site of 0, 0 would replace it.
    const struct {
        std::optional<double> latitude;
        std::optional<double> longitude;
        std::optional<double> elevation;
        Lines sent;
    } cases[] = {
        {std::nullopt, std::nullopt, std::nullopt, {}},
        {std::nullopt, std::nullopt, 300, {}},
        {48.5, -2, 120, {"GEOGRAPHIC_COORD LAT=48.5 LONG=358 ELEV=120"}},
        {51.5, std::nullopt, std::nullopt, {"GEOGRAPHIC_COORD LAT=51.5 LONG=0 ELEV=0"}},
        {std::nullopt, 0, std::nullopt, {"GEOGRAPHIC_COORD LAT=0 LONG=0 ELEV=0"}},
    };
    for (const auto& [latitude, longitude, elevation, sent] : cases) {
        // Each key is cleared and set again only if the case gives it a value.
        for (const auto& [key, value] :
             {std::pair{"latitude", latitude}, std::pair{"longitude", longitude},
              std::pair{"elevation", elevation}}) {
            environment_.settings().removeObjectForKey(key);
            if (value) {
                environment_.settings().setDouble(key, *value);
            }
        }
        connect();
        mount_->updated(fake_.onOff("CONNECTION.CONNECT", true, INDIState::OK));
        environment_.loop().runFor(500ms);
        Lines site;
        for (const std::string& line : fake_.sent()) {
            if (line.starts_with("GEOGRAPHIC_COORD")) {
                site.push_back(line);
            }
        }
        EXPECT_EQ(site, sent);
        mount_->disconnect();
        fake_.sent();
    }
}

// A connect with no answer is reported 30 s after it was sent; a guide pulse with no answer 10 s
// after it should have ended.
TEST_F(INDITelescopeTest, AConnectOrAPulseTheServerLeavesUnansweredIsTold) {
    using Message = RecordingMountDelegate::Message;
    const Message noConnection{
        false,
        "No answer from Telescope Simulator [local] 30 seconds after it was asked to connect"};
    const Message noPulse{false,
                          "No answer from Telescope Simulator [local] 10 seconds after the guide "
                          "pulse should have ended"};
    LogCapture log;
    mount_->connect(delegate_);
    // At 29 999 ms there is no message; the next 1 ms makes 30 s and brings it.
    environment_.loop().runFor(29999ms);
    EXPECT_EQ(delegate_->messages(), std::vector<Message>{});
    environment_.loop().runFor(1ms);
    EXPECT_EQ(delegate_->messages(), std::vector<Message>{noConnection});
    // Its delegate shows and logs it: the mount does not log it too.
    EXPECT_FALSE(log.contains("No answer"));

    mount_->updated(fake_.onOff("CONNECTION.CONNECT", true, INDIState::OK));
    environment_.loop().runFor(1s);
    // A 1.5 s north pulse ends 1.5 s after it starts, so its message is due 11.5 s later: nothing
    // at 11 499 ms, the message at 11 500 ms.
    mount_->guide(0, 1.5);
    environment_.drainBackground();
    environment_.loop().runFor(11499ms);
    EXPECT_EQ(delegate_->messages().size(), 1u);
    environment_.loop().runFor(1ms);
    EXPECT_EQ(delegate_->messages(), (std::vector<Message>{noConnection, noPulse}));
    // Answered in time, it is told nothing.
    mount_->updated(fake_.number("TELESCOPE_TIMED_GUIDE_WE.TIMED_GUIDE_W", 0));
    mount_->guide(0.5, 0);
    environment_.drainBackground();
    // A BUSY update carrying the pulse length counts as the answer, so an hour passes with no
    // third message.
    mount_->updated(fake_.number("TELESCOPE_TIMED_GUIDE_WE.TIMED_GUIDE_W", 500, INDIState::BUSY));
    environment_.loop().runFor(1h);
    EXPECT_EQ(delegate_->messages().size(), 2u);
}

// fake_.answer runs the reply inside the send, before connect or guide returns; the test passes
// only if an answer that comes that early still ends the wait, leaving no timeout message.
TEST_F(INDITelescopeTest, AnAnswerThatComesBeforeTheRequestReturnsCounts) {
    // A server on this machine may answer before the thread that asked goes on.
    fake_.answer("CONNECTION", [&] {
        mount_->updated(fake_.onOff("CONNECTION.CONNECT", true, INDIState::BUSY));
    });
    mount_->connect(delegate_);
    fake_.answer("TELESCOPE_TIMED_GUIDE_NS", [&] {
        mount_->updated(fake_.number("TELESCOPE_TIMED_GUIDE_NS.TIMED_GUIDE_N", 0));
    });
    mount_->guide(0, 1.5);
    environment_.drainBackground();
    environment_.loop().runFor(1h);
    EXPECT_EQ(delegate_->messages(), std::vector<RecordingMountDelegate::Message>{});
}

// A DISCONNECT inside the half second cancels the set-up: none of its lines go out, and the
// delegate hears only false.
TEST_F(INDITelescopeTest, AMountGoneBeforeItsSetUpIsNeitherSetUpNorToldConnected) {
    defineRates("TRACK_SOLAR");
    connect();
    mount_->updated(fake_.onOff("CONNECTION.CONNECT", true, INDIState::OK));
    mount_->updated(fake_.onOff("CONNECTION.DISCONNECT", true, INDIState::OK));
    environment_.loop().runFor(1s);
    EXPECT_EQ(fake_.sent(), Lines{});
    EXPECT_EQ(delegate_->connected(), std::vector<bool>{false});
    // However often the server says so, one report waits.
    const size_t idle = environment_.loop().pendingCount();
    for (int update = 0; update < 10000; ++update) {
        mount_->updated(fake_.onOff("CONNECTION.DISCONNECT", true, INDIState::OK));
    }
    // Ten thousand DISCONNECT updates add at most one queued report.
    EXPECT_LE(environment_.loop().pendingCount(), idle + 1);
    environment_.loop().runFor(1s);
    // That one report adds a single false, whatever the number of updates.
    EXPECT_EQ(delegate_->connected(), (std::vector<bool>{false, false}));
}

// The sign picks the direction, positive west and negative east, and the size picks the rate. Each
// move first stops the axis, and 0 only stops it.
TEST_F(INDITelescopeTest, SlewsAtTheListedRateNearestTheSpeed) {
    struct Case {
        double speed;
        Lines sent;
    };
    // Worked cases: 2 gives SLEW_CENTERING, 4 gives SLEW_MAX and 0.5 is raised to the first rate,
    // SLEW_GUIDE; -7.5 is held to SLEW_MAX, and NaN sends nothing at all.
    const std::vector<Case> cases = {
        {0, {"TELESCOPE_MOTION_WE MOTION_WEST=Off MOTION_EAST=Off"}},
        {2,
         {"TELESCOPE_MOTION_WE MOTION_WEST=Off MOTION_EAST=Off",
          "TELESCOPE_SLEW_RATE SLEW_CENTERING=On",
          "TELESCOPE_MOTION_WE MOTION_WEST=On MOTION_EAST=Off"}},
        {-4,
         {"TELESCOPE_MOTION_WE MOTION_WEST=Off MOTION_EAST=Off", "TELESCOPE_SLEW_RATE SLEW_MAX=On",
          "TELESCOPE_MOTION_WE MOTION_WEST=Off MOTION_EAST=On"}},
        // Between and beyond the listed speeds: held to 1..4.
        {0.5,
         {"TELESCOPE_MOTION_WE MOTION_WEST=Off MOTION_EAST=Off",
          "TELESCOPE_SLEW_RATE SLEW_GUIDE=On",
          "TELESCOPE_MOTION_WE MOTION_WEST=On MOTION_EAST=Off"}},
        {-7.5,
         {"TELESCOPE_MOTION_WE MOTION_WEST=Off MOTION_EAST=Off", "TELESCOPE_SLEW_RATE SLEW_MAX=On",
          "TELESCOPE_MOTION_WE MOTION_WEST=Off MOTION_EAST=On"}},
        {std::nan(""), {}},
    };
    for (const Case& test : cases) {
        mount_->slewRA(test.speed);
        EXPECT_EQ(fake_.sent(), test.sent) << test.speed;
    }
    // On the Dec axis, -3.9 moves south at SLEW_FIND.
    mount_->slewDec(-3.9);
    EXPECT_EQ(fake_.sent(), (Lines{"TELESCOPE_MOTION_NS MOTION_NORTH=Off MOTION_SOUTH=Off",
                                   "TELESCOPE_SLEW_RATE SLEW_FIND=On",
                                   "TELESCOPE_MOTION_NS MOTION_NORTH=Off MOTION_SOUTH=On"}));
}

// trackingMode matches by exact text; any other value or none means sidereal. A rate line goes out
// only when the wanted rate is not already on.
TEST_F(INDITelescopeTest, TracksAtTheRateOfTheSettingOnlyWhenItIsKnownAndOff) {
    struct Case {
        const char* mode;  // nullptr: unset
        Lines first;
    };
    const std::vector<Case> cases = {
        {"solar", {"TELESCOPE_TRACK_RATE TRACK_LUNAR=Off TRACK_SIDEREAL=Off TRACK_SOLAR=On"}},
        {"lunar", {"TELESCOPE_TRACK_RATE TRACK_LUNAR=On TRACK_SIDEREAL=Off TRACK_SOLAR=Off"}},
        {"Solar", {}},  // sidereal, already on
        {nullptr, {}},
    };
    // No rates known: nothing.
    mount_->track();
    EXPECT_EQ(fake_.sent(), Lines{});
    for (const Case& test : cases) {
        if (test.mode) {
            environment_.settings().setString("trackingMode", test.mode);
        } else {
            environment_.settings().removeObjectForKey("trackingMode");
        }
        // Defining the rates again each round sets sidereal back on, so each case starts from the
        // same state.
        defineRates("TRACK_SIDEREAL");
        mount_->track();
        EXPECT_EQ(fake_.sent(), test.first) << (test.mode ? test.mode : "unset");
        // Calling track() again sends nothing, since the mount now holds the asked rate as on.
        mount_->track();
        EXPECT_EQ(fake_.sent(), Lines{}) << "again";
    }

    // After a stop every rate counts as off, so tracking is asked for again.
    mount_->stop();
    EXPECT_EQ(fake_.sent(), Lines{"TELESCOPE_ABORT_MOTION ABORT_MOTION=On"});
    mount_->track();
    EXPECT_EQ(fake_.sent(),
              Lines{"TELESCOPE_TRACK_RATE TRACK_LUNAR=Off TRACK_SIDEREAL=On TRACK_SOLAR=Off"});

    // A custom rate counts from its first update, not its definition.
    mount_->defined(fake_.onOff("TELESCOPE_TRACK_RATE.TRACK_CUSTOM", false));
    // tracking() holds an item only once an update has named it.
    EXPECT_EQ(mount_->tracking().count("TRACK_CUSTOM"), 0u);
    mount_->updated(fake_.onOff("TELESCOPE_TRACK_RATE.TRACK_CUSTOM", false));
    EXPECT_EQ(mount_->tracking().count("TRACK_CUSTOM"), 1u);
}

// With trackingMode unset, slewTo asks for sidereal before the coordinates, since lunar is on;
// syncTo here sends no rate line.
TEST_F(INDITelescopeTest, GoesToAndSyncsAfterAskingForTracking) {
    defineRates("TRACK_LUNAR");
    mount_->slewTo(5.5, -20);
    EXPECT_EQ(fake_.sent(),
              (Lines{"TELESCOPE_TRACK_RATE TRACK_LUNAR=Off TRACK_SIDEREAL=On TRACK_SOLAR=Off",
                     "ON_COORD_SET TRACK=On", "EQUATORIAL_EOD_COORD RA=5.5 DEC=-20"}));
    mount_->syncTo(6, 10);
    EXPECT_EQ(fake_.sent(), (Lines{"ON_COORD_SET SYNC=On", "EQUATORIAL_EOD_COORD RA=6 DEC=10"}));
}

TEST_F(INDITelescopeTest, ParksOrUnparksByTheLastReportedState) {
    // Before any park state is known the mount counts as unparked, so park() parks.
    mount_->park();
    EXPECT_EQ(fake_.sent(), Lines{"TELESCOPE_PARK PARK=On"});
    // Once the server reports PARK on, park() unparks instead.
    mount_->defined(fake_.onOff("TELESCOPE_PARK.PARK", true));
    mount_->park();
    EXPECT_EQ(fake_.sent(), Lines{"TELESCOPE_PARK UNPARK=On"});
    // A park item of another kind changes nothing.
    mount_->updated(fake_.number("TELESCOPE_PARK.PARK", 0));
    EXPECT_TRUE(mount_->parked());
}

TEST_F(INDITelescopeTest, ReportsPositionsOnTheMainQueueOnlyWithADelegate) {
    // With no delegate yet, the update is not applied: ra() stays 0 after the queue runs.
    mount_->updated(fake_.number("EQUATORIAL_EOD_COORD.RA", 3));
    environment_.loop().runPending();
    EXPECT_EQ(mount_->ra(), 0);
    connect();
    mount_->defined(fake_.number("EQUATORIAL_EOD_COORD.RA", 4.5));
    mount_->updated(fake_.number("EQUATORIAL_EOD_COORD.DEC", -12));
    // A switch item under the coordinate vector leaves dec at -12.
    mount_->updated(fake_.onOff("EQUATORIAL_EOD_COORD.DEC", true));
    EXPECT_TRUE(delegate_->positions().empty());
    // However many come before the main queue runs, one report carries the
    // latest coordinates.
    environment_.loop().runPending();
    auto positions = delegate_->positions();
    ASSERT_EQ(positions.size(), 1u);
    EXPECT_EQ(positions[0].ra, 4.5);
    EXPECT_EQ(positions[0].dec, -12);
    EXPECT_EQ(mount_->ra(), 4.5);
    EXPECT_EQ(mount_->dec(), -12);

    // However fast the server sends them, one report waits on the main
    // queue at a time, with the latest position; and so does one set-up of
    // the connection however often the server confirms it.
    for (int update = 1; update <= 10000; ++update) {
        // The last update sets RA to 10000 % 24 = 16.
        mount_->updated(fake_.number("EQUATORIAL_EOD_COORD.RA", update % 24));
        mount_->updated(fake_.onOff("CONNECTION.CONNECT", true, INDIState::OK));
    }
    // The set-up waits on its half-second timer, so runPending runs just the one position report.
    EXPECT_EQ(environment_.loop().runPending(), 1u);
    positions = delegate_->positions();
    ASSERT_EQ(positions.size(), 2u);
    EXPECT_EQ(positions[1].ra, 10000 % 24);
    environment_.loop().runFor(500ms);
    EXPECT_EQ(delegate_->connected(), std::vector<bool>{true});
}

TEST_F(INDITelescopeTest, GuidesInMillisecondsBetweenGuidingReports) {
    mount_->guide(0.3, -0.1);
    // Guide pulses are sent from the background queue, so it is drained before the sent lines are
    // checked.
    environment_.drainBackground();
    EXPECT_EQ(fake_.sent(), Lines{});
    connect();
    mount_->guide(0.3, -0.1);
    environment_.drainBackground();
    // Seconds become milliseconds: 0.3 goes out as W=300 and -0.1 as S=100, with 0 for the
    // opposite side.
    EXPECT_EQ(fake_.sent(), (Lines{"TELESCOPE_TIMED_GUIDE_WE TIMED_GUIDE_W=300 TIMED_GUIDE_E=0",
                                   "TELESCOPE_TIMED_GUIDE_NS TIMED_GUIDE_N=0 TIMED_GUIDE_S=100"}));
    EXPECT_EQ(delegate_->guiding(), (std::vector<bool>{true, false}));

    // canGuide() stays false until setMask is given 5.
    EXPECT_FALSE(mount_->canGuide());
    mount_->setMask(5);
    EXPECT_TRUE(mount_->canGuide());
}

}  // namespace
