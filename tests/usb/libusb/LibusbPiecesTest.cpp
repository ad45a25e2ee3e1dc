#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "support/Log.h"
#include "tests/usb/libusb/MockUsbfsDevice.h"
#include "usb/LibusbBackend.h"
#include "usb/UsbBackend.h"

// The libusb backend's asynchronous pieces on the real libusb, over a device that
// umockdev emulates: completions that the backend's own event thread takes in,
// cancels, the drain when a set goes, a set given up because the system never
// gives its transfers back, an unplug, and how the ends' statuses read.

namespace libusb_pieces_test {

using namespace std::chrono_literals;

constexpr uint8_t kEndpoint = 0x81;
constexpr size_t kPieceBytes = 4096;
// Only keeps a broken build from hanging; never what a test measures.
constexpr auto kSafetyLimit = 60s;

class LibusbPiecesTest : public testing::Test {
  protected:
    void SetUp() override {
        if (const auto reason = MockUsbfsDevice::unavailableReason()) {
            GTEST_SKIP() << *reason;
        }
        device = std::make_unique<MockUsbfsDevice>(0x03C3, 0x178A);
        ASSERT_TRUE(device->ready());
        backend = createLibusbBackend(drainLimit);
        ASSERT_TRUE(backend->available());
        for (const std::shared_ptr<UsbDevice>& found : backend->devices()) {
            if (found->vendorId() == 0x03C3 && found->productId() == 0x178A) {
                handle = found->open().handle;
            }
        }
        ASSERT_TRUE(handle);
        ASSERT_EQ(handle->setConfiguration(1), UsbStatus::ok);
        ASSERT_EQ(handle->claimInterface(0), UsbStatus::ok);
    }

    // A set of `count` pieces over a buffer of their own, which `keeper` owns.
    std::unique_ptr<UsbBulkPieces> prepare(size_t count) {
        buffer = std::make_shared<uint8_t[]>(count * kPieceBytes);
        UsbBulkPieces::Prepared prepared = handle->prepareBulkPieces(
            kEndpoint, {buffer.get(), count * kPieceBytes}, kPieceBytes, buffer);
        EXPECT_EQ(prepared.status, UsbStatus::ok);
        return std::move(prepared.pieces);
    }

    // Submits the pieces and waits until the device has them all.
    void submit(UsbBulkPieces& pieces) {
        for (size_t i = 0; i < pieces.count(); ++i) {
            ASSERT_EQ(pieces.submit(i), UsbStatus::ok) << i;
        }
        ASSERT_TRUE(device->waitForPending(pieces.count()));
    }

    // Handles events on this thread until the piece has ended.
    static bool ends(UsbBulkPieces& pieces, size_t index) {
        const auto giveUp = std::chrono::steady_clock::now() + kSafetyLimit;
        while (!pieces.piece(index).ended()) {
            if (std::chrono::steady_clock::now() > giveUp) {
                return false;
            }
            pieces.handleEvents(100);
        }
        return true;
    }

    bool filledWith(size_t piece, uint8_t value, size_t bytes) const {
        const uint8_t* start = buffer.get() + piece * kPieceBytes;
        for (size_t i = 0; i < bytes; ++i) {
            if (start[i] != value) {
                return false;
            }
        }
        return true;
    }

    // How long a set that goes waits for its cancelled pieces: long enough that
    // pieces the device ends are never given up, however slow the machine.
    std::chrono::milliseconds drainLimit = kSafetyLimit;
    // Destroyed in reverse: the handle, the backend, then the device under them.
    std::unique_ptr<MockUsbfsDevice> device;
    std::shared_ptr<UsbBackend> backend;
    std::unique_ptr<UsbDeviceHandle> handle;
    std::shared_ptr<uint8_t[]> buffer;
};

// Nothing on this thread handles events while the pieces end: the backend's own
// event thread takes them in, and the next look here finds them ended.
TEST_F(LibusbPiecesTest, PiecesTakenInOnAnotherThreadReachTheCaller) {
    const auto pieces = prepare(2);
    submit(*pieces);
    const size_t reaped = device->reaped();
    ASSERT_TRUE(device->completeOldest(0x11, kPieceBytes));
    ASSERT_TRUE(device->completeOldest(0x22, 100));
    ASSERT_TRUE(device->waitForReaped(reaped + 2));
    ASSERT_TRUE(ends(*pieces, 1));
    const UsbBulkPieces::Piece first = pieces->piece(0);
    EXPECT_EQ(first.state, UsbBulkPieces::Piece::State::done);
    EXPECT_EQ(first.status, UsbStatus::ok);
    EXPECT_EQ(first.length, kPieceBytes);
    EXPECT_TRUE(filledWith(0, 0x11, kPieceBytes));
    // A short piece ends early, with what came.
    EXPECT_EQ(pieces->piece(1).length, 100u);
    EXPECT_TRUE(filledWith(1, 0x22, 100));
}

TEST_F(LibusbPiecesTest, ACancelledPieceEndsCancelledAndCanGoAgain) {
    const auto pieces = prepare(1);
    submit(*pieces);
    EXPECT_EQ(pieces->cancel(0), UsbStatus::ok);
    ASSERT_TRUE(ends(*pieces, 0));
    EXPECT_EQ(pieces->piece(0).state, UsbBulkPieces::Piece::State::cancelled);
    EXPECT_EQ(pieces->piece(0).length, 0u);
    EXPECT_EQ(device->discards(), 1u);
    EXPECT_EQ(pieces->cancel(0), UsbStatus::error);  // no longer pending

    submit(*pieces);
    ASSERT_TRUE(device->completeOldest(0x33, kPieceBytes));
    ASSERT_TRUE(ends(*pieces, 0));
    EXPECT_EQ(pieces->piece(0).state, UsbBulkPieces::Piece::State::done);
    EXPECT_TRUE(filledWith(0, 0x33, kPieceBytes));
}

// A set that goes cancels what is pending and waits for it, so its buffer is
// free afterwards: the set lets go of it.
TEST_F(LibusbPiecesTest, ASetThatGoesDrainsItsPieces) {
    auto pieces = prepare(2);
    submit(*pieces);
    const std::weak_ptr<uint8_t[]> owned = buffer;
    buffer.reset();
    pieces.reset();
    EXPECT_EQ(device->discards(), 2u);
    EXPECT_EQ(device->pending(), 0u);
    EXPECT_TRUE(owned.expired());
}

// A set whose pieces never end waits only briefly: the device here never ends
// them, so however long it waited the outcome would be the same.
class LibusbGivenUpPiecesTest : public LibusbPiecesTest {
  protected:
    LibusbGivenUpPiecesTest() { drainLimit = 100ms; }
};

// Pieces that the system never gives back, even after their cancel, are given up
// with their set; they may still write into their buffer, so the buffer lives on
// (its owner let go of it long ago), and their late end lands there.
TEST_F(LibusbGivenUpPiecesTest, GivenUpPiecesKeepTheirBufferForTheirLateEnd) {
    device->setDiscard(MockUsbfsDevice::Discard::sticks);
    auto pieces = prepare(1);
    submit(*pieces);
    const std::weak_ptr<uint8_t[]> owned = buffer;
    buffer.reset();
    LogCapture log;
    pieces.reset();
    EXPECT_TRUE(log.contains("never ended after cancelling"));
    EXPECT_EQ(device->pending(), 1u);
    EXPECT_FALSE(owned.expired());

    const std::shared_ptr<uint8_t[]> kept = owned.lock();
    ASSERT_TRUE(kept);
    buffer = kept;
    ASSERT_TRUE(device->completeOldest(0x5A, kPieceBytes));
    // The backend's event thread takes the end in; the data lands in the buffer.
    const auto giveUp = std::chrono::steady_clock::now() + kSafetyLimit;
    while (!filledWith(0, 0x5A, kPieceBytes)) {
        ASSERT_LT(std::chrono::steady_clock::now(), giveUp) << "the late end never landed";
        std::this_thread::sleep_for(1ms);
    }
}

TEST_F(LibusbPiecesTest, AnUnplugEndsPendingPiecesAsGone) {
    const auto pieces = prepare(2);
    submit(*pieces);
    device->unplug();
    for (size_t i = 0; i < 2; ++i) {
        ASSERT_TRUE(ends(*pieces, i)) << i;
        EXPECT_EQ(pieces->piece(i).state, UsbBulkPieces::Piece::State::done) << i;
        EXPECT_EQ(pieces->piece(i).status, UsbStatus::gone) << i;
    }
    EXPECT_EQ(pieces->submit(0), UsbStatus::gone);
}

TEST_F(LibusbPiecesTest, EndsReadInTheBackendsStatuses) {
    struct Case {
        int urbStatus;
        UsbStatus status;
    };
    const Case cases[] = {
        {0, UsbStatus::ok},          {-EPIPE, UsbStatus::stall},     {-ESHUTDOWN, UsbStatus::gone},
        {-ENODEV, UsbStatus::gone},  {-EOVERFLOW, UsbStatus::error}, {-EPROTO, UsbStatus::error},
        {-EILSEQ, UsbStatus::error},
    };
    const auto pieces = prepare(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.urbStatus);
        submit(*pieces);
        ASSERT_TRUE(device->completeOldest(0x44, 10, c.urbStatus));
        ASSERT_TRUE(ends(*pieces, 0));
        EXPECT_EQ(pieces->piece(0).state, UsbBulkPieces::Piece::State::done);
        EXPECT_EQ(pieces->piece(0).status, c.status);
    }
}

}  // namespace libusb_pieces_test
