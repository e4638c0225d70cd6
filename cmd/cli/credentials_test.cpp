/*
 * Checks that a stored token reaches both memory and disk, and that times follow the local zone.
 */
#include "cmd/cli/credentials.h"

#include <gtest/gtest.h>

#include "tests/support/client_run.h"

namespace cmd::client {
namespace {

using namespace test_support;

class CredentialsTest : public ::testing::Test, protected ConfigHome {};

TEST_F(CredentialsTest, UpdateTokenStoresLocalTimeAndSaves) {
  // The endpoint starts as null, so the update has to create its entry.
  ConfigFile config{"", {{"https://e", std::nullopt}}};
  EXPECT_TRUE(updateToken(context, "secret", "https://e", config, path));
  ASSERT_TRUE(config.Endpoints.at("https://e").has_value());
  EXPECT_EQ(*config.Endpoints.at("https://e"), (Endpoint{"secret", kFixedTimeText}));
  EXPECT_EQ(readFile(path), configText(config));
}

TEST(FormatLocalTime, FollowsTheTimeZone) {
  // POSIX counts offsets westward, so -5:30 lies east of UTC: 17:04:05 UTC reads 22:34:05.
  setenv("TZ", "IST-5:30", 1);  // a fixed +05:30 zone
  tzset();
  EXPECT_EQ(formatLocalTime(std::chrono::system_clock::time_point(kFixedTime)),
            "2025-04-21 22:34:05");
  useUtc();
  EXPECT_EQ(formatLocalTime(std::chrono::system_clock::time_point(kFixedTime)), kFixedTimeText);
}

}  // namespace
}  // namespace cmd::client
