#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/zlk/RegisteredModelFixture.h"

// What every registered model says to its camera, and in which order, as it
// opens, starts a capture run, resets a stalled stream and ends the run: the
// USB operations and control requests the fake camera saw, against the step
// lists each model's description gives. A command moved within a sequence, one
// added or one left out fails the model's row.
//
// The run is a snap at the model's shortest exposure whose first frame never
// comes, so the capture resets the stalled stream before it ends. What other
// threads send meanwhile (the cooler's drive value and fan bits) and register
// reads are left out of the comparison.

namespace {

// One step of a sequence: a USB operation or a control request.
struct Step {
    enum class Kind {
        open,
        close,
        configure,
        claim,
        reset,
        clearHalt,
        download,   // a run of controller RAM writes (0xA0)
        request,    // a control request (OUT unless `in`)
        anyWrites,  // expected only: any register writes, none included
    };
    Kind kind = Kind::request;
    uint8_t request = 0;
    bool in = false;
    std::optional<uint16_t> value;
    std::optional<uint16_t> index;
    uint8_t endpoint = 0;

    bool matches(const Step& seen) const {
        return kind == seen.kind && request == seen.request && in == seen.in &&
               endpoint == seen.endpoint && (!value || value == seen.value) &&
               (!index || index == seen.index);
    }
};

std::ostream& operator<<(std::ostream& out, const Step& step) {
    switch (step.kind) {
        case Step::Kind::open:
            return out << "open";
        case Step::Kind::close:
            return out << "close";
        case Step::Kind::configure:
            return out << "configuration";
        case Step::Kind::claim:
            return out << "claim";
        case Step::Kind::reset:
            return out << "reset";
        case Step::Kind::clearHalt:
            return out << "halt 0x" << std::hex << int{step.endpoint} << std::dec;
        case Step::Kind::download:
            return out << "download";
        case Step::Kind::anyWrites:
            return out << "(any writes)";
        case Step::Kind::request:
            break;
    }
    out << (step.in ? "in 0x" : "0x") << std::hex << int{step.request};
    if (step.value) {
        out << " 0x" << *step.value;
    }
    if (step.index) {
        out << "=0x" << *step.index;
    }
    return out << std::dec;
}

using Steps = std::vector<Step>;

Steps operator+(Steps a, const Steps& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The step list's short forms.
Step command(uint8_t request) {
    return {.request = request};
}
Step ask(uint8_t request) {
    return {.request = request, .in = true};
}
Step fpga(uint16_t reg, uint16_t value) {
    return {.request = 0xBD, .value = reg, .index = value};
}
// An 8-bit sensor register (0xB6).
Step sensor(uint16_t reg, uint16_t value) {
    return {.request = 0xB6, .value = reg, .index = value};
}
// A 16-bit sensor register (0xA6); no value: any.
Step sensor16(uint16_t reg, std::optional<uint16_t> value = std::nullopt) {
    return {.request = 0xA6, .value = reg, .index = value};
}
Step halt(uint8_t endpoint) {
    return {.kind = Step::Kind::clearHalt, .endpoint = endpoint};
}
const Step kReset{.kind = Step::Kind::reset};
const Step kAnyWrites{.kind = Step::Kind::anyWrites};
const Steps kOpenDevice{
    {.kind = Step::Kind::open}, {.kind = Step::Kind::configure}, {.kind = Step::Kind::claim}};
// The controller image downloaded, the device reset, closed and opened again.
const Steps kReopenOnImage =
    Steps{{.kind = Step::Kind::download}, kReset, {.kind = Step::Kind::close}} + kOpenDevice;

constexpr uint8_t kStart = 0xA9;
constexpr uint8_t kStop = 0xAA;
constexpr uint8_t kLongOff = 0xAF;

// Whether `seen` is `expected`, where an anyWrites step stands for any run of
// register writes.
bool sameSteps(const Steps& expected, size_t e, const Steps& seen, size_t s) {
    if (e == expected.size()) {
        return s == seen.size();
    }
    if (expected[e].kind == Step::Kind::anyWrites) {
        if (sameSteps(expected, e + 1, seen, s)) {
            return true;
        }
        const bool write =
            s < seen.size() && seen[s].kind == Step::Kind::request && !seen[s].in &&
            (seen[s].request == 0xA6 || seen[s].request == 0xB6 || seen[s].request == 0xBD);
        return write && sameSteps(expected, e, seen, s + 1);
    }
    return s < seen.size() && expected[e].matches(seen[s]) &&
           sameSteps(expected, e + 1, seen, s + 1);
}

std::string listed(const Steps& steps) {
    std::ostringstream out;
    for (const Step& step : steps) {
        out << "\n    " << step;
    }
    return out.str();
}

testing::AssertionResult sequenceIs(const Steps& seen, const Steps& expected) {
    if (sameSteps(expected, 0, seen, 0)) {
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure()
           << "expected:" << listed(expected) << "\nseen:" << listed(seen);
}

// The device's events as steps. Reads other than the open's questions (host
// speed, firmware version), the cooler's drive value (0xB2) and fan bits (FPGA
// register 25) are left out: other threads send them whenever they run.
Steps stepsOf(const std::vector<FakeUsbEvent>& events) {
    using Kind = FakeUsbEvent::Kind;
    Steps steps;
    for (const FakeUsbEvent& e : events) {
        switch (e.kind) {
            case Kind::open:
                steps.push_back({.kind = Step::Kind::open});
                break;
            case Kind::close:
                steps.push_back({.kind = Step::Kind::close});
                break;
            case Kind::setConfiguration:
                steps.push_back({.kind = Step::Kind::configure});
                break;
            case Kind::claimInterface:
                steps.push_back({.kind = Step::Kind::claim});
                break;
            case Kind::reset:
                steps.push_back(kReset);
                break;
            case Kind::clearHalt:
                steps.push_back(halt(e.endpoint));
                break;
            case Kind::controlRead:
                if (e.setup.request == 0xB4 || e.setup.request == 0xAD) {
                    steps.push_back(ask(e.setup.request));
                }
                break;
            case Kind::controlWrite: {
                const uint8_t request = e.setup.request;
                if (request == 0xB2 || (request == 0xBD && e.setup.value == 25)) {
                    break;
                }
                if (request == 0xA0) {
                    if (steps.empty() || steps.back().kind != Step::Kind::download) {
                        steps.push_back({.kind = Step::Kind::download});
                    }
                    break;
                }
                steps.push_back(
                    {.request = request, .value = e.setup.value, .index = e.setup.index});
                break;
            }
            default:
                break;
        }
    }
    return steps;
}

// One model's sequences.
struct ModelSequences {
    Steps open;
    Steps start;
    Steps stallReset;
    Steps exit;
    // Resets of the stall before the run ends: 2 where the reset does not start
    // the stream again, so the snap gives up.
    int stallResets = 1;
    // The image endpoint's packet size; 1024 makes a USB 2 camera that loads its
    // controller's program do so.
    uint16_t packetBytes = 512;
};

// The USB 3 cameras: open as the base opens, asking the host's speed and the
// firmware version; the run's start stops the stream with the controller's
// command first, the stall reset and the end with it last.
const Steps kUsb3Open = kOpenDevice + Steps{ask(0xB4), ask(0xAD)};

ModelSequences usb3(const Steps& stopWrites, const Steps& startWrites) {
    return {.open = kUsb3Open,
            .start = Steps{command(kStop)} + stopWrites + Steps{command(kStart)} + startWrites +
                     Steps{halt(0x81)},
            .stallReset =
                Steps{kReset} + stopWrites + Steps{command(kStop), command(kStart)} + startWrites,
            .exit = stopWrites + Steps{command(kStop), halt(0x81)}};
}

// The 3096 x 2080 sensor's cameras: FPGA 0 = 49 / 33, sensor 0x3000 = 7 to
// stop, 6 and 0 to start.
ModelSequences zir178() {
    return usb3({fpga(0, 49), sensor(0x3000, 7)},
                {sensor(0x3000, 6), sensor(0x3000, 0), fpga(0, 33)});
}

// The second register map (RUR185AD, RUV224EV, RUV226UV, ZOR290IR, VAV290MM,
// VEZ252AZ and their twins): FPGA 0 = 49, standby 0x3000 = 1; operating
// 0x3000 = 0, FPGA 0 = 33.
ModelSequences secondMap() {
    return usb3({fpga(0, 49), sensor(0x3000, 1)}, {sensor(0x3000, 0), fpga(0, 33)});
}

// The RID174 cameras, their controller timing the frame in the FPGA (firmware
// 0x12, as the fake reports).
ModelSequences rid174() {
    return usb3({fpga(0, 49), sensor(0x200, 1)}, {sensor(0x200, 0), fpga(0, 33)});
}

// The large cooled colour cameras send the controller's stop command first in
// every stop. `readout` is sensor 0x200's value at stream start (none: any of
// the readout modes').
ModelSequences ver071(std::optional<uint16_t> readout) {
    const Steps stop{command(kStop), fpga(0, 49), sensor(0x200, 1)};
    const Steps start{
        command(kStart), {.request = 0xB6, .value = 0x200, .index = readout}, fpga(0, 33)};
    return {.open = kUsb3Open,
            .start = stop + start + Steps{halt(0x81)},
            .stallReset = Steps{kReset} + stop + start,
            .exit = stop + Steps{halt(0x81)}};
}

// The VEZ136UZ: the sensor alone (0x3000, 0x3002, 0x3049).
ModelSequences vez136() {
    return usb3({sensor(0x3000, 1), sensor(0x3002, 1)},
                {sensor(0x3000, 0), sensor(0x3002, 0), sensor(0x3049, 0x0A)});
}

// The VUV299EZ: the sensor alone (0x3033, 0x3000, 0x35E5).
ModelSequences vuv299() {
    return usb3({sensor(0x3033, 0x30), sensor(0x3000, 1)},
                {sensor(0x3000, 2), sensor(0x35E5, 0x9A), sensor(0x3000, 0), sensor(0x3033, 0x20)});
}

// The DUZ120 sensor on the USB 3 controller: 0x301A, the long exposure ended
// before the start; a stall reset by the controller's commands alone.
ModelSequences duz120Usb3() {
    return {.open = kUsb3Open,
            .start = {command(kStop), sensor16(0x301A, 0x10D8), command(kLongOff), command(kStart),
                      sensor16(0x301A, 0x10DC), halt(0x81)},
            .stallReset = {kReset, command(kStop), command(kStart)},
            .exit = {sensor16(0x301A, 0x10D8), command(kStop), halt(0x81)}};
}

// The VUV031 sensor base: readout bit 0 of register 192 and FPGA 0 = 17 / 1;
// the stall reset stops as the start does, the end with the command last.
ModelSequences vuv031() {
    const Steps stopWrites{sensor16(192), fpga(0, 17)};
    const Steps start{command(kStart), sensor16(192), fpga(0, 1)};
    return {.open = kUsb3Open,
            .start = Steps{command(kStop)} + stopWrites + start + Steps{halt(0x81)},
            .stallReset = Steps{kReset, command(kStop)} + stopWrites + start,
            .exit = stopWrites + Steps{command(kStop), halt(0x81)}};
}

// The 4656 x 3520 sensor sleeps between streams: no stop before the start; the
// start powers it up and applies exposure, gain, offset and window again.
ModelSequences doz1600() {
    const Steps stopWrites{fpga(0, 0x31),        sensor16(95, 0x0007), sensor16(97, 0x0877),
                           sensor16(5, 0x0000),  sensor16(0, 0x0000),  sensor16(6, 0x73FF),
                           sensor16(17, 0x3C42), sensor16(28, 0x0001)};
    const Steps start{command(kStart),     sensor16(28, 0x0000), sensor16(0, 0x0053),
                      sensor16(5, 0x1000), sensor16(17, 0x3C43), sensor16(28, 0x0008),
                      sensor16(6, 0x7C00), sensor16(0, 0x0173),  kAnyWrites,
                      fpga(0, 33)};
    return {.open = kUsb3Open,
            .start = start + Steps{halt(0x81)},
            .stallReset = Steps{kReset} + stopWrites + Steps{command(kStop)} + start,
            .exit = stopWrites + Steps{command(kStop), halt(0x81)}};
}

// The DUZ120 sensor on the USB 2 controller: its program downloaded at every
// open; 0x301A around the stream; the line lengthened at the fourth empty read,
// the device reset at the 52nd.
ModelSequences duz120Usb2() {
    return {
        .open = kOpenDevice + Steps{ask(0xAD)} + kReopenOnImage,
        .start = {command(kStop), sensor16(0x301A, 0x10D8), command(kLongOff), command(kStart),
                  sensor16(0x301A, 0x10DC), halt(0x82)},
        .stallReset = {sensor16(0x300C), halt(0x82), kReset, command(kLongOff), command(kStart)},
        .exit = {sensor16(0x301A, 0x10D8), command(kStop)}};
}

// The DOD130UZ: its program only on 1024-byte packets; the read mode written
// before the start; a reset at the 32nd failed read that leaves the stream
// stopped.
ModelSequences dod130() {
    return {.open = kOpenDevice + Steps{ask(0xAD)} + kReopenOnImage,
            .start = {command(kLongOff), sensor16(0x1E, 0x8000), command(kStart), halt(0x82)},
            .stallReset = {kReset, command(kLongOff), sensor16(0x0B, 1), sensor16(0x1E, 0x8000)},
            .exit = {command(kStop)},
            .stallResets = 2,
            .packetBytes = 1024};
}

// The ZLK035 cameras: no program and no question at the open; the recovery at
// the 22nd failed read restarts the sensor, not the stream.
ModelSequences zlk035() {
    return {.open = kOpenDevice,
            .start = {command(kLongOff), command(kStart), halt(0x82)},
            .stallReset = {command(kLongOff), sensor16(0x0C, 1), sensor16(7, 0x188)},
            .exit = {command(kStop)},
            .stallResets = 2};
}

// The DAZ034AZ: its program only on 1024-byte packets; the line lengthened at
// the third empty read.
ModelSequences daz034() {
    return {
        .open = kOpenDevice + Steps{ask(0xAD)} + kReopenOnImage,
        .start = {command(kStop), command(kLongOff), command(kStart), halt(0x82)},
        .stallReset = {sensor16(0x300C), halt(0x82), kReset, command(kLongOff), command(kStart)},
        .exit = {command(kStop)},
        .packetBytes = 1024};
}

ModelSequences sequencesOf(uint16_t productId) {
    switch (productId) {
        case 0x120A:
        case 0x120B:
            return duz120Usb2();
        case 0x130A:
            return dod130();
        case 0x035A:
        case 0x035B:
        case 0x030A:
            return zlk035();
        case 0x034B:
            return daz034();
        case 0x120D:
        case 0x120E:
            return duz120Usb3();
        case 0x136A:
            return vez136();
        case 0x178A:
        case 0x178B:
        case 0x178C:
        case 0x178D:
            return zir178();
        case 0x185A:
        case 0x185B:
        case 0x224A:
        case 0x224B:
        case 0x226A:
        case 0x290A:
        case 0x290B:
        case 0x290C:
        case 0x290D:
        case 0x252A:
            return secondMap();
        case 0x174A:
        case 0x174B:
        case 0x174C:
        case 0x174D:
            return rid174();
        case 0x071A:
        case 0x094A:
            return ver071(0x04);
        case 0x128A:
            return ver071(std::nullopt);
        case 0x299B:
            return vuv299();
        case 0x1600:
        case 0x1601:
        case 0x1602:
        case 0x1603:
            return doz1600();
        case 0x031A:
        case 0x031B:
            return vuv031();
        default:
            ADD_FAILURE() << "no sequences for product " << std::hex << productId;
            return {};
    }
}

// The models without a guide port.
const std::set<uint16_t> kNoGuidePort{0x071A, 0x128A, 0x094A, 0x252A, 0x299B};

// The RID174 cameras on their first controller generation (firmware below
// 0x12), which time the frame in the sensor: 0x212 and 0x22E besides 0x200, no
// FPGA stream register.
ModelSequences rid174SensorTimed() {
    return usb3({sensor(0x212, 1), sensor(0x200, 1)},
                {sensor(0x200, 0), sensor(0x212, 0), sensor(0x22E, 10)});
}

class ModelSequenceTest : public RegisteredModelFixture {
  protected:
    Steps stepsSince(size_t from) const {
        std::vector<FakeUsbEvent> events = fake->device().events();
        events.erase(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(from));
        return stepsOf(events);
    }
    size_t eventCount() const { return fake->device().events().size(); }

    // Opens the product's registered model on a fake camera of `fakeRow` (none:
    // the product's) that reports `firmware` (none: the fake's own), snaps with a
    // stall and closes, checking each sequence against `expected`.
    void checkSequences(uint16_t id, const ModelSequences& expected,
                        std::optional<uint8_t> firmware = std::nullopt,
                        std::optional<FakeZlkModelRow> fakeRow = std::nullopt) {
        ASSERT_EQ(registerZlkModels(products), std::vector<std::string>{});
        row = fakeRow.value_or(fakeRowOf(id));
        fake = std::make_unique<FakeZlkCamera>(usb, id, row.format, fakeZlkRowPersonality(row),
                                               expected.packetBytes);
        fake->setReply(0xB4, {1});  // a USB 3 host
        if (firmware) {
            fake->setReply(0xAD, {'V', *firmware});
        }
        camera = products.Make(id);
        ASSERT_NE(camera, nullptr);
        camera->SetThreadLauncher(capture.launcher());

        size_t from = eventCount();
        ASSERT_TRUE(capture.advancing([&] { return camera->OpenCamera(1); }));
        EXPECT_TRUE(sequenceIs(stepsSince(from), expected.open)) << "open";

        ASSERT_TRUE(capture.advancing([&] { return camera->InitCamera(); }));
        ASSERT_TRUE(setFormat((camera->maxWidth / 4) & ~31, (camera->maxHeight / 4) & ~31));
        const auto shortest = static_cast<uint64_t>(camera->limits.exposureMin);
        ASSERT_TRUE(capture.advancing([&] { return camera->SetExp(shortest, false); }));
        ASSERT_FALSE(camera->longExpMode);

        fake->queueFrames({FakeZlkFrameScript::failing(FakeZlkFrameScript::Fault::stall)});
        from = eventCount();
        ASSERT_TRUE(camera->StartCapture(true));
        capture.advanceUntil([&] { return camera->expStatus != kExpWorking; });
        Steps run = expected.start;
        for (int reset = 0; reset < expected.stallResets; ++reset) {
            run = run + expected.stallReset;
        }
        EXPECT_TRUE(sequenceIs(stepsSince(from), run + expected.exit)) << "snap with a stall";

        from = eventCount();
        capture.advancing([&] {
            camera->CloseCamera();
            return true;
        });
        int guideOffs = 0;
        for (const Step& step : stepsSince(from)) {
            guideOffs += step.kind == Step::Kind::request && step.request == 0xB1 ? 1 : 0;
        }
        EXPECT_EQ(guideOffs, kNoGuidePort.contains(id) ? 0 : 4) << "guide lines switched off";
    }
};

TEST_P(ModelSequenceTest, OpenRunWithAStallAndClose) {
    checkSequences(GetParam(), sequencesOf(GetParam()));
}

// The RID174 models, cooled or not, on the first controller generation, whose
// stream FPGA register 0 does not gate.
using Rid174SensorTimedSequenceTest = ModelSequenceTest;
TEST_P(Rid174SensorTimedSequenceTest, OpenRunWithAStallAndClose) {
    checkSequences(GetParam(), rid174SensorTimed(), 0x11,
                   FakeZlkModelRow{.longExposureByRegisterOnly = true});
}
INSTANTIATE_TEST_SUITE_P(FirstGeneration, Rid174SensorTimedSequenceTest,
                         testing::Values(0x174A, 0x174B, 0x174C, 0x174D),
                         RegisteredModelFixture::productName);

// Three thirds of the product ids, each a test process of its own.
constexpr size_t kThird = ZlkProductTable::kProductCount / 3;
INSTANTIATE_TEST_SUITE_P(FirstThird, ModelSequenceTest,
                         testing::ValuesIn(ZlkProductTable::kProductIds.begin(),
                                           ZlkProductTable::kProductIds.begin() + kThird),
                         RegisteredModelFixture::productName);
INSTANTIATE_TEST_SUITE_P(SecondThird, ModelSequenceTest,
                         testing::ValuesIn(ZlkProductTable::kProductIds.begin() + kThird,
                                           ZlkProductTable::kProductIds.begin() + 2 * kThird),
                         RegisteredModelFixture::productName);
INSTANTIATE_TEST_SUITE_P(LastThird, ModelSequenceTest,
                         testing::ValuesIn(ZlkProductTable::kProductIds.begin() + 2 * kThird,
                                           ZlkProductTable::kProductIds.end()),
                         RegisteredModelFixture::productName);

}  // namespace
