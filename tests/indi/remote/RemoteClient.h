#pragma once

#include <algorithm>
#include <cctype>
#include <chrono>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "support/Dispatch.h"
#include "support/RunLoop.h"
#include "tests/indi/server/ServerTestSupport.h"
#include "tests/testsupport/Eventually.h"

// One message a client received: its element ("setSwitchVector"), the
// property's name and state, and the whole text.
struct ReceivedVector {
    std::string element;
    std::string name;
    std::string state;
    std::string text;

    // The value of an item ("On", "0", ...); empty when the message has none of
    // that name.
    // Found by plain search: a pattern made for each call takes long in the
    // instrumented builds.
    std::string item(const std::string& itemName) const {
        const std::string key = " name='" + itemName + "'";
        for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
            // The element right before the name: "one..." or "def..." and a word.
            const size_t open = text.rfind('<', at);
            if (open == std::string::npos) {
                continue;
            }
            const std::string_view element(text.data() + open + 1, at - open - 1);
            const bool itemElement =
                element.size() > 3 && (element.starts_with("one") || element.starts_with("def")) &&
                std::all_of(element.begin(), element.end(), [](char c) {
                    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
                });
            if (!itemElement) {
                continue;
            }
            const size_t valueStart = text.find('>', at + key.size());
            const size_t valueEnd =
                valueStart == std::string::npos ? valueStart : text.find('<', valueStart + 1);
            if (valueEnd == std::string::npos) {
                return "";
            }
            return text.substr(valueStart + 1, valueEnd - valueStart - 1);
        }
        return "";
    }
    // The item names, in order.
    std::vector<std::string> itemNames() const {
        std::vector<std::string> names;
        static const std::regex pattern("<(?:def|one)\\w+ name='([^']*)'");
        for (auto at = std::sregex_iterator(text.begin(), text.end(), pattern);
             at != std::sregex_iterator(); ++at) {
            names.push_back((*at)[1].str());
        }
        return names;
    }
};

// A client of the application's INDI server that reads on the test thread while
// the main queue and the background queue run, so that the capture loop and the
// requests posted to the main queue go on while it waits.
class RemoteClient {
  public:
    explicit RemoteClient(int port) : client_(port) {}

    bool connected() const { return client_.connected(); }
    bool send(std::string_view text) const { return client_.send(text); }

    // Runs the queues until `count` messages have arrived (counted from the
    // first), or the bound passes.
    bool runUntilReceived(RunLoop& loop, size_t count,
                          std::chrono::milliseconds bound = std::chrono::seconds(30)) {
        return runUntil(
            loop, [&] { return vectors().size() >= count; }, bound);
    }
    // Runs the queues until a message of that element, name and state arrives
    // after the first `from`; its index, or none after the bound.
    std::optional<size_t> runUntilVector(
        RunLoop& loop, const std::string& element, const std::string& name,
        const std::string& state, size_t from = 0,
        std::chrono::milliseconds bound = std::chrono::seconds(30)) {
        std::optional<size_t> found;
        runUntil(
            loop,
            [&] {
                found = find(element, name, state, from);
                return found.has_value();
            },
            bound);
        return found;
    }

    // Runs the queues until a definition of that name listing exactly those
    // items arrives after the first `from` (another may come first, as the
    // devices behind it appear); its index, or none after the bound.
    std::optional<size_t> runUntilDefinition(
        RunLoop& loop, const std::string& element, const std::string& name,
        const std::vector<std::string>& items, size_t from = 0,
        std::chrono::milliseconds bound = std::chrono::seconds(30)) {
        std::optional<size_t> found;
        runUntil(
            loop,
            [&] {
                for (auto at = find(element, name, "", from); at;
                     at = find(element, name, "", *at + 1)) {
                    if (vectors()[*at].itemNames() == items) {
                        found = at;
                        return true;
                    }
                }
                return false;
            },
            bound);
        return found;
    }

    // Everything received so far, message by message (each read once).
    const std::vector<ReceivedVector>& vectors() const {
        const std::string& text = client_.received();
        static const std::regex header(
            "<((?:def|set)\\w+Vector) device='[^']*' name='([^']*)'[^>]*state='(\\w+)'");
        size_t at = parsedUpTo_;
        while ((at = text.find('<', at)) != std::string::npos) {
            const size_t headerEnd = text.find('>', at);
            if (headerEnd == std::string::npos) {
                break;  // not complete yet
            }
            const std::string opening = text.substr(at, headerEnd - at);
            std::smatch match;
            if (!std::regex_search(opening, match, header) || match.position(0) != 0) {
                parsedUpTo_ = ++at;
                continue;
            }
            const std::string closing = "</" + match[1].str() + ">";
            const size_t end = text.find(closing, headerEnd);
            if (end == std::string::npos) {
                break;  // not complete yet
            }
            parsed_.push_back({match[1].str(), match[2].str(), match[3].str(),
                               text.substr(at, end + closing.size() - at)});
            at = end + closing.size();
            parsedUpTo_ = at;
        }
        return parsed_;
    }
    std::optional<size_t> find(const std::string& element, const std::string& name,
                               const std::string& state, size_t from = 0) const {
        const auto& all = vectors();
        for (size_t index = from; index < all.size(); ++index) {
            if (all[index].element == element && all[index].name == name &&
                (state.empty() || all[index].state == state)) {
                return index;
            }
        }
        return std::nullopt;
    }
    const std::string& received() const { return client_.received(); }

  private:
    bool runUntil(RunLoop& loop, const std::function<bool()>& condition,
                  std::chrono::milliseconds bound) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            loop.runPending();
            if (!backgroundSettlesBy(deadline)) {
                return false;
            }
            // Waits for what the server sends, a few milliseconds at most, so
            // that the queues run again soon.
            client_.waitFor("\x01", 1, std::chrono::milliseconds(5));
        }
        return true;
    }

    RawClient client_;
    mutable std::vector<ReceivedVector> parsed_;
    mutable size_t parsedUpTo_ = 0;
};
