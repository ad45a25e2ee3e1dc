#pragma once

#include <cstddef>
#include <memory>
#include <span>

#include "usb/UsbTypes.h"

// Asynchronous reads from one bulk IN endpoint into consecutive parts ("pieces")
// of a buffer that the caller owns and keeps alive and unchanged while pieces are
// pending. For streams that must find reads waiting at all times: the caller
// submits every piece, then collects them one after the other.
//
// Piece i covers the buffer from i x pieceBytes on, pieceBytes long, except the
// last, which takes what is left. A piece is idle until submitted and pending
// until it ends: done (with its status and the bytes that arrived; a short piece
// ends early, as a short packet does) or cancelled (with the bytes that arrived
// before). Pending pieces are filled in the order they were submitted and wait
// without a time limit. Their ends are only taken in by handleEvents, which is
// where the caller waits. An ended piece may be submitted again.
//
// One thread at a time uses a set. Destroying it cancels what is pending and waits
// for that, so the buffer is free afterwards; destroy it before the device handle.
// Pieces the system never gives back, even after their cancel, are given up: they
// may still write into the buffer at any later time, so the set keeps the keeper
// it was given with the buffer (prepareBulkPieces, retarget) for as long as they
// exist. A buffer without a keeper must then outlive the process's use of USB.
class UsbBulkPieces {
  public:
    struct Piece {
        enum class State { idle, pending, done, cancelled };
        State state = State::idle;
        // Ended pieces: the outcome (ok for a piece that was cancelled) and the
        // bytes that arrived.
        UsbStatus status = UsbStatus::ok;
        size_t length = 0;

        bool ended() const { return state == State::done || state == State::cancelled; }
    };

    struct Prepared {
        UsbStatus status = UsbStatus::error;
        std::unique_ptr<UsbBulkPieces> pieces;
    };

    virtual ~UsbBulkPieces() = default;

    virtual size_t count() const = 0;
    virtual Piece piece(size_t index) const = 0;

    // Starts reading the piece. Error for a pending piece or an index out of range;
    // gone once the device is unplugged.
    virtual UsbStatus submit(size_t index) = 0;
    // Moves every piece to the same place in another buffer of the same size, with
    // the same terms as the first (its `keeper` owns it, as with the first); the
    // next submits read into it. Error while a piece is pending or for a buffer of
    // another size.
    virtual UsbStatus retarget(std::span<uint8_t> buffer,
                               std::shared_ptr<const void> keeper = {}) = 0;
    // Asks a pending piece to stop; it ends, cancelled, in a later handleEvents.
    // Error when the piece is not pending.
    virtual UsbStatus cancel(size_t index) = 0;

    // Takes in the pieces that have ended: waits until at least one piece ends or
    // `timeoutMs` has passed (0: looks without waiting). Ok when a piece ended
    // during the call, time-out otherwise.
    virtual UsbStatus handleEvents(unsigned timeoutMs) = 0;
};
