#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <string>

#include "drivers/usb/USBDeviceTables.h"
#include "support/StringFormat.h"
#include "tests/testsupport/TestEnvironment.h"

namespace {

// One rule of the file: its key-operator pairs with their values.
using Rule = std::map<std::string, std::string>;

std::vector<Rule> readRules() {
    const auto path = sourceDirectory() / "scripts/udev/60-velmopilot.rules";
    std::ifstream file(path);
    EXPECT_TRUE(file) << path;
    const std::regex pair(R"re(([A-Za-z]+(?:\{[^}]*\})?)\s*(==|!=|\+=|:=|=)\s*"([^"]*)")re");
    std::vector<Rule> rules;
    std::string line;
    while (std::getline(file, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        Rule& rule = rules.emplace_back();
        for (std::sregex_iterator match(line.begin(), line.end(), pair), end; match != end;
             ++match) {
            rule[(*match)[1].str() + (*match)[2].str()] = (*match)[3].str();
        }
    }
    return rules;
}

bool grantsAccess(const Rule& rule) {
    return rule.count("TAG+=") && rule.at("TAG+=") == "uaccess" && rule.count("MODE=");
}

std::string hex(uint16_t id) {
    return stringPrintf("%04x", id);
}

// The device rule that lets the user open a device with these ids: one for the
// product, else one for the whole vendor. Empty when there is none.
std::optional<Rule> usbRuleFor(const std::vector<Rule>& rules, uint16_t vendor, uint16_t product,
                               bool& byProduct) {
    std::optional<Rule> vendorWide;
    for (const Rule& rule : rules) {
        if (rule.count("SUBSYSTEM==") == 0 || rule.at("SUBSYSTEM==") != "usb" ||
            rule.count("ATTR{idVendor}==") == 0 || rule.at("ATTR{idVendor}==") != hex(vendor)) {
            continue;
        }
        if (rule.count("ATTR{idProduct}==") == 0) {
            vendorWide = rule;
        } else if (rule.at("ATTR{idProduct}==") == hex(product)) {
            byProduct = true;
            return rule;
        }
    }
    byProduct = false;
    return vendorWide;
}

TEST(UdevRules, EveryTableRowLetsTheUserOpenTheDevice) {
    const std::vector<Rule> rules = readRules();
    for (const USBCameraFamily& family : usbCameraFamilies()) {
        for (const USBDeviceEntry& row : family.table) {
            SCOPED_TRACE(stringPrintf("%s %04x:%04x", family.name, row.vendorId, row.productId));
            bool byProduct = false;
            const std::optional<Rule> rule =
                usbRuleFor(rules, row.vendorId, row.productId, byProduct);
            ASSERT_TRUE(rule);
            EXPECT_TRUE(grantsAccess(*rule));
        }
    }
}

// Other makers' vendor ids that some cameras use must not open up those makers'
// unrelated devices.
TEST(UdevRules, SharedVendorIdsAreListedByProductOnly) {
    const std::vector<Rule> rules = readRules();
    for (const Rule& rule : rules) {
        if (rule.count("ATTR{idVendor}==") && !rule.count("ATTR{idProduct}==")) {
            const std::string& vendor = rule.at("ATTR{idVendor}==");
            EXPECT_TRUE(vendor == "1278" || vendor == "20e7" || vendor == "03c3") << vendor;
        }
    }
    for (const USBCameraFamily& family : usbCameraFamilies()) {
        for (const USBDeviceEntry& row : family.table) {
            if (row.vendorId == 0x04b4 || row.vendorId == 0x4444 || row.vendorId == 0x1e10) {
                bool byProduct = false;
                EXPECT_TRUE(usbRuleFor(rules, row.vendorId, row.productId, byProduct));
                EXPECT_TRUE(byProduct) << hex(row.vendorId) << ":" << hex(row.productId);
            }
        }
    }
}

// Every product of the ZLK cameras' own vendor id.
TEST(UdevRules, ZlkCamerasAreOpenToTheUser) {
    bool byProduct = true;
    const std::optional<Rule> rule = usbRuleFor(readRules(), 0x03C3, 0x178A, byProduct);
    ASSERT_TRUE(rule);
    EXPECT_FALSE(byProduct);
    EXPECT_TRUE(grantsAccess(*rule));
}

TEST(UdevRules, FilterWheelHidDeviceIsOpenToTheUser) {
    const std::vector<Rule> rules = readRules();
    const auto wheel = std::find_if(rules.begin(), rules.end(), [](const Rule& rule) {
        return rule.count("KERNEL==") && rule.at("KERNEL==") == "hidraw*" &&
               rule.count("ATTRS{idVendor}==") &&
               rule.at("ATTRS{idVendor}==") == hex(sxWheelVendorId) &&
               rule.count("ATTRS{idProduct}==") &&
               rule.at("ATTRS{idProduct}==") == hex(sxWheelProductId);
    });
    ASSERT_NE(wheel, rules.end());
    EXPECT_TRUE(grantsAccess(*wheel));
}

}  // namespace
