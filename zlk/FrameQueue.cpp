#include "zlk/FrameQueue.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <system_error>

#include "zlk/DebugPrint.h"

namespace {

std::unique_ptr<uint8_t[]> newBuffer(int64_t bytes) {
    return std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(bytes));
}

// When a wait of `waitMs` from now ends; -1 waits without end.
Clock::TimePoint waitDeadline(const Clock& clock, int32_t waitMs) {
    return waitMs == -1 ? Clock::TimePoint::max()
                        : dueTime(clock.now(), std::chrono::milliseconds(waitMs));
}

}  // namespace

CFrameQueue::CFrameQueue(int64_t slotSize, FrameCopier copier)
    : slotSize_(slotSize < 0 ? 0 : slotSize),
      copier_(copier ? std::move(copier)
                     : FrameCopier([](uint8_t* slot, const uint8_t* frame, size_t length) {
                           std::memcpy(slot, frame, length);
                       })),
      buffers_{newBuffer(slotSize_), newBuffer(slotSize_), newBuffer(slotSize_),
               newBuffer(slotSize_)},
      slots_{buffers_[0].get(), buffers_[1].get()},
      xferBuffers_{buffers_[2].get(), buffers_[3].get()} {}

CFrameQueue::~CFrameQueue() {
    StopInstBufThr();
}

void CFrameQueue::Reset() {
    std::lock_guard insert(insertMutex_);
    pendingFrame_ = nullptr;
    pendingLength_ = 0;
    std::lock_guard queue(queueMutex_);
    readyCount_ = 0;
    readIndex_ = 0;
    writeIndex_ = 0;
}

bool CFrameQueue::InsertBuff(const uint8_t* frame, int32_t length) {
    if (!frame || length < 0 || length > slotSize_) {
        return false;
    }
    // Looked at without the lock: the insertion thread holds it while it copies.
    // It lets go of the copy only once the frame is ready, so with nothing pending
    // the lock comes at once, and the second look sees how many frames are ready.
    if (readyCount_ >= 2 || copyBusy_ || pendingFrame_) {
        return false;
    }
    std::lock_guard lock(insertMutex_);
    if (readyCount_ >= 2 || pendingFrame_) {
        return false;
    }
    pendingFrame_ = frame;
    pendingLength_ = length;
    framePending_.notifyAll();
    return true;
}

bool CFrameQueue::WaitForFrame(std::unique_lock<std::mutex>& lock, Clock& clock,
                               Clock::TimePoint deadline) {
    return frameReady_.waitUntil(lock, clock, deadline, [&] { return readyCount_ > 0; });
}

bool CFrameQueue::ReadBuff(uint8_t* dst, int32_t length, int32_t waitMs) {
    if (!dst || length < 0 || length > slotSize_) {
        return false;
    }
    const std::shared_ptr<Clock> clock = currentClock();
    const Clock::TimePoint deadline = waitDeadline(*clock, waitMs);
    std::unique_lock lock(queueMutex_);
    if (!WaitForFrame(lock, *clock, deadline)) {
        return false;
    }
    std::memcpy(dst, slots_[readIndex_], static_cast<size_t>(length));
    readIndex_ ^= 1;
    --readyCount_;
    return true;
}

bool CFrameQueue::SwapBuff(std::unique_ptr<uint8_t[]>& buffer, size_t bufferBytes, int32_t waitMs) {
    if (!buffer || bufferBytes < static_cast<size_t>(slotSize_)) {
        return false;
    }
    const std::shared_ptr<Clock> clock = currentClock();
    const Clock::TimePoint deadline = waitDeadline(*clock, waitMs);
    std::unique_lock lock(queueMutex_);
    if (!WaitForFrame(lock, *clock, deadline)) {
        return false;
    }
    // A ready slot is neither the slot the insertion thread fills nor a transfer
    // buffer, so no other thread uses it.
    uint8_t* const ready = slots_[readIndex_];
    const auto owner = std::find_if(buffers_.begin(), buffers_.end(),
                                    [ready](const auto& owned) { return owned.get() == ready; });
    owner->swap(buffer);
    slots_[readIndex_] = owner->get();
    readIndex_ ^= 1;
    --readyCount_;
    return true;
}

bool CFrameQueue::IsBuffHeadCorrect(uint32_t expected, int32_t waitMs) {
    const std::shared_ptr<Clock> clock = currentClock();
    Clock::TimePoint deadline = Clock::TimePoint::max();
    if (waitMs != -1) {
        const auto wholeSecond =
            std::chrono::floor<std::chrono::seconds>(clock->now().time_since_epoch());
        deadline = Clock::TimePoint(wholeSecond + std::chrono::seconds(waitMs / 1000 + 1));
    }
    std::unique_lock lock(queueMutex_);
    if (!WaitForFrame(lock, *clock, deadline)) {
        DebugPrintf("IsBuffHeadCorrect", "[%s] Read time out wait %dms\n", "IsBuffHeadCorrect",
                    waitMs);
        return false;
    }
    if (slotSize_ < 4) {
        return false;
    }
    const uint8_t* head = slots_[readIndex_];
    const uint32_t word =
        head[0] | head[1] << 8 | head[2] << 16 | static_cast<uint32_t>(head[3]) << 24;
    return word == expected;
}

uint8_t* CFrameQueue::XferBuff() {
    std::lock_guard lock(xferMutex_);
    return pendingFrame_ == xferBuffers_[0] ? xferBuffers_[1] : xferBuffers_[0];
}

void CFrameQueue::StartInstBufThr(const ThreadLauncher& launch) {
    if (threadRunning_) {
        return;
    }
    threadRunning_ = true;
    try {
        std::function<void()> body = [this] { InsertBufThd(); };
        insertThread_ = launch ? launch(std::move(body)) : std::thread(std::move(body));
    } catch (const std::system_error&) {
        threadRunning_ = false;
    }
}

void CFrameQueue::StopInstBufThr() {
    if (!threadRunning_.exchange(false)) {
        return;
    }
    DebugPrintf("StopInstBufThr", ">> wait InsertBufThr exit\n");
    DebugPrintf("StopInstBufThr", "StopInstBufThr 0\n");
    {
        std::lock_guard lock(insertMutex_);
        framePending_.notifyAll();
    }
    DebugPrintf("StopInstBufThr", "StopInstBufThr 1\n");
    if (insertThread_.joinable()) {
        currentClock()->join(insertThread_);
    }
    DebugPrintf("StopInstBufThr", "<< wait InsertBufThr exit\n");
}

void CFrameQueue::InsertBufThd() {
    DebugPrintf("InsertBufThd", "InsertBufThr begin\n");
    std::unique_lock lock(insertMutex_);
    while (threadRunning_) {
        framePending_.waitUntil(lock, *currentClock(), Clock::TimePoint::max(),
                                [&] { return pendingFrame_ || !threadRunning_; });
        const uint8_t* frame = pendingFrame_;
        if (!frame || !threadRunning_) {
            continue;
        }
        copyBusy_ = true;
        TakeIn(frame, static_cast<size_t>(pendingLength_));
        copyBusy_ = false;
        frameReady_.notifyAll();
    }
    DebugPrintf("InsertBufThd", "thread InsertBufThd Exit\n");
}

void CFrameQueue::TakeIn(const uint8_t* frame, size_t length) {
    // InsertBuff refuses while both slots are full, so the slot written holds no
    // ready frame and no reader looks at it. A reader's SwapBuff replaces only the
    // ready slot's buffer, and only this thread changes the free slot and the
    // transfer buffers, so it reads them unlocked.
    uint8_t* const free = slots_[writeIndex_];
    const auto own = std::find(xferBuffers_.begin(), xferBuffers_.end(), frame);
    if (own == xferBuffers_.end()) {
        copier_(free, frame, length);
    }
    std::lock_guard queue(queueMutex_);
    {
        std::lock_guard buffers(xferMutex_);
        if (own != xferBuffers_.end()) {
            // The transfer buffer becomes the slot: nothing to copy.
            slots_[writeIndex_] = *own;
            *own = free;
        }
        pendingFrame_ = nullptr;
    }
    writeIndex_ ^= 1;
    ++readyCount_;
}
