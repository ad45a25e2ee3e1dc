#pragma once

#include <memory>
#include <string>

#include "DriverAPI/PXDelegates.h"

// Base of every driver. A driver is created with its delegate and holds it (an
// owning reference) for its whole life; it announces the devices it finds through
// it. A controller that owns its drivers releases them at shutdown, which breaks
// the cycle of the two references.
//
// Drivers are made with PXDriver::create, which constructs the driver and then
// calls start(): there it starts finding devices (a driver with one fixed device
// creates and announces it there), since a driver can pass itself to its delegate
// only once it is owned.
class PXDriver : public std::enable_shared_from_this<PXDriver> {
  public:
    template <class Driver, class... Args>
    static std::shared_ptr<Driver> create(std::shared_ptr<PXDriverDelegate> delegate,
                                          Args&&... args) {
        auto driver = std::make_shared<Driver>(std::move(delegate), std::forward<Args>(args)...);
        static_cast<PXDriver&>(*driver).start();
        return driver;
    }

    // Stops the program when the delegate is missing: every driver needs one.
    explicit PXDriver(std::shared_ptr<PXDriverDelegate> delegate);
    virtual ~PXDriver() = default;
    PXDriver(const PXDriver&) = delete;
    PXDriver& operator=(const PXDriver&) = delete;

    // The driver's display name. Abstract.
    virtual std::string name() const;

    const std::shared_ptr<PXDriverDelegate>& delegate() const { return delegate_; }

  protected:
    // Starts finding devices; called once by create.
    virtual void start() {}

    // Announcements to the delegate, passing this driver.
    void announceAdded(const std::shared_ptr<PXDevice>& device);
    void announceRemoved(const std::shared_ptr<PXDevice>& device);
    void announceMessage(const std::string& message);

  private:
    const std::shared_ptr<PXDriverDelegate> delegate_;
};

// Every camera driver derives from PXCameraDriver, every mount or guide-port
// driver from PXTelescopeDriver.
class PXCameraDriver : public PXDriver {
  public:
    using PXDriver::PXDriver;
};

class PXTelescopeDriver : public PXDriver {
  public:
    using PXDriver::PXDriver;
};
