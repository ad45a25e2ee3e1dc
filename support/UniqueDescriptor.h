#pragma once

#include <utility>

// Owns one POSIX descriptor and closes it when it goes. -1 means none.
class UniqueDescriptor {
  public:
    UniqueDescriptor() = default;
    explicit UniqueDescriptor(int descriptor) : descriptor_(descriptor) {}
    ~UniqueDescriptor() { reset(); }

    UniqueDescriptor(UniqueDescriptor&& other) noexcept : descriptor_(other.release()) {}
    UniqueDescriptor& operator=(UniqueDescriptor&& other) noexcept {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }
    UniqueDescriptor(const UniqueDescriptor&) = delete;
    UniqueDescriptor& operator=(const UniqueDescriptor&) = delete;

    int get() const { return descriptor_; }
    explicit operator bool() const { return descriptor_ >= 0; }

    // Gives up ownership without closing.
    int release() { return std::exchange(descriptor_, -1); }

    // Closes the owned descriptor (if any) and takes the new one.
    void reset(int descriptor = -1);

  private:
    int descriptor_ = -1;
};
