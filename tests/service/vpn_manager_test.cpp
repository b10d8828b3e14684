/*
 * Checks two input guards. isDottedQuad accepts only four dot-separated decimal groups, each at
 * most 255, with no leading zeros, signs, spaces, hex or suffixes. A VpnManager that has been shut
 * down answers Connect with a "shutting down" status and stays disconnected.
 */
#include <gtest/gtest.h>

#include "server.h"
#include "vpn.h"

namespace tarnwick {
namespace {

TEST(IsDottedQuad, AcceptsOnlyFourDecimalGroupsUpTo255) {
  for (const char* good : {"0.0.0.0", "203.0.113.10", "255.255.255.255", "8.8.8.8"})
    EXPECT_TRUE(isDottedQuad(good)) << good;
  // Each rejected case is printed in quotes, so a failure with the empty string or a stray space
  // stays readable.
  for (const char* bad : {"", "1.2.3", "1.2.3.4.5", "1.2.3.4.", ".1.2.3.4", "1..3.4", "256.1.1.1",
                          "1.2.3.1000", "010.0.0.1", "1.2.3.-4", "1.2.3.+4", " 1.2.3.4", "1.2.3.4 ",
                          "0x7f.0.0.1", "example.com", "::1", "1.2.3.4/32"})
    EXPECT_FALSE(isDottedQuad(bad)) << '"' << bad << '"';
}

TEST(VpnManager, RefusesEveryConnectOnceShutdownHasBegun) {
  ClientManager clients;
  VpnManager vpn("/nonexistent", clients);
  vpn.Shutdown();  // nothing to take down: returns at once, runs no command
  Status refused = vpn.Connect({}, "203.0.113.10", "192.168.1.1");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->message(), "shutting down");
  EXPECT_EQ(vpn.State(), "disconnected");
}

}  // namespace
}  // namespace tarnwick
