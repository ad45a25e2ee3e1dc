#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "image/HugePageBuffer.h"

// Small and large buffers hold all their bytes; one the system cannot map is
// empty rather than a crash.
TEST(HugePageBuffer, HoldsItsBytesOrIsEmpty) {
    for (const std::size_t bytes : {std::size_t{1}, std::size_t{4096}, std::size_t{5} << 20}) {
        SCOPED_TRACE(bytes);
        const HugePageBuffer buffer(bytes);
        ASSERT_NE(buffer.data(), nullptr);
        std::memset(buffer.data(), 0xa5, bytes);
        EXPECT_EQ(static_cast<unsigned char*>(buffer.data())[bytes - 1], 0xa5);
    }
    EXPECT_EQ(HugePageBuffer(0).data(), nullptr);
    EXPECT_EQ(HugePageBuffer(SIZE_MAX / 2).data(), nullptr);
    EXPECT_EQ(HugePageBuffer(SIZE_MAX).data(), nullptr);
}
