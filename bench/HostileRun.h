#pragma once

// A run in which a hostile peer floods the process with bytes over connections
// it opens again whenever it is dropped, and the process's peak memory above
// idle must stay under a bound: the sending of one connection's pieces and the
// run's figures.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <functional>
#include <string>

#include "support/DescriptorIO.h"

// Writes piece(0), piece(1), ... to the socket until `from` and the bytes
// written reach `limit`, or until a write fails (the peer dropped the
// connection). Returns `from` and the bytes of the pieces written whole.
inline size_t sendPieces(int socket, const std::function<std::string(size_t index)>& piece,
                         size_t from, size_t limit) {
    size_t here = from;
    for (size_t index = 0; here < limit; ++index) {
        const std::string bytes = piece(index);
        if (writeAll(socket, bytes) != 0) {
            break;  // dropped
        }
        here += bytes.size();
    }
    return here;
}

// Reports the run's time, its peak_MiB_above_idle, sent_MiB and connections,
// and fails the run when the peak reached boundMiB; `whose` names the side
// measured in that error ("server's", "client's").
inline void reportHostileRun(benchmark::State& state, double seconds, double peakMiB,
                             double boundMiB, size_t sent, size_t connections,
                             const std::string& whose) {
    state.SetIterationTime(seconds);
    state.counters["peak_MiB_above_idle"] = peakMiB;
    state.counters["sent_MiB"] = static_cast<double>(sent) / (1 << 20);
    state.counters["connections"] = static_cast<double>(connections);
    if (peakMiB >= boundMiB) {
        static std::string error;
        error = "the " + whose + " peak memory passed its bound: " + std::to_string(peakMiB) +
                " MiB above idle after " + std::to_string(sent >> 20) + " MiB";
        state.SkipWithError(error.c_str());
    }
}
