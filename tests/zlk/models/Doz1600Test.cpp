#include <gtest/gtest.h>

#include <vector>

#include "tests/zlk/models/Doz1600Fixture.h"

namespace doz1600_test {

using W = ZlkModelFixture::Write;

class Doz1600Test : public Doz1600Fixture {};

TEST_F(Doz1600Test, EachCameraStreamsAWindow) {
    CCameraBase* cameras[] = {&colour(), &mono(),
                              &ready<CCamera1600C_Cool>(doz1600::kProductColourCool),
                              &ready<CCamera1600M_Cool>(doz1600::kProductMonoCool)};
    for (CCameraBase* camera : cameras) {
        SCOPED_TRACE(camera->shortName);
        ASSERT_TRUE(advancing([&] { return camera->SetResolution(640, 480, 1, kOutput8Bit); }));
        EXPECT_TRUE(videoFrame(*camera, size_t{640} * 480));
    }
}

}  // namespace doz1600_test
