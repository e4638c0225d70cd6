#include "cmd/cli/config.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>

#include "cmd/cli/test_support.h"

namespace cmd::cli {
namespace {

using namespace cmd::cli::testing;

class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override { useUtc(); }
  TempDir dir;
  FakeRun fake{dir.path()};
  Context context = fake.context();
  std::string path = dir / ".korvantarc";
};

TEST(ConfigText, EmptyConfiguration) {
  EXPECT_EQ(configText(ConfigFile{}), "{\n \"defaultEndpoint\": \"\",\n \"endpoints\": {}\n}\n");
}

TEST(ConfigText, KeysInByteOrderEscapesAndNullEntries) {
  ConfigFile config;
  config.DefaultEndpoint = "https://a.example/?x=<1>&y=\"2\"";
  config.Endpoints["https://b"] = Endpoint{"tok\\en\n\x01", "2025-04-21 17:04:05"};
  config.Endpoints["https://a/"] = Endpoint{};
  config.Endpoints["https://a"] = std::nullopt;
  config.Endpoints["\xc3\xa9t\xc3\xa9"] = Endpoint{"bad\xff utf8 \xe2\x82", ""};
  config.Endpoints["Z"] = Endpoint{"", ""};
  EXPECT_EQ(configText(config),
            "{\n"
            " \"defaultEndpoint\": \"https://a.example/?x=\\u003c1\\u003e\\u0026y=\\\"2\\\"\",\n"
            " \"endpoints\": {\n"
            "  \"Z\": {\n   \"token\": \"\",\n   \"modified\": \"\"\n  },\n"
            "  \"https://a\": null,\n"
            "  \"https://a/\": {\n   \"token\": \"\",\n   \"modified\": \"\"\n  },\n"
            "  \"https://b\": {\n   \"token\": \"tok\\\\en\\n\\u0001\",\n"
            "   \"modified\": \"2025-04-21 17:04:05\"\n  },\n"
            "  \"\xc3\xa9t\xc3\xa9\": {\n   \"token\": \"bad\\ufffd utf8 \\ufffd\\ufffd\",\n"
            "   \"modified\": \"\"\n  }\n"
            " }\n"
            "}\n");
}

TEST(ParseConfig, AcceptedForms) {
  struct Case {
    const char* text;
    ConfigFile expected;
  };
  const Case cases[] = {
      {"{}", {}},
      {"null", {}},
      {" {\"endpoints\": null, \"extra\": [1, {\"x\": 2}]} ", {}},
      {"{\"defaultEndpoint\": null, \"endpoints\": {\"e\": null}}", {"", {{"e", std::nullopt}}}},
      {"{\"defaultEndpoint\":\"d\",\"endpoints\":{\"e\":{\"token\":\"t\",\"other\":1}}}",
       {"d", {{"e", Endpoint{"t", ""}}}}},
      {"{\"endpoints\":{\"e\":{\"token\":null,\"modified\":\"m\"}}}",
       {"", {{"e", Endpoint{"", "m"}}}}},
      // Later duplicates win; escapes are decoded.
      {"{\"defaultEndpoint\":\"a\",\"defaultEndpoint\":\"\\u003cb\\u003e\"}", {"<b>", {}}},
      // A file edited by hand with a stray invalid byte is read, the byte replaced.
      {"{\"defaultEndpoint\":\"x\xffy\"}", {"x\xef\xbf\xbdy", {}}},
  };
  for (const Case& c : cases) {
    auto config = parseConfig(c.text);
    ASSERT_TRUE(config.has_value()) << c.text << ": " << config.error();
    EXPECT_EQ(*config, c.expected) << c.text;
  }
}

TEST(ParseConfig, RejectedFormsGiveOneLine) {
  const char* cases[] = {
      "",
      "{",
      "{} {}",
      "[]",
      "[{\"defaultEndpoint\": \"d\"}]",
      "\"text\"",
      "{\"defaultEndpoint\": 1}",
      "{\"endpoints\": 5}",
      "{\"endpoints\": [\"e\"]}",
      "{\"endpoints\": {\"e\": 3}}",
      "{\"endpoints\": {\"e\": {\"token\": true}}}",
      "{\"endpoints\": {\"e\": {\"modified\": {}}}}",
  };
  for (const char* text : cases) {
    auto config = parseConfig(text);
    ASSERT_FALSE(config.has_value()) << text;
    EXPECT_FALSE(config.error().empty()) << text;
    EXPECT_EQ(config.error().find('\n'), std::string::npos) << config.error();
  }
  EXPECT_NE(parseConfig("").error().find("unexpected end of input"), std::string::npos);
}

TEST(ParseConfig, WrittenFormReadsBack) {
  ConfigFile config{"https://d",
                    {{"https://d", Endpoint{"t<&>", "2025-01-02 03:04:05"}},
                     {"https://e/", std::nullopt},
                     {"https://f", Endpoint{}}}};
  auto read = parseConfig(configText(config));
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(*read, config);
}

TEST_F(ConfigTest, MissingFileIsAnEmptyConfigurationAndCreatesNothing) {
  auto config = getConfig(context, path);
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(*config, ConfigFile{});
  EXPECT_EQ(fake.out.str(), "");
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(ConfigTest, UnreadableOrInvalidFilesFailWithOneLineAndStayAsTheyWere) {
  std::filesystem::create_directory(dir / "directory");
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {dir / "directory", std::nullopt},
      {path, ""},
      {path, "{\"endpoints\": 5}"},
      {path, "{\"endpoints\": {\"e\": {\"token\": true}}}"},
      {path, "[1, 2]"},
      {path, "{\"defaultEndpoint\": \"d\""},
  };
  for (const auto& [file, text] : cases) {
    if (text) writeFile(file, *text);
    fake.out.str("");
    EXPECT_FALSE(getConfig(context, file).has_value()) << file;
    std::string printed = fake.out.str();
    ASSERT_FALSE(printed.empty());
    EXPECT_EQ(printed.find('\n'), printed.size() - 1) << printed;
    if (text) {
      EXPECT_EQ(readFile(file), *text);
    }
  }
}

TEST_F(ConfigTest, UnopenableFileFails) {
  if (geteuid() == 0) GTEST_SKIP() << "file permissions do not bind the superuser";
  writeFile(path, "{}");
  std::filesystem::permissions(path, std::filesystem::perms::none);
  EXPECT_FALSE(getConfig(context, path).has_value());
  EXPECT_NE(fake.out.str().find(path), std::string::npos);
}

TEST_F(ConfigTest, SaveWritesOwnerOnlyFileEvenOverWiderOne) {
  writeFile(path, "{}");
  std::filesystem::permissions(path, std::filesystem::perms(0644));
  ConfigFile config{"https://d", {{"https://d", Endpoint{}}}};
  saveConfigFile(context, config, path);
  EXPECT_EQ(readFile(path), configText(config));
  EXPECT_EQ(fileMode(path), 0600u);
  EXPECT_EQ(fake.out.str(), "");
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST_F(ConfigTest, SaveThroughSymbolicLinkReplacesTargetAndKeepsLink) {
  std::filesystem::create_directory(dir / "real");
  writeFile(dir / "real/config", "{}");
  std::filesystem::create_symlink("real/config", path);
  ConfigFile config{"https://d", {}};
  saveConfigFile(context, config, path);
  EXPECT_TRUE(std::filesystem::is_symlink(path));
  EXPECT_EQ(readFile(dir / "real/config"), configText(config));
  EXPECT_EQ(fileMode(dir / "real/config"), 0600u);
}

TEST_F(ConfigTest, SaveIntoDirectoryThatRefusesWritesKeepsOldFile) {
  if (geteuid() == 0) GTEST_SKIP() << "directory permissions do not bind the superuser";
  writeFile(path, "old");
  std::filesystem::permissions(dir.path(), std::filesystem::perms(0500));
  saveConfigFile(context, ConfigFile{"https://d", {}}, path);
  std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all);
  EXPECT_EQ(fake.out.str(), "Can't write current config to config file\n");
  EXPECT_EQ(readFile(path), "old");
}

// A write cut short (here by the file-size limit, which binds every user) must leave the old
// file as it was rather than a truncated one.
TEST_F(ConfigTest, SaveCutShortKeepsOldFile) {
  writeFile(path, "{\"defaultEndpoint\": \"old\"}");
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto previousHandler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = 16;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  saveConfigFile(context, ConfigFile{"https://a-long-enough-endpoint.example", {}}, path);
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, previousHandler);
  EXPECT_EQ(fake.out.str(), "Can't write current config to config file\n");
  EXPECT_EQ(readFile(path), "{\"defaultEndpoint\": \"old\"}");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST_F(ConfigTest, UpdateTokenStoresLocalTimeAndSaves) {
  ConfigFile config{"", {{"https://e", std::nullopt}}};
  updateToken(context, "secret", "https://e", config, path);
  ASSERT_TRUE(config.Endpoints.at("https://e").has_value());
  EXPECT_EQ(*config.Endpoints.at("https://e"), (Endpoint{"secret", kFixedTimeText}));
  EXPECT_EQ(readFile(path), configText(config));
}

TEST(FormatLocalTime, FollowsTheTimeZone) {
  setenv("TZ", "IST-5:30", 1);  // a fixed +05:30 zone
  tzset();
  EXPECT_EQ(formatLocalTime(std::chrono::system_clock::time_point(kFixedTime)),
            "2025-04-21 22:34:05");
  useUtc();
  EXPECT_EQ(formatLocalTime(std::chrono::system_clock::time_point(kFixedTime)), kFixedTimeText);
}

}  // namespace
}  // namespace cmd::cli
