#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/Clock.h"

// What the log takes of the lines that peers can make the program write as often
// as they like: device additions and removals, and the texts of devices,
// drivers, INDI servers and INDI clients. A peer is the source of the text, named
// by its caller: a driver for what it announces (for INDI, every server the
// driver hears shares the driver's budget), a device for its own reports.
//
// Each peer may have `bytesPerSecond` bytes written to the log per period of a
// second, counted as the log gets them: each line with its time stamp and line
// end (loggedBytes). A period begins with the peer's first line after the last
// one ended.
// A line that does not fit is held back and counted; the count is written, as
// "<peer>: ... and N more like it", first in the peer's next period: with its
// next line, or on its own when the period is over and the caller flushes (see
// nextSummary). The count line counts against that period's bytes. A line
// longer than `longestLine` bytes is cut to it, never inside a UTF-8 character,
// and says how many bytes were left out; INDI messages, at most 4096 bytes, are
// written whole, and a count line and one such line always fit in a period.
//
// What it keeps is bounded: the name and a few numbers of each peer whose
// period has not ended or whose count is still to be written; a peer is
// forgotten after that.
//
// Plain logic on the caller's clock readings; not thread-safe: one owner calls
// it (the status line, on the main thread).
class PeerLogBudget {
  public:
    static constexpr size_t bytesPerSecond = 8192;
    static constexpr Clock::Duration period = std::chrono::seconds(1);
    static constexpr size_t longestLine = 4096;
    // Bytes of a peer's name that a count line repeats.
    static constexpr size_t longestPeerName = 200;

    // The lines to write for a line of the peer at `now`, in order: the count of
    // what the peer's last period held back, when that period is over, then the
    // line (cut when too long) when it fits. Nothing when it is held back.
    std::vector<std::string> offer(std::string_view peer, std::string_view line,
                                   Clock::TimePoint now);

    // The count lines of the peers whose period is over by `now`.
    std::vector<std::string> flush(Clock::TimePoint now);

    // When flush has a count line to write; nothing when no line is held back.
    std::optional<Clock::TimePoint> nextSummary() const;

    // Lines held back and not yet counted in a written count line, of all peers.
    size_t heldBack() const;

  private:
    struct Peer {
        Clock::TimePoint periodStart;
        size_t writtenBytes = 0;
        size_t heldBack = 0;
    };

    // Ends the peer's period when it is over at `now`, writing its count, and
    // begins the next.
    static void renew(std::string_view name, Peer& peer, Clock::TimePoint now,
                      std::vector<std::string>& lines);
    static std::string summary(std::string_view peer, size_t count);
    void forgetQuietPeers(Clock::TimePoint now);

    std::map<std::string, Peer, std::less<>> peers_;
};
