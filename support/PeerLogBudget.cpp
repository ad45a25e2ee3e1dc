/*
 * Limits log lines per peer. offer() charges each line's logged bytes to its peer's current period
 * and returns the lines to write, counting rather than returning those over bytesPerSecond. When a
 * peer's period has passed, its next offer or a flush() starts a new period and first emits a
 * summary of the held-back count. nextSummary() tells when flush() will have a summary to emit.
 */
#include "support/PeerLogBudget.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <utility>

#include "support/Log.h"
#include "support/StringFormat.h"

namespace {

// The line as written: whole, or cut to the longest line with what was left out.
std::string bounded(std::string_view line) {
    if (line.size() <= PeerLogBudget::longestLine) {
        return std::string(line);
    }
    const std::string noteStart = " [... ";
    const std::string noteEnd = " bytes not logged]";
    // Room for the longest count the note can hold.
    const size_t room = PeerLogBudget::longestLine - noteStart.size() - noteEnd.size() -
                        std::to_string(SIZE_MAX).size();
    const std::string_view kept = utf8Prefix(line, room);
    // The note counts the bytes left out of the whole line: a 5000-byte line that keeps 900 ends
    // in " [... 4100 bytes not logged]".
    return std::string(kept) + noteStart + std::to_string(line.size() - kept.size()) + noteEnd;
}

}  // namespace

std::string PeerLogBudget::summary(std::string_view peer, size_t count) {
    return std::string(utf8Prefix(peer, longestPeerName)) + ": ... and " + std::to_string(count) +
           " more like it";
}

void PeerLogBudget::renew(std::string_view name, Peer& peer, Clock::TimePoint now,
                          std::vector<std::string>& lines) {
    // Inside the period nothing changes, so flush() gets summaries only from peers whose period is
    // over.
    if (now - peer.periodStart < period) {
        return;
    }
    peer.periodStart = now;
    peer.writtenBytes = 0;
    if (peer.heldBack > 0) {
        lines.push_back(summary(name, std::exchange(peer.heldBack, 0)));
        // The summary is charged to the new period and reduces what the peer may log in it.
        peer.writtenBytes = loggedBytes(lines.back());
    }
}

std::vector<std::string> PeerLogBudget::offer(std::string_view peer, std::string_view line,
                                              Clock::TimePoint now) {
    forgetQuietPeers(now);
    std::vector<std::string> lines;
    auto found = peers_.find(peer);
    if (found == peers_.end()) {
        found = peers_.emplace(std::string(peer), Peer{now}).first;
    } else {
        renew(peer, found->second, now, lines);
    }
    Peer& state = found->second;
    std::string whole = bounded(line);
    const size_t bytes = loggedBytes(whole);
    // A line that does not fit is only counted: with 90 of 100 bytes used, a line costing 30 is
    // held back, while a later shorter one may still fit.
    if (state.writtenBytes + bytes <= bytesPerSecond) {
        state.writtenBytes += bytes;
        lines.push_back(std::move(whole));
    } else {
        ++state.heldBack;
    }
    return lines;
}

std::vector<std::string> PeerLogBudget::flush(Clock::TimePoint now) {
    std::vector<std::string> lines;
    for (auto& [name, state] : peers_) {
        if (state.heldBack > 0) {
            renew(name, state, now, lines);
        }
    }
    forgetQuietPeers(now);
    return lines;
}

std::optional<Clock::TimePoint> PeerLogBudget::nextSummary() const {
    std::optional<Clock::TimePoint> next;
    for (const auto& [name, state] : peers_) {
        if (state.heldBack > 0) {
            const Clock::TimePoint due = state.periodStart + period;
            next = next ? std::min(*next, due) : due;
        }
    }
    return next;
}

size_t PeerLogBudget::heldBack() const {
    size_t count = 0;
    for (const auto& [name, state] : peers_) {
        count += state.heldBack;
    }
    return count;
}

void PeerLogBudget::forgetQuietPeers(Clock::TimePoint now) {
    for (auto entry = peers_.begin(); entry != peers_.end();) {
        const Peer& state = entry->second;
        const bool over = now - state.periodStart >= period;
        // A peer with held-back lines is kept after its period ends, so its summary is not lost.
        entry = over && state.heldBack == 0 ? peers_.erase(entry) : std::next(entry);
    }
}
