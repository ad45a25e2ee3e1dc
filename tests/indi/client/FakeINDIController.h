#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "indi/client/INDIClient.h"
#include "indi/client/INDIClientController.h"
#include "indi/client/INDIClientDelegate.h"

// Stands in for the INDI controller: holds the delegates and the lock, keeps
// every broadcast text, and passes it on to the clients it was told about.
class FakeINDIController : public INDIClientController {
  public:
    std::recursive_mutex& lock() override { return lock_; }
    const std::vector<std::shared_ptr<INDIClientDelegate>>& delegates() const override {
        return delegates_;
    }
    void write(std::string_view text) override {
        std::lock_guard lock(lock_);
        broadcasts_.emplace_back(text);
        for (const auto& weak : clients_) {
            if (const auto client = weak.lock()) {
                client->write(text);
            }
        }
    }

    // Before the first connection, as the application does.
    void addDelegate(std::shared_ptr<INDIClientDelegate> delegate) {
        delegates_.push_back(std::move(delegate));
    }
    void addClient(const std::shared_ptr<INDIClient>& client) {
        std::lock_guard lock(lock_);
        clients_.push_back(client);
    }
    // The broadcasts so far, which are then forgotten.
    std::vector<std::string> takeBroadcasts() {
        std::lock_guard lock(lock_);
        return std::exchange(broadcasts_, {});
    }

  private:
    std::recursive_mutex lock_;
    std::vector<std::shared_ptr<INDIClientDelegate>> delegates_;
    std::vector<std::weak_ptr<INDIClient>> clients_;
    std::vector<std::string> broadcasts_;
};
