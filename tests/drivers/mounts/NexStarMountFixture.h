#pragma once

#include <string>
#include <vector>

#include "drivers/mounts/NexStarTelescope.h"
#include "tests/drivers/mounts/MountFixture.h"

// A NexStar mount against the scripted controller: a Celestron hand controller
// with firmware 4.11 (it guides, syncs and names its model) on a "CGEM DX" (14),
// aligned, pointing at 12 h / +90 degrees. Goto, sync, cancel and pass-through
// messages are answered with a bare "#".
class NexStarMountFixture : public MountFixture<NexStarTelescope, NexStarFakeController> {
  protected:
    explicit NexStarMountFixture(Line line) : MountFixture(line, {"E"}) {
        fake.answerAsAlignedCelestron();
    }

    // Connects and forgets the handshake and the first poll.
    void connectAndClear() {
        connect();
        fake.clear();
    }
    // The pass-through messages received so far (polls left out).
    std::vector<std::string> passedThrough() const {
        std::vector<std::string> messages;
        for (auto& text : fake.texts()) {
            if (text.starts_with("P")) {
                messages.push_back(std::move(text));
            }
        }
        return messages;
    }
};

using NexStarMountTest = OnLoopback<NexStarMountFixture>;
using NexStarMountLineTest = OnEachLine<NexStarMountFixture>;
