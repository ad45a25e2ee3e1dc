#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "drivers/usb/USBDeviceTables.h"
#include "support/StringFormat.h"
#include "tests/testsupport/TestEnvironment.h"

namespace {

// One rule of the file: its key-operator pairs with their values.
using Rule = std::map<std::string, std::string>;

// Reads the pairs of one line, `KEY{attribute}=="value", KEY+="value", ...`: the key
// with its operator (as "ATTR{idVendor}==") maps to the quoted value.
Rule parseRule(std::string_view line) {
    constexpr std::string_view operatorCharacters = "=!+:";
    constexpr std::string_view separators = ", \t";
    Rule rule;
    size_t at = 0;
    while (true) {
        const size_t open = line.find('"', at);
        const size_t close = open == std::string_view::npos ? open : line.find('"', open + 1);
        if (close == std::string_view::npos) {
            return rule;
        }
        std::string_view head = line.substr(at, open - at);
        head.remove_prefix(std::min(head.find_first_not_of(separators), head.size()));
        head.remove_suffix(head.size() - (head.find_last_not_of(" \t") + 1));
        const size_t operatorStart = head.find_last_not_of(operatorCharacters) + 1;
        std::string_view key = head.substr(0, operatorStart);
        key.remove_suffix(key.size() - (key.find_last_not_of(" \t") + 1));
        rule[std::string(key) + std::string(head.substr(operatorStart))] =
            std::string(line.substr(open + 1, close - open - 1));
        at = close + 1;
    }
}

std::vector<Rule> readRules() {
    const auto path = sourceDirectory() / "scripts/udev/60-velmopilot.rules";
    std::ifstream file(path);
    EXPECT_TRUE(file) << path;
    std::vector<Rule> rules;
    std::string line;
    while (std::getline(file, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        rules.push_back(parseRule(line));
    }
    return rules;
}

bool grantsAccess(const Rule& rule) {
    return rule.count("TAG+=") && rule.at("TAG+=") == "uaccess" && rule.count("MODE=");
}

std::string hex(uint16_t id) {
    return stringPrintf("%04x", id);
}

// The device tables of the camera families the program opens (drivers/cameras).
// The Atik LF table and the filter wheel have no driver: nothing opens them.
const std::span<const USBDeviceEntry> openedTables[] = {
    sxDeviceTable, ic24DeviceTable, sciDeviceTable, quickerDeviceTable, gpDeviceTable,
};

bool isOpened(uint16_t vendor, uint16_t product) {
    return std::any_of(std::begin(openedTables), std::end(openedTables), [&](const auto& table) {
        return std::any_of(table.begin(), table.end(), [&](const USBDeviceEntry& row) {
            return row.vendorId == vendor && row.productId == product;
        });
    });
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
    for (const auto& table : openedTables) {
        for (const USBDeviceEntry& row : table) {
            SCOPED_TRACE(stringPrintf("%s %04x:%04x", row.name ? row.name : "", row.vendorId,
                                      row.productId));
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
    for (const auto& table : openedTables) {
        for (const USBDeviceEntry& row : table) {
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

// A device the program never opens gets no rule of its own: every rule for one
// product names a camera of a family the program opens, and no rule opens up a
// HID device (the filter wheel's).
TEST(UdevRules, NoRuleOpensUpADeviceTheProgramNeverOpens) {
    for (const Rule& rule : readRules()) {
        EXPECT_EQ(rule.count("KERNEL=="), 0u) << rule.at("KERNEL==");
        EXPECT_EQ(rule.count("SUBSYSTEM==") ? rule.at("SUBSYSTEM==") : "", "usb");
        if (rule.count("ATTR{idVendor}==") && rule.count("ATTR{idProduct}==")) {
            const std::string& vendor = rule.at("ATTR{idVendor}==");
            const std::string& product = rule.at("ATTR{idProduct}==");
            EXPECT_TRUE(isOpened(static_cast<uint16_t>(std::stoul(vendor, nullptr, 16)),
                                 static_cast<uint16_t>(std::stoul(product, nullptr, 16))))
                << vendor << ":" << product;
        }
    }
}

}  // namespace
