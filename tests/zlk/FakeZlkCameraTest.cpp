#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <future>
#include <optional>
#include <utility>
#include <vector>

#include "tests/testsupport/Eventually.h"
#include "tests/testsupport/TestEnvironment.h"
#include "tests/zlk/fake/FakeZlkCamera.h"
#include "tests/zlk/fake/FakeZlkFrames.h"

// The fake camera is what every test of the camera library stands on: these tests
// hold it to the protocol it serves.

namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;
using Piece = UsbBulkPieces::Piece;
using FrameFault = FakeZlkFrameScript::Fault;

constexpr uint16_t kProduct = 0x178A;

class FakeZlkCameraTest : public testing::Test {
  protected:
    // Opens the camera the way the library does: configuration 1, interface 0.
    void open(FakeZlkFrameFormat format = FakeZlkFrameFormat::usb3Counter,
              std::unique_ptr<FakeZlkPersonality> personality = nullptr) {
        camera.emplace(usb, kProduct, format, std::move(personality));
        handle = camera->device().open().handle;
        ASSERT_TRUE(handle);
        ASSERT_EQ(handle->setConfiguration(1), UsbStatus::ok);
        ASSERT_EQ(handle->claimInterface(0), UsbStatus::ok);
    }

    UsbTransfer out(uint8_t request, uint16_t value = 0, uint16_t index = 0,
                    const std::vector<uint8_t>& data = {}, unsigned timeoutMs = 500) {
        return handle->controlWrite({0x40, request, value, index}, data, timeoutMs);
    }

    // The bytes moved, or none when the request failed.
    std::optional<std::vector<uint8_t>> in(uint8_t request, uint16_t value, uint16_t index,
                                           size_t length, unsigned timeoutMs = 500) {
        std::vector<uint8_t> data(length);
        const UsbTransfer got = handle->controlRead({0xC0, request, value, index}, data, timeoutMs);
        if (!got.ok()) {
            return std::nullopt;
        }
        data.resize(got.length);
        return data;
    }

    // Width, height and bit depth in the FPGA registers, low bytes first.
    void setFpgaSize(uint16_t width, uint16_t height, bool sixteenBit) {
        out(0xBD, 4, width & 0xFF);
        out(0xBD, 5, width >> 8);
        out(0xBD, 8, height & 0xFF);
        out(0xBD, 9, height >> 8);
        out(0xBD, 10, sixteenBit ? 0x11 : 0x01);
    }

    std::vector<uint8_t> bulk(size_t length, unsigned timeoutMs = 1000) {
        std::vector<uint8_t> data(length);
        const UsbTransfer got = handle->bulkRead(camera->imageEndpoint(), data, timeoutMs);
        lastStatus = got.status;
        data.resize(got.length);
        return data;
    }

    // Submits every piece and takes them in until all have ended.
    std::vector<Piece> readPieces(std::vector<uint8_t>& buffer, size_t pieceBytes) {
        auto prepared = handle->prepareBulkPieces(camera->imageEndpoint(), buffer, pieceBytes);
        EXPECT_EQ(prepared.status, UsbStatus::ok);
        if (!prepared.pieces) {
            return {};
        }
        UsbBulkPieces& pieces = *prepared.pieces;
        for (size_t i = 0; i < pieces.count(); ++i) {
            EXPECT_EQ(pieces.submit(i), UsbStatus::ok);
        }
        std::vector<Piece> ended;
        for (size_t i = 0; i < pieces.count(); ++i) {
            while (!pieces.piece(i).ended()) {
                pieces.handleEvents(1000);
            }
            ended.push_back(pieces.piece(i));
        }
        return ended;
    }

    ManualClock& clock() { return environment.clock(); }

    TestEnvironment environment;
    FakeUsbEnvironment usb;
    std::optional<FakeZlkCamera> camera;
    std::unique_ptr<UsbDeviceHandle> handle;
    UsbStatus lastStatus = UsbStatus::ok;
};

std::vector<size_t> lengths(const std::vector<Piece>& pieces) {
    std::vector<size_t> result;
    for (const Piece& piece : pieces) {
        result.push_back(piece.length);
    }
    return result;
}

TEST_F(FakeZlkCameraTest, FrameSizedByTheFpgaArrivesWholeBySyncReadAndByPieces) {
    open();
    setFpgaSize(1000, 1500, true);
    const size_t bytes = 3'000'000;
    ASSERT_TRUE(out(0xA9).ok());

    EXPECT_EQ(bulk(bytes), camera->frame(1, bytes));

    std::vector<uint8_t> buffer(bytes);
    const std::vector<Piece> pieces = readPieces(buffer, 1 << 20);
    EXPECT_THAT(lengths(pieces), testing::ElementsAre(1'048'576, 1'048'576, 902'848));
    EXPECT_EQ(buffer, camera->frame(2, bytes));
}

// The markers of each head, here around frame 1 of 16 bytes.
TEST_F(FakeZlkCameraTest, EachHeadMarksItsFrames) {
    const struct {
        FakeZlkFrameFormat format;
        std::vector<uint8_t> head;
        std::vector<uint8_t> tail;
    } cases[] = {
        {FakeZlkFrameFormat::usb3Counter, {0x7E, 0x5A, 0x01, 0x00}, {0x01, 0x00, 0xF0, 0x3C}},
        {FakeZlkFrameFormat::usb3Pair, {0x11, 0xAA, 0x00, 0xBB}, {0xBB, 0x00, 0xAA, 0x11}},
        {FakeZlkFrameFormat::usb2Head, {0x11, 0xAA, 0x00, 0xBB}, {}},
    };
    for (const auto& c : cases) {
        open(c.format);
        camera->setFrameBytes(16);
        ASSERT_TRUE(out(0xA9).ok());
        const std::vector<uint8_t> frame = bulk(16);
        ASSERT_EQ(frame.size(), 16u);
        EXPECT_TRUE(std::equal(c.head.begin(), c.head.end(), frame.begin()));
        EXPECT_TRUE(std::equal(c.tail.begin(), c.tail.end(), frame.end() - c.tail.size()));
        EXPECT_EQ(frame, camera->frame(1, 16));
    }
    EXPECT_EQ(camera->imageEndpoint(), 0x82);
}

TEST_F(FakeZlkCameraTest, ScriptedMarkersGoWrong) {
    open();
    camera->setFrameBytes(16);
    camera->queueFrames({FakeZlkFrameScript::marked(true, false, false),
                         FakeZlkFrameScript::marked(false, true, false),
                         FakeZlkFrameScript::marked(false, false, true)});
    ASSERT_TRUE(out(0xA9).ok());
    const auto word = [](const std::vector<uint8_t>& frame, size_t index) {
        return frame[2 * index] | frame[2 * index + 1] << 8;
    };
    const auto badHead = bulk(16), badTail = bulk(16), badCounter = bulk(16);
    EXPECT_NE(word(badHead, 0), 0x5A7E);
    EXPECT_EQ(word(badHead, 7), 0x3CF0);
    EXPECT_NE(word(badTail, 7), 0x3CF0);
    EXPECT_EQ(word(badCounter, 1), 3);
    EXPECT_EQ(word(badCounter, 6), 4);
}

// Reads take the frames as one byte stream: a short frame ends its read or piece
// short, a long one spills into the next.
TEST_F(FakeZlkCameraTest, ShortFramesEndTheirReadAndLongOnesSpillOver) {
    open();
    camera->setFrameBytes(3000);
    camera->queueFrames({FakeZlkFrameScript::sized(2500),
                         FakeZlkFrameScript::sized(3100),
                         {},
                         FakeZlkFrameScript::sized(2500)});
    ASSERT_TRUE(out(0xA9).ok());

    EXPECT_EQ(bulk(3000).size(), 2500u);
    EXPECT_EQ(bulk(3000), camera->frame(2, 3000));
    EXPECT_EQ(bulk(3000).size(), 100u);
    EXPECT_EQ(bulk(3000), camera->frame(3, 3000));

    std::vector<uint8_t> buffer(3000);
    EXPECT_THAT(lengths(readPieces(buffer, 1024)), testing::ElementsAre(1024, 1024, 452));
    EXPECT_TRUE(camera->violations().empty());
}

// A stalled stream sends nothing: reads time out on the clock and pieces wait
// until cancelled. A reset and a restart bring frames back.
TEST_F(FakeZlkCameraTest, StalledStreamSendsNothingUntilResetAndRestarted) {
    open();
    camera->setFrameBytes(64);
    camera->queueFrames({FakeZlkFrameScript::failing(FrameFault::stall)});
    ASSERT_TRUE(out(0xA9).ok());

    auto read = std::async(std::launch::async, [&] { return bulk(64, 500); });
    EXPECT_TRUE(clock().waitForSleepers(1));
    clock().advance(500ms);
    EXPECT_TRUE(valueOf(read, [&] { clock().advance(1h); }).empty());
    EXPECT_EQ(lastStatus, UsbStatus::timeout);

    std::vector<uint8_t> buffer(128);
    auto prepared = handle->prepareBulkPieces(0x81, buffer, 64);
    ASSERT_TRUE(prepared.pieces);
    UsbBulkPieces& pieces = *prepared.pieces;
    ASSERT_EQ(pieces.submit(0), UsbStatus::ok);
    ASSERT_EQ(pieces.submit(1), UsbStatus::ok);
    EXPECT_EQ(pieces.submit(1), UsbStatus::error);
    EXPECT_EQ(pieces.handleEvents(0), UsbStatus::timeout);
    ASSERT_EQ(pieces.cancel(1), UsbStatus::ok);
    EXPECT_EQ(pieces.handleEvents(0), UsbStatus::ok);
    EXPECT_EQ(pieces.piece(1).state, Piece::State::cancelled);
    EXPECT_EQ(pieces.piece(0).state, Piece::State::pending);
    ASSERT_EQ(pieces.cancel(0), UsbStatus::ok);
    EXPECT_EQ(pieces.handleEvents(0), UsbStatus::ok);
    EXPECT_EQ(pieces.piece(0).state, Piece::State::cancelled);

    ASSERT_EQ(handle->resetDevice(), UsbStatus::ok);
    EXPECT_FALSE(camera->streaming());
    ASSERT_TRUE(out(0xA9).ok());
    EXPECT_EQ(bulk(64), camera->frame(1, 64));
}

TEST_F(FakeZlkCameraTest, HaltedEndpointStallsUntilTheHaltIsCleared) {
    open();
    camera->setFrameBytes(64);
    camera->queueFrames({FakeZlkFrameScript::failing(FrameFault::halt)});
    ASSERT_TRUE(out(0xA9).ok());
    bulk(64);
    EXPECT_EQ(lastStatus, UsbStatus::stall);
    bulk(64);
    EXPECT_EQ(lastStatus, UsbStatus::stall);
    ASSERT_EQ(handle->clearHalt(0x81), UsbStatus::ok);
    EXPECT_EQ(bulk(64), camera->frame(1, 64));
}

// The device goes while a read waits for its frame, or in place of a frame: the
// read and every pending piece end with gone.
TEST_F(FakeZlkCameraTest, UnplugMidTransferReportsGone) {
    open();
    camera->setFrameBytes(64);
    camera->setFrameInterval(1s);
    ASSERT_TRUE(out(0xA9).ok());
    auto read = std::async(std::launch::async, [&] { return bulk(64, 5000); });
    EXPECT_TRUE(clock().waitForSleepers(1));
    camera->device().unplug();
    EXPECT_TRUE(valueOf(read, [&] { clock().advance(1h); }).empty());
    EXPECT_EQ(lastStatus, UsbStatus::gone);

    open();
    camera->setFrameBytes(64);
    camera->queueFrames({{}, FakeZlkFrameScript::failing(FrameFault::unplug)});
    ASSERT_TRUE(out(0xA9).ok());
    std::vector<uint8_t> buffer(192);
    const std::vector<Piece> pieces = readPieces(buffer, 64);
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[0].status, UsbStatus::ok);
    EXPECT_EQ(pieces[1].status, UsbStatus::gone);
    EXPECT_EQ(pieces[2].status, UsbStatus::gone);
    EXPECT_EQ(usb.usb().devices().size(), 0u);
}

// Frames keep the camera's schedule however late each is read: a late read takes
// the frame of the last tick passed and the next is due on the following tick,
// not an interval after the read. A scripted delay counts from the read.
TEST(FakeZlkFramesTest, FramesKeepTheirScheduleWhenReadLate) {
    FakeZlkState state;
    const FakeZlkPersonality personality;
    state.streaming = true;
    state.frameBytesOverride = 64;
    state.frameInterval = 10ms;
    const Clock::TimePoint start = state.frameBase;
    const auto frameAt = [&](Clock::Duration at) {
        return supplyFakeZlkFrame(state, personality, start + at).answers.size() == 1;
    };
    const auto dueAfter = [&](Clock::Duration at) {
        return supplyFakeZlkFrame(state, personality, start + at).askAgainAt;
    };
    ASSERT_TRUE(frameAt(25ms));
    EXPECT_EQ(dueAfter(29ms), start + 30ms);
    ASSERT_TRUE(frameAt(30ms));
    EXPECT_EQ(dueAfter(30ms), start + 40ms);
    // Three ticks missed: one frame, the next on the schedule.
    ASSERT_TRUE(frameAt(71ms));
    EXPECT_EQ(dueAfter(71ms), start + 80ms);
    state.frameScript.push_back(FakeZlkFrameScript::late(5ms));
    EXPECT_EQ(dueAfter(72ms), start + 75ms);
    ASSERT_TRUE(frameAt(77ms));
    EXPECT_EQ(dueAfter(77ms), start + 87ms);
    EXPECT_EQ(state.framesMade, 4u);
}

// A frame is built in the buffer the last whole read gave back, and nothing of
// the frame that buffer held survives; a frame not yet read keeps its buffer.
TEST(FakeZlkFramesTest, FramesAreBuiltAfreshInBuffersGivenBack) {
    FakeZlkState state;
    const FakeZlkPersonality personality;
    state.streaming = true;
    state.frameBytesOverride = 64;
    state.frameInterval = 10ms;
    const auto store = std::make_shared<FakeZlkFrameStore>();
    const Clock::TimePoint start = state.frameBase;
    const auto supply = [&](Clock::Duration at) {
        FakeUsbSupply supplied = supplyFakeZlkFrame(state, personality, start + at, store);
        EXPECT_EQ(supplied.answers.size(), 1u);
        return std::move(supplied.answers.at(0));
    };
    FakeUsbAnswer first = supply(10ms);
    FakeUsbAnswer second = supply(20ms);
    EXPECT_NE(first.data.data(), second.data.data());

    // The ramp of frame 2 is gone from its buffer once it holds frame 3, whose
    // pattern writes nothing: only the markers remain on zeros.
    state.pattern = [](uint32_t, std::span<uint8_t>) {};
    const uint8_t* const given = second.data.data();
    ASSERT_TRUE(second.onRead);
    second.onRead(std::move(second.data));
    FakeUsbAnswer third = supply(30ms);
    EXPECT_EQ(third.data.data(), given);
    EXPECT_EQ(third.data, buildFakeZlkFrame(state.format, state.pattern, 3, 64));

    // A shorter frame in a longer buffer is only as long as it is sent.
    state.frameScript.push_back(FakeZlkFrameScript::sized(40));
    third.onRead(std::move(third.data));
    const FakeUsbAnswer fourth = supply(40ms);
    EXPECT_EQ(fourth.data,
              buildFakeZlkFrame(state.format, state.pattern, 4, 64, FakeZlkFrameScript::sized(40)));
}

// Tests name the frame an image came from by its pixels alone, the markers being
// gone from the image: no two frame numbers may give the same samples, not even
// numbers that differ in one byte only, which a ramp lifted by the number would
// repeat. Any four consecutive samples tell them apart.
TEST(FakeZlkFramesTest, NoTwoFrameNumbersGiveTheSamePixels) {
    constexpr std::pair<uint32_t, uint32_t> kPairs[] = {
        {1, 2}, {1, 257}, {7, 7 + (1u << 16)}, {7, 7 + (1u << 24)}, {0x12345678, 0x12345778},
    };
    const auto samples = [](uint32_t number) {
        std::array<uint8_t, 16> ramp{};
        fakeZlkRamp(number, ramp);
        return ramp;
    };
    for (const auto& [first, second] : kPairs) {
        const std::array<uint8_t, 16> a = samples(first);
        const std::array<uint8_t, 16> b = samples(second);
        for (size_t start = 0; start + 4 <= a.size(); ++start) {
            if (std::equal(a.begin() + start, a.begin() + start + 4, b.begin() + start)) {
                ADD_FAILURE() << "frames " << first << " and " << second
                              << " agree in the four samples from " << start;
                break;
            }
        }
    }
}

// While a long exposure runs no frame leaves; its end lets exactly one go: FPGA
// register 11 falling to 0 on the USB 3 heads, 0xAF after 0xAE on the USB 2 one.
TEST_F(FakeZlkCameraTest, LongExposureLetsOneFrameGoAtItsEnd) {
    const struct {
        FakeZlkFrameFormat format;
        std::vector<std::array<uint16_t, 3>> start;  // request, value, index
        std::vector<std::array<uint16_t, 3>> end;
    } cases[] = {
        {FakeZlkFrameFormat::usb3Counter, {{0xBD, 0, 225}, {0xBD, 11, 1}}, {{0xBD, 11, 0}}},
        {FakeZlkFrameFormat::usb2Head, {{0xAE, 0, 0}}, {{0xAF, 0, 0}}},
    };
    for (const auto& c : cases) {
        open(c.format);
        camera->setFrameBytes(32);
        ASSERT_TRUE(out(0xA9).ok());
        for (const auto& [request, value, index] : c.start) {
            ASSERT_TRUE(out(request, value, index).ok());
        }
        EXPECT_TRUE(camera->longExposure());
        auto held = std::async(std::launch::async, [&] { return bulk(32, 100); });
        EXPECT_TRUE(clock().waitForSleepers(1));
        clock().advance(100ms);
        EXPECT_TRUE(valueOf(held, [&] { clock().advance(1h); }).empty());

        for (const auto& [request, value, index] : c.end) {
            ASSERT_TRUE(out(request, value, index).ok());
        }
        EXPECT_EQ(bulk(32, 100), camera->frame(1, 32));
        if (camera->longExposure()) {
            auto next = std::async(std::launch::async, [&] { return bulk(32, 100); });
            EXPECT_TRUE(clock().waitForSleepers(1));
            clock().advance(100ms);
            EXPECT_TRUE(valueOf(next, [&] { clock().advance(1h); }).empty());
        }
    }
}

TEST_F(FakeZlkCameraTest, FramesWaitForTheirDelayOnTheClock) {
    open();
    camera->setFrameBytes(32);
    camera->queueFrames({FakeZlkFrameScript::late(300ms)});
    ASSERT_TRUE(out(0xA9).ok());
    auto read = std::async(std::launch::async, [&] { return bulk(32, 1000); });
    EXPECT_TRUE(clock().waitForSleepers(1));
    clock().advance(299ms);
    EXPECT_TRUE(clock().waitForSleepers(1));
    EXPECT_NE(read.wait_for(0s), std::future_status::ready);
    clock().advance(1ms);
    EXPECT_EQ(valueOf(read, [&] { clock().advance(1h); }), camera->frame(1, 32));
}

TEST_F(FakeZlkCameraTest, RegistersCommandsAndRepliesKeepTheirState) {
    open();
    ASSERT_TRUE(out(0xA6, 0x3012, 0x1234).ok());
    EXPECT_EQ(in(0xA7, 0x3012, 0, 2), (std::vector<uint8_t>{0x12, 0x34}));
    ASSERT_TRUE(out(0xB6, 0x3000, 7).ok());
    EXPECT_EQ(in(0xB7, 0x3000, 0, 1), std::vector<uint8_t>{7});
    ASSERT_TRUE(out(0xBD, 25, 0x80).ok());
    EXPECT_EQ(in(0xBC, 25, 0, 1), std::vector<uint8_t>{0x80});
    EXPECT_EQ(in(0xBC, 29, 0, 1), std::vector<uint8_t>{0x12});
    EXPECT_EQ(in(0xBC, 31, 0, 1), std::vector<uint8_t>{0x56});

    camera->setReply(0xAD, {'V', 5});
    camera->queueReply(0xAD, {'X', 1});
    EXPECT_EQ(in(0xAD, 0, 0, 2), (std::vector<uint8_t>{'X', 1}));
    EXPECT_EQ(in(0xAD, 0, 0, 2), (std::vector<uint8_t>{'V', 5}));
    EXPECT_EQ(in(0xB4, 0, 0, 1), std::vector<uint8_t>{1});

    const struct {
        uint8_t request;
        uint16_t value;
        uint16_t index;
    } commands[] = {{0xA3, 0, 0}, {0xAC, 0, 0}, {0xB2, 700, 0}, {0xB5, 1, 0x2345}};
    for (const auto& c : commands) {
        ASSERT_TRUE(out(c.request, c.value, c.index).ok()) << int(c.request);
    }
    EXPECT_EQ(camera->clockMHz(), 24);
    EXPECT_EQ(camera->bitsPerPixel(), 16);
    EXPECT_EQ(camera->coolerValue(), 700);
    EXPECT_EQ(camera->frameBlocks(), 0x12345u);
    EXPECT_TRUE(camera->violations().empty());
}

// What a real camera would not take stalls and is noted.
TEST_F(FakeZlkCameraTest, MalformedRequestsStallAndAreNoted) {
    open();
    EXPECT_EQ(in(0xA7, 0x3012, 0, 3), std::nullopt);
    EXPECT_EQ(out(0xA9, 0, 0, {1, 2}).status, UsbStatus::stall);
    EXPECT_EQ(out(0xB0, 4).status, UsbStatus::stall);
    EXPECT_EQ(out(0xC9).status, UsbStatus::stall);
    EXPECT_THAT(camera->violations(),
                testing::ElementsAre(HasSubstr("0xA7 in: 3 bytes"), HasSubstr("without a program"),
                                     HasSubstr("direction 4"), HasSubstr("unknown")));
}

TEST_F(FakeZlkCameraTest, St4LinesRecordTheirPulses) {
    open();
    const Clock::TimePoint start = clock().now();
    ASSERT_TRUE(out(0xB0, 2).ok());
    EXPECT_TRUE(camera->st4On(2));
    clock().advance(250ms);
    ASSERT_TRUE(out(0xB1, 2).ok());
    EXPECT_FALSE(camera->st4On(2));

    const std::vector<FakeZlkPulse> pulses = camera->pulses();
    ASSERT_EQ(pulses.size(), 1u);
    EXPECT_EQ(pulses[0].direction, 2);
    EXPECT_EQ(pulses[0].on, start);
    EXPECT_EQ(pulses[0].off, start + 250ms);
}

// A program written to RAM while the CPU is held runs when it is let go and
// serves the boot EEPROM; the I2C EEPROM is addressed by select and address.
TEST_F(FakeZlkCameraTest, ControllerRamAndEepromsKeepWhatIsWritten) {
    open();
    ASSERT_TRUE(out(0xA0, 0xE600, 0, {1}).ok());
    EXPECT_TRUE(camera->cpuHeld());
    ASSERT_TRUE(out(0xA0, 0x0100, 0, {1, 2, 3}).ok());
    ASSERT_TRUE(out(0xA0, 0xE600, 0, {0}).ok());
    EXPECT_FALSE(camera->cpuHeld());
    EXPECT_EQ(in(0xA0, 0x0100, 0, 3), (std::vector<uint8_t>{1, 2, 3}));
    ASSERT_TRUE(out(0xA0, 0x1234, 0x0001).ok());
    EXPECT_EQ(camera->entryJump(), 0x11234u);

    const std::vector<uint8_t> block(4096, 0xC2);
    ASSERT_TRUE(out(0xA9, 0x1000, 0, block).ok());
    EXPECT_EQ(in(0xA9, 0x1000, 0, 4096), block);
    EXPECT_EQ(camera->bootEeprom(0x1000, 4096), block);

    ASSERT_TRUE(out(0xBA, 1, 0x800, {9, 8}).ok());
    EXPECT_EQ(in(0xBB, 1, 0x800, 2), (std::vector<uint8_t>{9, 8}));
    EXPECT_EQ(camera->i2cEeprom(0x10800, 2), (std::vector<uint8_t>{9, 8}));
    EXPECT_EQ(out(0xBA, 1, 0xFFFF, {9, 8}).status, UsbStatus::stall);
    EXPECT_EQ(camera->violations().size(), 1u);
}

// The flash answers only while selected; a write over bytes that were not erased
// is caught; an erase stays busy for the polls set.
TEST_F(FakeZlkCameraTest, FlashCatchesWritesWithoutSelectOrErase) {
    open();
    const std::vector<uint8_t> page(256, 0x5A);
    EXPECT_EQ(out(0xC2, 0, 0x400, page).status, UsbStatus::stall);
    EXPECT_THAT(camera->violations(), testing::ElementsAre(HasSubstr("not selected")));

    ASSERT_TRUE(out(0xBE, 0).ok());
    camera->setFlash(0x40000, std::vector<uint8_t>(256, 0x00));
    ASSERT_TRUE(out(0xC2, 0, 0x400, page).ok());
    EXPECT_THAT(camera->violations().back(), HasSubstr("0x40000 written without erasing"));

    ASSERT_TRUE(out(0xC4, 1, 4).ok());
    std::vector<uint8_t> polls;
    for (int i = 0; i < 3; ++i) {
        polls.push_back(in(0xC4, 0, 4, 1).value_or(std::vector<uint8_t>{0xEE})[0]);
    }
    EXPECT_EQ(polls, (std::vector<uint8_t>{1, 1, 0}));
    const size_t caught = camera->violations().size();
    ASSERT_TRUE(out(0xC2, 0, 0x400, page).ok());
    EXPECT_EQ(in(0xC3, 0, 0x400, 256), page);
    EXPECT_EQ(camera->violations().size(), caught);

    camera->setEraseBusyPolls(-1);
    ASSERT_TRUE(out(0xC4, 1, 7).ok());
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(in(0xC4, 0, 7, 1), std::vector<uint8_t>{1});
    }
    ASSERT_TRUE(out(0xBE, 1).ok());
    EXPECT_EQ(in(0xC3, 0, 0x400, 256), std::nullopt);
}

TEST_F(FakeZlkCameraTest, RequestFaultsHitTheUseTheyName) {
    open();
    camera->faultRequest(0xBC, FakeZlkRequestFault::fail(UsbStatus::stall), 2);
    camera->faultRequest(0xA7, FakeZlkRequestFault::shortReply(1));
    EXPECT_TRUE(in(0xBC, 29, 0, 1));
    EXPECT_FALSE(in(0xBC, 29, 0, 1));
    EXPECT_TRUE(in(0xBC, 29, 0, 1));
    EXPECT_EQ(in(0xA7, 0, 0, 2)->size(), 1u);

    // Latency below the time-out delays the answer; at the time-out it fails.
    camera->faultRequest(0xB7, FakeZlkRequestFault::slow(300ms));
    camera->faultRequest(0xB7, FakeZlkRequestFault::slow(600ms), 2);
    auto slow = std::async(std::launch::async, [&] { return in(0xB7, 1, 0, 1); });
    EXPECT_TRUE(clock().waitForSleepers(1));
    clock().advance(300ms);
    EXPECT_TRUE(valueOf(slow, [&] { clock().advance(1h); }));
    auto late = std::async(std::launch::async, [&] { return in(0xB7, 1, 0, 1, 500); });
    EXPECT_TRUE(clock().waitForSleepers(1));
    clock().advance(500ms);
    EXPECT_FALSE(valueOf(late, [&] { clock().advance(1h); }));

    camera->faultRequest(0xAA, FakeZlkRequestFault::unplug());
    EXPECT_EQ(out(0xAA).status, UsbStatus::gone);
    EXPECT_TRUE(camera->device().unplugged());
}

// The log keeps every request with its time, status and time-out.
// A model takes requests of its own and sizes its frames its own way.
TEST_F(FakeZlkCameraTest, PersonalityAnswersFirstAndSizesFrames) {
    class Personality final : public FakeZlkPersonality {
      public:
        std::optional<UsbTransfer> answer(FakeZlkState& state, const FakeUsbRequest& request,
                                          Clock::TimePoint /*now*/) override {
            if (request.setup->request != 0xC9) {
                return std::nullopt;
            }
            state.coolerValue = request.setup->value;
            return UsbTransfer{UsbStatus::ok, 0};
        }
        std::optional<size_t> frameBytes(const FakeZlkState& state) const override {
            return state.frameBlocks * 16;
        }
    };
    open(FakeZlkFrameFormat::usb3Pair, std::make_unique<Personality>());
    ASSERT_TRUE(out(0xC9, 5).ok());
    EXPECT_EQ(camera->coolerValue(), 5);
    ASSERT_TRUE(out(0xB5, 0, 4).ok());
    ASSERT_TRUE(out(0xA9).ok());
    EXPECT_EQ(bulk(1000), camera->frame(1, 64));
    EXPECT_TRUE(camera->violations().empty());
}

TEST_F(FakeZlkCameraTest, LogChecksSequencesOnTheClock) {
    open();
    ASSERT_TRUE(out(0xAA, 0, 0, {}, 200).ok());
    clock().advance(20ms);
    ASSERT_TRUE(out(0xBD, 0, 33).ok());
    ASSERT_TRUE(out(0xA9, 0, 0, {}, 200).ok());

    const std::vector<FakeZlkRequest> log = camera->requests();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[1].time - log[0].time, 20ms);
    EXPECT_EQ(log[0].timeoutMs, 200u);
    EXPECT_TRUE(containsInOrder(log, {{0xAA}, {0xBD, 0, 33}, {0xA9}}));
    EXPECT_TRUE(containsInOrder(log, {{0xAA}, {0xA9}}));
    const testing::AssertionResult reversed = containsInOrder(log, {{0xA9}, {0xAA}});
    EXPECT_FALSE(reversed);
    EXPECT_THAT(reversed.message(), HasSubstr("request 1 (0xAA"));
    EXPECT_FALSE(containsInOrder(log, {{0xBD, 0, 49}}));
}

}  // namespace
