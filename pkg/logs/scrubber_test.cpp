/*
 * Pins the order, lower-case spelling and number of the redacted keys.
 */
#include "pkg/logs/scrubber.h"

#include <gtest/gtest.h>

TEST(RedactedKeys, AreHeldLowerCased) {
  EXPECT_EQ(logs::kRedactedKeys[0], "sessionid");
  EXPECT_EQ(logs::kRedactedKeys[1], "password");
  EXPECT_EQ(logs::kRedactedKeys.size(), 2u);
}
