#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "indi/protocol/INDIDevice.h"
#include "indi/protocol/INDIGroup.h"
#include "indi/protocol/INDIItem.h"
#include "indi/protocol/INDIProperty.h"
#include "tests/indi/protocol/RecordingWriter.h"

// One INDI device as a client mirrors it, built by hand: items are made on
// demand, one property per item name's property part, and what the device
// sends is read back as short lines, one per vector:
//   "CCD_FRAME X=0 Y=724 WIDTH=512 HEIGHT=200" (numbers as %g, the rest as sent)
//   "CONNECTION CONNECT=On"
//   "enableBLOB CCD1 Also"
// The device is local when the writer's host is given as "localhost" with
// isLocal, remote otherwise.
class FakeINDIDevice {
  public:
    explicit FakeINDIDevice(std::string name = "CCD Simulator", bool local = true)
        : writer_(std::make_shared<RecordingWriter>("indi.example.org", 7624)),
          device_(std::make_shared<INDIDevice>(writer_, std::move(name), local)),
          group_(device_->addGroup("Main")) {}

    const std::shared_ptr<INDIDevice>& device() const { return device_; }

    std::shared_ptr<INDIItem> number(const std::string& fullName, double value,
                                     INDIState state = INDIState::OK, double min = 0,
                                     double max = 0) {
        return make<INDINumberProperty, INDINumberItem>(fullName, state, std::string("%g"), min,
                                                        max, 1.0, value);
    }
    std::shared_ptr<INDIItem> onOff(const std::string& fullName, bool on,
                                    INDIState state = INDIState::OK) {
        const auto [property, item] = split(fullName);
        auto vector = group_->addProperty<INDISwitchProperty>(
            property, INDIPermission::RW, state, std::nullopt, INDIRule::ONE_OF_MANY_RULE);
        return vector->addItem<INDISwitchItem>(item, std::nullopt, on);
    }
    std::shared_ptr<INDIItem> text(const std::string& fullName, std::string value,
                                   INDIState state = INDIState::OK) {
        return make<INDITextProperty, INDITextItem>(fullName, state, std::move(value));
    }
    std::shared_ptr<INDIItem> light(const std::string& fullName, INDIState value) {
        return make<INDILightProperty, INDILightItem>(fullName, INDIState::IDLE, value);
    }
    std::shared_ptr<INDIItem> blob(const std::string& fullName, std::optional<std::string> path,
                                   INDIState state = INDIState::OK) {
        const auto [property, item] = split(fullName);
        auto vector = group_->addProperty<INDIBLOBProperty>(property, INDIPermission::RO, state,
                                                            std::nullopt);
        auto blob = vector->addItem<INDIBLOBItem>(item, std::nullopt, ".fits", 0);
        blob->setValue(std::move(path));
        return blob;
    }

    // Runs `answer` whenever a vector of the property is sent, before the
    // send returns: a server that answers before the sender goes on.
    void answer(std::string property, std::function<void()> answer) {
        writer_->setAnswer([property = "name='" + std::move(property) + "'",
                            answer = std::move(answer)](std::string_view text) {
            if (text.find(property) != std::string_view::npos) {
                answer();
            }
        });
    }

    // Runs `read` with every text sent, before the send returns: a server
    // that reads each request as it comes.
    void onSend(std::function<void(std::string_view text)> read) {
        writer_->setAnswer(std::move(read));
    }

    // The vectors sent since the last call.
    std::vector<std::string> sent() {
        std::vector<std::string> lines;
        static const std::regex vector("<new\\w+Vector device='[^']*' name='([^']*)'>");
        static const std::regex one("<one(\\w+) name='([^']*)'>([^<]*)</one\\w+>");
        static const std::regex blobs(
            "<enableBLOB device='[^']*' name='([^']*)'>(\\w+)</enableBLOB>");
        for (const std::string& text : writer_->takeWrites()) {
            std::smatch head;
            if (std::regex_match(text, head, blobs)) {
                lines.push_back("enableBLOB " + head[1].str() + " " + head[2].str());
                continue;
            }
            if (!std::regex_search(text, head, vector)) {
                lines.push_back("? " + text);
                continue;
            }
            std::string line = head[1];
            for (auto it = std::sregex_iterator(text.begin(), text.end(), one);
                 it != std::sregex_iterator(); ++it) {
                const std::string value = (*it)[3].str();
                line += " " + (*it)[2].str() + "=" +
                        ((*it)[1].str() == "Number" ? shortNumber(value) : value);
            }
            lines.push_back(line);
        }
        return lines;
    }

  private:
    static std::pair<std::string, std::string> split(const std::string& fullName) {
        const auto dot = fullName.find('.');
        return {fullName.substr(0, dot), fullName.substr(dot + 1)};
    }
    static std::string shortNumber(const std::string& value) {
        const double number = std::strtod(value.c_str(), nullptr);
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%g", number);
        return buffer;
    }
    template <class Property, class Item, class... Values>
    std::shared_ptr<INDIItem> make(const std::string& fullName, INDIState state,
                                   Values&&... values) {
        const auto [property, item] = split(fullName);
        auto vector =
            group_->addProperty<Property>(property, INDIPermission::RW, state, std::nullopt);
        return vector->template addItem<Item>(item, std::nullopt, std::forward<Values>(values)...);
    }

    std::shared_ptr<RecordingWriter> writer_;
    std::shared_ptr<INDIDevice> device_;
    std::shared_ptr<INDIGroup> group_;
};
