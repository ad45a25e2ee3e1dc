#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "support/ClockCondition.h"

// Hands finished frames from a camera's capture thread to the reader of images.
// It holds at most two ready frames, each in a slot of `slotSize` bytes. The
// capture thread never copies a frame itself: it offers the frame with InsertBuff
// and goes on reading, while the queue's own insertion thread moves the frame
// into the queue. A reader waits, within a time limit, for a ready frame and
// copies the oldest one out, or takes it by trading a buffer of its own for it.
// Frames are read in the order they were accepted; while both slots hold unread
// frames new ones are refused, so a slow reader gets the oldest frames.
//
// The queue also owns two transfer buffers for the capture thread to read frames
// into (XferBuff). A frame offered in one of them is not copied: the insertion
// thread trades that buffer for the free slot's, so the buffer becomes the slot
// and the slot's old buffer becomes a transfer buffer. A frame in any other
// buffer is copied into the free slot.
//
// Threads: InsertBuff, XferBuff and Reset on the capture thread; ReadBuff,
// SwapBuff and IsBuffHeadCorrect on the reader's; StartInstBufThr and StopInstBufThr on the
// owner's. InsertBuff never waits for a copy or a reader. Every wait runs on the
// current clock (support/Clock.h): the reader's time limits, and the insertion
// thread's wait for the next frame, which has none.
class CFrameQueue {
  public:
    // Copies a frame into a slot; memcpy unless a test slows it down.
    using FrameCopier = std::function<void(uint8_t* slot, const uint8_t* frame, size_t length)>;
    // Starts a thread running `body`; throws std::system_error when it cannot.
    using ThreadLauncher = std::function<std::thread(std::function<void()> body)>;

    explicit CFrameQueue(int64_t slotSize, FrameCopier copier = {});
    // Stops and joins the insertion thread.
    ~CFrameQueue();
    CFrameQueue(const CFrameQueue&) = delete;
    CFrameQueue& operator=(const CFrameQueue&) = delete;

    int64_t SlotSize() const { return slotSize_; }
    // Frames ready to be read now, 0..2.
    int32_t ReadyCount() const { return readyCount_; }

    // Empties the queue: waits for a copy under way to end, drops the frame
    // offered and not yet copied, and forgets the ready frames.
    void Reset();

    // Offers a frame. A frame in a buffer of the caller's must stay unchanged
    // until it has been copied; a buffer from XferBuff is the queue's again once
    // offered, whether or not the offer is taken: the caller asks XferBuff for the
    // buffer of the next frame. Refused (false: the frame is dropped) when the
    // frame is null, its length is negative or above the slot size, both slots
    // hold unread frames, or an earlier frame is still waiting to be taken in or
    // being copied.
    bool InsertBuff(const uint8_t* frame, int32_t length);

    // Waits for a ready frame (waitMs -1: without limit; otherwise at most waitMs
    // milliseconds in all), copies `length` bytes of it to `dst` and removes it.
    // False on time-out, for a null destination, or for a length above the slot
    // size.
    bool ReadBuff(uint8_t* dst, int32_t length, int32_t waitMs);

    // Waits for a ready frame like ReadBuff and removes it without a copy: the
    // frame's buffer and `buffer` change places, so `buffer` then holds the frame
    // in its first bytes (slotSize bytes in all) and the caller's old buffer, of
    // `bufferBytes` bytes, serves the queue from now on. False, with `buffer`
    // unchanged, on time-out, for a null buffer, or for one shorter than a slot.
    bool SwapBuff(std::unique_ptr<uint8_t[]>& buffer, size_t bufferBytes, int32_t waitMs);

    // Waits for a ready frame like ReadBuff, but only to the start of the second
    // that lies waitMs / 1000 + 1 seconds ahead, and tells whether its first
    // 32-bit word (little-endian) is `expected`. The frame stays in the queue.
    bool IsBuffHeadCorrect(uint32_t expected, int32_t waitMs);

    // A transfer buffer of slotSize bytes for the next frame: not a slot and not
    // the frame on offer, and it stays the caller's until it is offered. Another
    // call may give another buffer, so ask again for every frame. Every buffer
    // lives as long as the queue: stop transfers into it before the queue goes.
    uint8_t* XferBuff();

    // Starts the insertion thread unless it runs, through `launch` when given (a
    // camera's launcher); without it no frame is copied. A thread that cannot
    // start leaves the queue without one.
    void StartInstBufThr(const ThreadLauncher& launch = {});
    // Stops and joins the insertion thread; nothing when it does not run.
    void StopInstBufThr();

  private:
    void InsertBufThd();
    // Makes the pending frame ready; insertMutex_ held.
    void TakeIn(const uint8_t* frame, size_t length);
    bool WaitForFrame(std::unique_lock<std::mutex>& lock, Clock& clock, Clock::TimePoint deadline);

    const int64_t slotSize_;
    const FrameCopier copier_;
    // Four buffers; at any time two serve as slots and two as transfer buffers.
    // SwapBuff trades a ready slot's buffer for the reader's under queueMutex_.
    std::array<std::unique_ptr<uint8_t[]>, 4> buffers_;
    std::array<uint8_t*, 2> slots_{};

    // Guards the indices and which buffers are slots; held by a reader while it
    // copies out of a slot. The count is also read without it.
    std::mutex queueMutex_;
    ClockCondition frameReady_;
    int32_t readIndex_ = 0;
    int32_t writeIndex_ = 0;
    std::atomic<int32_t> readyCount_{0};

    // Guards the offered frame; held by the insertion thread while it copies.
    // Taken before queueMutex_ where both are held.
    std::mutex insertMutex_;
    ClockCondition framePending_;
    std::atomic<const uint8_t*> pendingFrame_{nullptr};
    int32_t pendingLength_ = 0;
    std::atomic<bool> copyBusy_{false};

    // Guards which buffers are transfer buffers. Taken after queueMutex_.
    mutable std::mutex xferMutex_;
    std::array<uint8_t*, 2> xferBuffers_{};

    std::atomic<bool> threadRunning_{false};
    std::thread insertThread_;
};
