#pragma once

#include <string>
#include <vector>

#include "drivers/mounts/LXTelescope.h"
#include "support/Dispatch.h"
#include "tests/drivers/mounts/MountFixture.h"

// An LX200 mount against the scripted controller. The flush before each
// exchange waits 20 ms, and the pauses after rate commands, gotos and syncs are
// off unless a test sets them. The controller acknowledges with "A", names
// itself "LX200 GPS" and reports 12:00:00 / +45*00'00 to position queries.
class LXMountFixture : public MountFixture<LXTelescope, LXFakeController> {
  protected:
    explicit LXMountFixture(Line line) : MountFixture(line, {":GR#", ":GD#"}) {
        auto& settings = env.settings();
        settings.setInteger("lxFlushTimeout", 20000);
        settings.setInteger("lxDelay", 0);
        settings.setBool("setSiteCoordinates", false);
        fake.answer("\x06", "A");
        fake.answer(":GVP#", "LX200 GPS#");
        fake.answer(":GR#", "12:00:00#");
        fake.answer(":GD#", "+45*00'00#");
    }

    // Connects without identification and forgets the first poll's commands.
    void connectSimple() {
        env.settings().setBool("useSimpleLX", true);
        connect();
        fake.clear();
    }
    // The controller names itself "Autostar" and answers the queries that follow.
    void answerAsAutostar() {
        fake.answer(":GVP#", "Autostar#");
        for (const char* query : {":Gt#", ":Gg#", ":GC#", ":GL#", ":ED#", ":GVN#", ":GW#"}) {
            fake.answer(query, "#");
        }
    }
    // Ends a series of writes with a marker command and returns the commands the
    // controller received before it (writes read no reply, so there is nothing
    // else to wait for).
    std::vector<std::string> writtenUpToMarker() {
        mount->stop();
        EXPECT_TRUE(fake.waitForCommand(":Q#"));
        auto texts = fake.texts();
        EXPECT_EQ(texts.back(), ":Q#");
        texts.pop_back();
        return texts;
    }
};

using LXMountTest = OnLoopback<LXMountFixture>;
using LXMountLineTest = OnEachLine<LXMountFixture>;
