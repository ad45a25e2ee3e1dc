#include "tests/usbfake/FakeUsbDevice.h"

#include <algorithm>

using Kind = FakeUsbEvent::Kind;

class FakeUsbDevice::Handle final : public UsbDeviceHandle {
  public:
    explicit Handle(std::shared_ptr<FakeUsbDevice> device) : device_(std::move(device)) {}
    ~Handle() override { device_->closeHandle(this); }

    UsbStatus setConfiguration(uint8_t configurationValue) override {
        return device_->step(this, FakeUsbStep::setConfiguration,
                             FakeUsbEvent(Kind::setConfiguration, configurationValue));
    }

    UsbStatus claimInterface(uint8_t interfaceNumber) override {
        return device_->step(this, FakeUsbStep::claimInterface,
                             FakeUsbEvent(Kind::claimInterface, interfaceNumber));
    }

    UsbStatus releaseInterface(uint8_t interfaceNumber) override {
        return device_->release(this, interfaceNumber);
    }

    UsbStatus setAltSetting(uint8_t interfaceNumber, uint8_t alternateSetting) override {
        return device_->step(this, FakeUsbStep::setAltSetting,
                             FakeUsbEvent(Kind::setAltSetting, interfaceNumber, alternateSetting));
    }

    UsbTransfer controlRead(const UsbControlSetup& setup, std::span<uint8_t> data,
                            unsigned timeoutMs) override {
        if (!setup.isIn()) {
            return {UsbStatus::error, 0};
        }
        return device_->transfer(Kind::controlRead, {0, setup, {}, data, timeoutMs});
    }

    UsbTransfer controlWrite(const UsbControlSetup& setup, std::span<const uint8_t> data,
                             unsigned timeoutMs) override {
        if (setup.isIn()) {
            return {UsbStatus::error, 0};
        }
        return device_->transfer(Kind::controlWrite, {0, setup, data, {}, timeoutMs});
    }

    UsbTransfer bulkRead(uint8_t endpoint, std::span<uint8_t> data, unsigned timeoutMs) override {
        return device_->transfer(Kind::bulkRead, {endpoint, std::nullopt, {}, data, timeoutMs});
    }

    UsbTransfer bulkWrite(uint8_t endpoint, std::span<const uint8_t> data,
                          unsigned timeoutMs) override {
        return device_->transfer(Kind::bulkWrite, {endpoint, std::nullopt, data, {}, timeoutMs});
    }

    UsbStatus clearHalt(uint8_t endpoint) override {
        FakeUsbEvent event(Kind::clearHalt);
        event.endpoint = endpoint;
        return device_->step(this, FakeUsbStep::clearHalt, event);
    }

  private:
    const std::shared_ptr<FakeUsbDevice> device_;
};

FakeUsbDevice::FakeUsbDevice(uint16_t vendorId, uint16_t productId, UsbConfigDescriptor config)
    : vendorId_(vendorId), productId_(productId), config_(std::move(config)) {
    location_.bus = 1;
    location_.ports = {1};
}

FakeUsbDevice::~FakeUsbDevice() = default;

UsbConfigDescriptor FakeUsbDevice::bulkInterface(
    const std::vector<std::vector<uint8_t>>& endpointsPerAltSetting) {
    UsbConfigDescriptor config;
    UsbInterfaceDescriptor& interface = config.interfaces.emplace_back();
    uint8_t alternate = 0;
    for (const auto& endpoints : endpointsPerAltSetting) {
        UsbAltSettingDescriptor& setting = interface.altSettings.emplace_back();
        setting.interfaceNumber = 0;
        setting.alternateSetting = alternate++;
        setting.interfaceClass = 0xFF;
        for (const uint8_t address : endpoints) {
            setting.endpoints.push_back({address, 0x02, 512, 0});
        }
    }
    return config;
}

void FakeUsbDevice::setName(std::string name) {
    std::lock_guard lock(mutex_);
    name_ = std::move(name);
}

void FakeUsbDevice::setLocation(UsbLocation location) {
    std::lock_guard lock(mutex_);
    location_ = std::move(location);
}

void FakeUsbDevice::queueIn(uint8_t endpoint, std::vector<uint8_t> data) {
    std::lock_guard lock(mutex_);
    script_[endpoint].push_back({std::move(data), std::nullopt});
    changed_.notify_all();
}

void FakeUsbDevice::queueFault(uint8_t endpoint, FakeUsbFault fault) {
    std::lock_guard lock(mutex_);
    script_[endpoint].push_back({{}, fault});
    changed_.notify_all();
}

void FakeUsbDevice::setHandler(uint8_t endpoint, FakeUsbHandler handler) {
    std::lock_guard lock(mutex_);
    handlers_[endpoint] = std::move(handler);
    changed_.notify_all();
}

void FakeUsbDevice::setBlockWhenEmpty(uint8_t endpoint, bool block) {
    std::lock_guard lock(mutex_);
    if (block) {
        blocking_.insert(endpoint);
    } else {
        blocking_.erase(endpoint);
    }
    changed_.notify_all();
}

void FakeUsbDevice::failNext(FakeUsbStep step, UsbStatus status) {
    std::lock_guard lock(mutex_);
    failures_[step] = status;
}

void FakeUsbDevice::setKeepTransferData(bool keep) {
    std::lock_guard lock(mutex_);
    keepTransferData_ = keep;
}

void FakeUsbDevice::unplug() {
    std::function<void()> hook;
    {
        std::lock_guard lock(mutex_);
        if (unplugged_) {
            return;
        }
        unplugged_ = true;
        hook = unplugHook_;
        changed_.notify_all();
    }
    if (hook) {
        hook();
    }
}

bool FakeUsbDevice::unplugged() const {
    std::lock_guard lock(mutex_);
    return unplugged_;
}

bool FakeUsbDevice::waitForWaitingReads(int count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return waitingReads_ >= count; });
}

std::vector<FakeUsbEvent> FakeUsbDevice::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

std::vector<FakeUsbEvent> FakeUsbDevice::events(FakeUsbEvent::Kind kind) const {
    std::vector<FakeUsbEvent> matching;
    for (FakeUsbEvent& event : events()) {
        if (event.kind == kind) {
            matching.push_back(std::move(event));
        }
    }
    return matching;
}

void FakeUsbDevice::clearEvents() {
    std::lock_guard lock(mutex_);
    events_.clear();
}

int FakeUsbDevice::openHandles() const {
    std::lock_guard lock(mutex_);
    return openHandles_;
}

bool FakeUsbDevice::claimed(uint8_t interfaceNumber) const {
    std::lock_guard lock(mutex_);
    return claimed_.count(interfaceNumber) != 0;
}

uint8_t FakeUsbDevice::altSetting(uint8_t interfaceNumber) const {
    std::lock_guard lock(mutex_);
    const auto found = altSettings_.find(interfaceNumber);
    return found == altSettings_.end() ? 0 : found->second;
}

UsbLocation FakeUsbDevice::location() const {
    std::lock_guard lock(mutex_);
    return location_;
}

std::string FakeUsbDevice::name() const {
    std::lock_guard lock(mutex_);
    return name_;
}

std::optional<UsbConfigDescriptor> FakeUsbDevice::configDescriptor(uint8_t index) const {
    if (index != 0) {
        return std::nullopt;
    }
    return config_;
}

UsbDevice::Opened FakeUsbDevice::open() {
    std::lock_guard lock(mutex_);
    FakeUsbEvent event(Kind::open);
    event.status = unplugged_ ? UsbStatus::gone : UsbStatus::ok;
    if (const auto failure = failures_.find(FakeUsbStep::open);
        event.status == UsbStatus::ok && failure != failures_.end()) {
        event.status = failure->second;
        failures_.erase(failure);
    }
    record(event);
    if (event.status != UsbStatus::ok) {
        return {event.status, nullptr};
    }
    ++openHandles_;
    return {UsbStatus::ok, std::make_unique<Handle>(shared_from_this())};
}

void FakeUsbDevice::setUnplugHook(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    unplugHook_ = std::move(hook);
}

UsbStatus FakeUsbDevice::checkStep(FakeUsbStep step, const FakeUsbEvent& event) const {
    const auto interface = std::find_if(
        config_.interfaces.begin(), config_.interfaces.end(), [&](const auto& candidate) {
            return !candidate.altSettings.empty() &&
                   candidate.altSettings[0].interfaceNumber == event.value;
        });
    switch (step) {
        case FakeUsbStep::setConfiguration:
            return event.value == config_.configurationValue ? UsbStatus::ok : UsbStatus::error;
        case FakeUsbStep::claimInterface:
            return interface != config_.interfaces.end() ? UsbStatus::ok : UsbStatus::error;
        case FakeUsbStep::setAltSetting:
            return claimed_.count(event.value) && interface->altSetting(event.alternate)
                       ? UsbStatus::ok
                       : UsbStatus::error;
        case FakeUsbStep::clearHalt:
            return checkEndpoint(event.endpoint, (event.endpoint & 0x80) != 0);
        case FakeUsbStep::open:
            break;
    }
    return UsbStatus::ok;
}

UsbStatus FakeUsbDevice::step(const Handle* handle, FakeUsbStep step, FakeUsbEvent event) {
    std::lock_guard lock(mutex_);
    event.status = unplugged_ ? UsbStatus::gone : checkStep(step, event);
    if (const auto failure = failures_.find(step);
        event.status == UsbStatus::ok && failure != failures_.end()) {
        event.status = failure->second;
        failures_.erase(failure);
    }
    if (event.status == UsbStatus::ok) {
        if (step == FakeUsbStep::claimInterface) {
            claimed_[event.value] = handle;
        } else if (step == FakeUsbStep::setAltSetting) {
            altSettings_[event.value] = event.alternate;
        } else if (step == FakeUsbStep::setConfiguration) {
            altSettings_.clear();
        }
    }
    record(event);
    return event.status;
}

UsbStatus FakeUsbDevice::release(const Handle* handle, uint8_t interfaceNumber) {
    std::lock_guard lock(mutex_);
    FakeUsbEvent event(Kind::releaseInterface, interfaceNumber);
    const auto found = claimed_.find(interfaceNumber);
    if (found == claimed_.end() || found->second != handle) {
        event.status = UsbStatus::error;
    } else {
        claimed_.erase(found);
        altSettings_.erase(interfaceNumber);
        event.status = unplugged_ ? UsbStatus::gone : UsbStatus::ok;
    }
    record(event);
    return event.status;
}

void FakeUsbDevice::closeHandle(const Handle* handle) {
    std::lock_guard lock(mutex_);
    for (auto claim = claimed_.begin(); claim != claimed_.end();) {
        if (claim->second == handle) {
            record(FakeUsbEvent(Kind::releaseInterface, claim->first));
            altSettings_.erase(claim->first);
            claim = claimed_.erase(claim);
        } else {
            ++claim;
        }
    }
    --openHandles_;
    record(FakeUsbEvent(Kind::close));
}

UsbStatus FakeUsbDevice::checkEndpoint(uint8_t endpoint, bool in) const {
    if (((endpoint & 0x80) != 0) != in) {
        return UsbStatus::error;
    }
    for (const UsbInterfaceDescriptor& interface : config_.interfaces) {
        if (interface.altSettings.empty() ||
            claimed_.count(interface.altSettings[0].interfaceNumber) == 0) {
            continue;
        }
        const auto alt = altSettings_.find(interface.altSettings[0].interfaceNumber);
        const UsbAltSettingDescriptor* setting =
            interface.altSetting(alt == altSettings_.end() ? 0 : alt->second);
        if (setting && std::any_of(setting->endpoints.begin(), setting->endpoints.end(),
                                   [&](const auto& e) { return e.address == endpoint; })) {
            return UsbStatus::ok;
        }
    }
    return UsbStatus::error;
}

void FakeUsbDevice::record(FakeUsbEvent event) {
    events_.push_back(std::move(event));
}

UsbTransfer FakeUsbDevice::transfer(FakeUsbEvent::Kind kind, FakeUsbRequest request) {
    const bool in = kind == Kind::controlRead || kind == Kind::bulkRead;
    FakeUsbEvent event(kind);
    event.endpoint = request.endpoint;
    event.setup = request.setup.value_or(UsbControlSetup{});
    event.requested = in ? request.in.size() : request.out.size();
    std::unique_lock lock(mutex_);
    const auto finish = [&](UsbTransfer result) {
        result.length = std::min(result.length, in ? request.in.size() : request.out.size());
        event.status = result.status;
        if (keepTransferData_ && in) {
            event.data.assign(request.in.begin(), request.in.begin() + result.length);
        } else if (keepTransferData_) {
            event.data.assign(request.out.begin(), request.out.begin() + result.length);
        }
        record(std::move(event));
        return result;
    };
    if (!unplugged_ && request.endpoint != 0) {
        if (const UsbStatus status = checkEndpoint(request.endpoint, in); status != UsbStatus::ok) {
            return finish({status, 0});
        }
    }
    for (;;) {
        if (unplugged_) {
            return finish({UsbStatus::gone, 0});
        }
        auto& script = script_[request.endpoint];
        if (!script.empty() && script.front().fault) {
            const FakeUsbFault fault = *script.front().fault;
            script.pop_front();
            switch (fault.kind) {
                case FakeUsbFault::Kind::stall:
                    return finish({UsbStatus::stall, 0});
                case FakeUsbFault::Kind::timeout:
                    return finish({UsbStatus::timeout, 0});
                case FakeUsbFault::Kind::zeroLength:
                    return finish({UsbStatus::ok, 0});
                case FakeUsbFault::Kind::error:
                    return finish({UsbStatus::error, 0});
                case FakeUsbFault::Kind::unplug:
                    lock.unlock();
                    unplug();
                    lock.lock();
                    return finish({UsbStatus::gone, 0});
                case FakeUsbFault::Kind::shortTransfer:
                    request.in = request.in.first(std::min(request.in.size(), fault.length));
                    request.out = request.out.first(std::min(request.out.size(), fault.length));
                    continue;
            }
        }
        if (const auto handler = handlers_.find(request.endpoint); handler != handlers_.end()) {
            const FakeUsbHandler answer = handler->second;
            lock.unlock();
            const UsbTransfer result = answer(request);
            lock.lock();
            return finish(result);
        }
        if (!in) {
            return finish({UsbStatus::ok, request.out.size()});
        }
        if (!script.empty()) {
            std::vector<uint8_t>& block = script.front().data;
            const size_t length = std::min(request.in.size(), block.size());
            std::copy_n(block.begin(), length, request.in.begin());
            block.erase(block.begin(), block.begin() + length);
            if (block.empty()) {
                script.pop_front();
            }
            return finish({UsbStatus::ok, length});
        }
        if (request.endpoint == 0) {
            return finish({UsbStatus::stall, 0});
        }
        if (blocking_.count(request.endpoint) == 0) {
            return finish({UsbStatus::timeout, 0});
        }
        ++waitingReads_;
        changed_.notify_all();
        changed_.wait(lock);
        --waitingReads_;
    }
}
