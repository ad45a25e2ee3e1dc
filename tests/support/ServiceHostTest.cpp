/*
 * Checks serviceHost: a resolved name wins without its trailing dot; otherwise the second name is
 * joined to the domain, except localhost, which stays bare.
 */
#include <gtest/gtest.h>

#include "support/ServiceHost.h"

TEST(ServiceHost, ResolvedNameUnresolvedLocalhostAndNameWithDomain) {
    EXPECT_EQ(serviceHost("box.local.", "Box", "local."), "box.local");
    EXPECT_EQ(serviceHost("box.local", "Box", "local."), "box.local");
    EXPECT_EQ(serviceHost("", "localhost", "local."), "localhost");
    EXPECT_EQ(serviceHost("", "Box", "local."), "Box.local");
    EXPECT_EQ(serviceHost("", "", "local."), "");
}
