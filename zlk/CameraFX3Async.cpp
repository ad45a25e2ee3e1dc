/*
 * Reads one frame from a bulk endpoint as a set of equal pieces, keeping only a bounded number of
 * bytes in flight at a time. initAsyncXfer prepares the pieces over a caller buffer and must come
 * first. startAsyncXfer then submits them window by window, waits for each in order, adds up the
 * bytes that arrived, and cancels the rest on the first failure. releaseAsyncXfer cancels and
 * destroys the set. All of them share xfers, submitted_ (how many pieces, counted from piece 0,
 * were submitted for the current frame), submitStatus_ and xferBuffer_.
 */
#include <algorithm>

#include "zlk/CameraFX3.h"
#include "zlk/DebugPrint.h"
#include "zlk/Helpers.h"

namespace {

using Piece = UsbBulkPieces::Piece;

// How long cancelled pieces are given to end, and the slices they are waited for in.
constexpr uint64_t kCancelWaitMs = 500;
constexpr unsigned kCancelSliceMs = 100;

}  // namespace

// The piece count must be the rounded-up quotient; for example, 10000 bytes in pieces of 4096
// needs a count of exactly 3. The sum is done in 64 bits so totalBytes + chunkBytes - 1 cannot
// overflow int32.
bool CCameraFX3::initAsyncXfer(int32_t totalBytes, int32_t count, int32_t chunkBytes,
                               uint8_t endpoint, uint8_t* buffer,
                               std::shared_ptr<const void> keeper) {
    // An earlier set is cancelled and dropped before the layout is checked, so a call that fails
    // leaves no pieces behind.
    if (xfers) {
        CancelInFlight();
        xfers.reset();
        xferCount = 0;
    }
    const bool layoutOk = buffer && totalBytes > 0 && chunkBytes > 0 &&
                          count == (static_cast<int64_t>(totalBytes) + chunkBytes - 1) / chunkBytes;
    if (!layoutOk) {
        DebugPrintf("initAsyncXfer", "%d bytes do not split into %d pieces of %d\n", totalBytes,
                    count, chunkBytes);
        return false;
    }
    if (!connected || !handle) {
        return false;
    }
    UsbBulkPieces::Prepared prepared =
        handle->prepareBulkPieces(endpoint, {buffer, static_cast<size_t>(totalBytes)},
                                  static_cast<size_t>(chunkBytes), std::move(keeper));
    if (!prepared.pieces) {
        DebugPrintf("initAsyncXfer", "cannot prepare transfers: %s\n",
                    std::string(usbStatusText(prepared.status)).c_str());
        return false;
    }
    xfers = std::move(prepared.pieces);
    xferCount = count;
    chunkBytes_ = static_cast<size_t>(chunkBytes);
    totalBytes_ = static_cast<size_t>(totalBytes);
    xferBuffer_ = buffer;
    // Zero means no piece of this set counts as submitted, so AnyInFlight and CancelInFlight look
    // at nothing until a frame starts.
    submitted_ = 0;
    return true;
}

// Only the last piece can be short; with 10000 bytes in pieces of 4096, index 2 gives min(4096,
// 10000 - 8192) = 1808. The index must be below the piece count.
size_t CCameraFX3::PieceBytes(size_t index) const {
    const size_t offset = index * chunkBytes_;
    return std::min(chunkBytes_, totalBytes_ - offset);
}

// Only pieces below submitted_ are looked at, because later ones were not submitted for this
// frame.
bool CCameraFX3::AnyInFlight() const {
    for (size_t i = 0; i < submitted_; ++i) {
        if (xfers->piece(i).state == Piece::State::pending) {
            return true;
        }
    }
    return false;
}

// Pieces from first up to submitted_ are counted as still in flight; earlier ones are taken to
// have ended. Pieces are then added until the next one would push the window past
// kAsyncWindowBytes. When the window is empty, one piece always goes, even if it alone is larger.
// Once a submit fails, submitStatus_ stops every later call.
void CCameraFX3::SubmitWindow(size_t first) {
    size_t windowBytes = 0;
    for (size_t i = first; i < submitted_; ++i) {
        windowBytes += PieceBytes(i);
    }
    while (submitStatus_ == UsbStatus::ok && submitted_ < xfers->count()) {
        const size_t bytes = PieceBytes(submitted_);
        if (windowBytes != 0 && windowBytes + bytes > kAsyncWindowBytes) {
            return;
        }
        const UsbStatus status = xfers->submit(submitted_);
        if (status != UsbStatus::ok) {
            // Once per frame: the pieces after it are not submitted either.
            DebugPrintf("startAsyncXfer", "submit Xfer %d error: %d\n",
                        static_cast<int>(submitted_), static_cast<int>(status));
            submitStatus_ = status;
            return;
        }
        windowBytes += bytes;
        ++submitted_;
    }
}

// A null buffer, or the one already in use, keeps the current target. Otherwise the whole set is
// moved to a new buffer of totalBytes_, which must be at least that long.
bool CCameraFX3::PointPiecesAt(uint8_t* buffer, std::shared_ptr<const void> keeper) {
    if (!buffer || buffer == xferBuffer_) {
        return true;
    }
    const UsbStatus status = xfers->retarget({buffer, totalBytes_}, std::move(keeper));
    if (status != UsbStatus::ok) {
        DebugPrintf("startAsyncXfer", "cannot move transfers to another buffer: %s\n",
                    std::string(usbStatusText(status)).c_str());
        return false;
    }
    xferBuffer_ = buffer;
    return true;
}

// Each pending piece is cancelled, then events are handled in 100 ms slices for about 500 ms. The
// result is true only when no submitted piece is still pending.
bool CCameraFX3::CancelInFlight() {
    for (size_t i = 0; i < submitted_; ++i) {
        if (xfers->piece(i).state == Piece::State::pending) {
            xfers->cancel(i);
        }
    }
    const uint64_t start = GetTimeMs();
    while (AnyInFlight() && GetTimeMs() - start < kCancelWaitMs) {
        xfers->handleEvents(kCancelSliceMs);
    }
    return !AnyInFlight();
}

// Always returns true; the outcome goes to NoteTransfer and *status. Each piece may take up to
// waitMs. The first piece is waited for in a single slice, and later pieces in sliceMs slices.
// When running turns false, waiting stops without marking a timeout.
bool CCameraFX3::startAsyncXfer(uint32_t waitMs, uint32_t sliceMs, uint32_t* gotBytes,
                                const std::atomic<bool>* running, uint8_t* buffer,
                                UsbStatus* status, std::shared_ptr<const void> keeper) {
    uint64_t sum = 0;
    // Without pieces, or with pieces of an earlier frame that would not stop (they
    // would be submitted twice, or read into the wrong buffer), nothing can be
    // read: a failure, not a frame that is merely empty.
    UsbStatus failure = UsbStatus::error;
    // Leftover pieces of an earlier frame are cancelled before the set is retargeted; the
    // short-circuit keeps that order.
    if (xfers && (!AnyInFlight() || CancelInFlight()) && PointPiecesAt(buffer, std::move(keeper))) {
        failure = UsbStatus::ok;
        UsbBulkPieces& pieces = *xfers;
        submitted_ = 0;
        submitStatus_ = UsbStatus::ok;
        SubmitWindow(0);
        bool keepWaiting = true;
        // submitted_ grows inside the loop as SubmitWindow adds pieces, so the bound moves.
        for (size_t i = 0; i < submitted_; ++i) {
            if (keepWaiting) {
                const uint64_t t0 = GetTimeMs();
                const uint64_t slice = i == 0 ? waitMs : sliceMs;
                while ((!running || running->load()) && !pieces.piece(i).ended()) {
                    const uint64_t waited = GetTimeMs() - t0;
                    if (waited >= waitMs) {
                        break;
                    }
                    pieces.handleEvents(static_cast<unsigned>(std::min(slice, waitMs - waited)));
                }
            }
            const Piece piece = pieces.piece(i);
            if (piece.state == Piece::State::done && piece.status == UsbStatus::ok) {
                sum += piece.length;
            } else if (keepWaiting) {
                if (piece.state == Piece::State::done) {
                    failure = piece.status;
                } else if (!running || running->load()) {
                    failure = UsbStatus::timeout;
                }
                // Nothing after it is waited for: stop what is in flight at once.
                keepWaiting = false;
                CancelInFlight();
            }
            if (keepWaiting) {
                // Piece i has ended, so its bytes leave the window and the next pieces can be
                // submitted.
                SubmitWindow(i + 1);
            }
        }
        if (AnyInFlight()) {
            CancelInFlight();
        }
        // If every waited piece succeeded, a submit failure partway through still becomes the
        // frame's result.
        if (keepWaiting) {
            failure = submitStatus_;
        }
    }
    NoteTransfer(failure);
    if (status) {
        *status = failure;
    }
    if (gotBytes) {
        *gotBytes = static_cast<uint32_t>(std::min<uint64_t>(sum, UINT32_MAX));
    }
    return true;
}

void CCameraFX3::releaseAsyncXfer() {
    if (!xfers) {
        return;
    }
    CancelInFlight();
    // Destroying the set waits for anything still in flight.
    xfers.reset();
    xferCount = 0;
    xferBuffer_ = nullptr;
    submitted_ = 0;
    DebugPrintf("releaseAsyncXfer", "free transfer!\n");
}
