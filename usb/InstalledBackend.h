#pragma once

#include <memory>
#include <mutex>

// The one backend of a kind that the program uses, installed by the application's
// composition root or by a test.
template <class Backend>
class InstalledBackend {
  public:
    // Installs the backend and returns the previous one.
    static std::shared_ptr<Backend> exchange(std::shared_ptr<Backend> backend) {
        std::lock_guard lock(mutex_);
        std::shared_ptr<Backend> previous = std::move(backend_);
        backend_ = std::move(backend);
        return previous;
    }

    static std::shared_ptr<Backend> get() {
        std::lock_guard lock(mutex_);
        return backend_;
    }

  private:
    static inline std::mutex mutex_;
    static inline std::shared_ptr<Backend> backend_;
};
