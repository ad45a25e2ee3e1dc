#pragma once

#include <memory>
#include <string>

// Base of every camera, mount and guide port. Devices are always owned through
// std::shared_ptr (drivers create them with std::make_shared), so that a device
// can pass itself to its delegate and receivers can keep it while they work.
class PXDevice : public std::enable_shared_from_this<PXDevice> {
  public:
    PXDevice() = default;
    virtual ~PXDevice() = default;
    PXDevice(const PXDevice&) = delete;
    PXDevice& operator=(const PXDevice&) = delete;

    // The display name. Abstract.
    virtual std::string name() const;
    // A stable identity without decoration; the display name unless overridden.
    virtual std::string baseName() const;
    // True for devices reached over INDI.
    virtual bool isINDI() const;

  protected:
    template <class Self>
    std::shared_ptr<Self> selfAs() {
        return std::dynamic_pointer_cast<Self>(shared_from_this());
    }
};
