#pragma once

#include <QPointer>
#include <memory>

// The check of a controller's outlets. A controller keeps weak references to its
// window controls and peers; one that it needs and finds missing is a programming
// error, which stops the program with a line naming the controller and the outlet.
class VPOutlets {
  public:
    explicit constexpr VPOutlets(const char* controller) : controller_(controller) {}

    [[noreturn]] void missing(const char* name) const;

    template <class T>
    T& required(const QPointer<T>& outlet, const char* name) const {
        if (!outlet) {
            missing(name);
        }
        return *outlet;
    }

    template <class T>
    std::shared_ptr<T> required(const std::weak_ptr<T>& peer, const char* name) const {
        auto locked = peer.lock();
        if (!locked) {
            missing(name);
        }
        return locked;
    }

  private:
    const char* controller_;
};
