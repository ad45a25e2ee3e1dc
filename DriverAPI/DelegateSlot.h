#pragma once

#include <memory>
#include <mutex>

// A delegate reference that one thread sets and clears while others read it.
// Readers take a strong copy and call through it, so a delegate cleared meanwhile
// stays alive until the call returns.
template <class Delegate>
class DelegateSlot {
  public:
    std::shared_ptr<Delegate> get() const {
        std::lock_guard lock(mutex_);
        return delegate_;
    }
    void set(std::shared_ptr<Delegate> delegate) {
        std::lock_guard lock(mutex_);
        delegate_ = std::move(delegate);
    }
    // Clears the slot and returns what it held.
    std::shared_ptr<Delegate> take() {
        std::lock_guard lock(mutex_);
        return std::move(delegate_);
    }

  private:
    mutable std::mutex mutex_;
    std::shared_ptr<Delegate> delegate_;
};
