#include "cmd/cli/config.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <set>
#include <thread>

#include "pkg/text/text.h"
#include "tests/support/client_run.h"

namespace cmd::client {
namespace {

using namespace test_support;

// The error of a text that must not parse: one line of valid UTF-8 without control characters,
// of bounded length.
void expectOneSafeLine(const std::string& text) {
  auto config = parseConfig(text);
  ASSERT_FALSE(config.has_value()) << text.substr(0, 80);
  const std::string& error = config.error();
  EXPECT_FALSE(error.empty());
  EXPECT_LT(error.size(), 1000u) << error.substr(0, 200);
  EXPECT_EQ(text::ReplaceInvalidUtf8(error), error) << error;
  EXPECT_TRUE(std::none_of(error.begin(), error.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20;
  })) << error;
}

ConfigChange replaceWith(ConfigFile wanted) {
  return [wanted](ConfigFile& file) { file = wanted; };
}

std::set<std::string> namesIn(const std::string& directory) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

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
  for (const char* text : cases) expectOneSafeLine(text);
  EXPECT_NE(parseConfig("").error().find("unexpected end of input"), std::string::npos);
}

// Outside text quoted in an error is escaped and cut, so the error stays one short line that
// cannot drive a terminal; data after the object is refused rather than lost on the next save.
TEST(ParseConfig, HostileFilesGiveOneSafeLine) {
  using namespace std::string_literals;
  const std::string cases[] = {
      "{}\0{\"defaultEndpoint\": \"lost\"}"s,
      "{\"defaultEndpoint\": \"d\"}\0"s,
      "{\"endpoints\":{\"\n\":0}}",
      "{\"endpoints\":{\"\u001b]0;owned\u0007\r\n\":0}}",
      "{\"endpoints\":{\"\xff\xfe\":0}}",
      "{\"defaultEndpoint\": \"" + std::string(5 << 20, 'a') + "\x1b\n",
      "{\"endpoints\":{\"" + std::string(1 << 20, 'k') + "\":0}}",
      "{\"a\": tru\x1b[31m}",
  };
  for (const auto& text : cases) expectOneSafeLine(text);
  EXPECT_EQ(parseConfig(cases[0]).error(), "invalid config file: a NUL byte at offset 2");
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
  ConfigFile config;
  EXPECT_TRUE(saveConfigFile(context, config, path,
                             replaceWith({"https://d", {{"https://d", Endpoint{}}}})));
  EXPECT_EQ(readFile(path), configText(config));
  EXPECT_EQ(config.DefaultEndpoint, "https://d");
  EXPECT_EQ(fileMode(path), 0600u);
  EXPECT_EQ(fake.out.str(), "");
  // No temporary file is left beside it, only the lock file.
  EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{".korvantarc", ".korvantarc.lock"}));
  EXPECT_EQ(fileMode(path + ".lock"), 0600u);
}

TEST_F(ConfigTest, SaveThroughSymbolicLinkReplacesTargetAndKeepsLink) {
  std::filesystem::create_directory(dir / "real");
  writeFile(dir / "real/config", "{}");
  std::filesystem::create_symlink("real/config", path);
  ConfigFile config;
  EXPECT_TRUE(saveConfigFile(context, config, path, replaceWith({"https://d", {}})));
  EXPECT_TRUE(std::filesystem::is_symlink(path));
  EXPECT_EQ(readFile(dir / "real/config"), configText(config));
  EXPECT_EQ(fileMode(dir / "real/config"), 0600u);
  EXPECT_TRUE(std::filesystem::exists(dir / "real/config.lock"));
}

TEST_F(ConfigTest, SaveIntoDirectoryThatRefusesWritesKeepsOldFile) {
  if (geteuid() == 0) GTEST_SKIP() << "directory permissions do not bind the superuser";
  writeFile(path, "old");
  std::filesystem::permissions(dir.path(), std::filesystem::perms(0500));
  ConfigFile config;
  EXPECT_TRUE(saveConfigFile(context, config, path, replaceWith({"https://d", {}})));
  std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all);
  EXPECT_EQ(fake.out.str(), "Can't write current config to config file\n");
  EXPECT_EQ(readFile(path), "old");
}

// A write cut short (here by the file-size limit, which binds every user) must leave the old
// file as it was rather than a truncated one.
TEST_F(ConfigTest, SaveCutShortKeepsOldFile) {
  writeFile(path, "{\"defaultEndpoint\": \"old\"}");
  writeFile(path + ".lock", "");
  ConfigFile config;
  {
    test_support::FileSizeLimit limit(16);
    EXPECT_TRUE(saveConfigFile(context, config, path,
                               replaceWith({"https://a-long-enough-endpoint.example", {}})));
  }
  EXPECT_EQ(fake.out.str(), "Can't write current config to config file\n");
  EXPECT_EQ(readFile(path), "{\"defaultEndpoint\": \"old\"}");
  EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{".korvantarc", ".korvantarc.lock"}));
}

TEST_F(ConfigTest, UpdateTokenStoresLocalTimeAndSaves) {
  ConfigFile config{"", {{"https://e", std::nullopt}}};
  EXPECT_TRUE(updateToken(context, "secret", "https://e", config, path));
  ASSERT_TRUE(config.Endpoints.at("https://e").has_value());
  EXPECT_EQ(*config.Endpoints.at("https://e"), (Endpoint{"secret", kFixedTimeText}));
  EXPECT_EQ(readFile(path), configText(config));
}

TEST_F(ConfigTest, SymbolicLinkLoopFailsAndIsKept) {
  std::filesystem::create_symlink(".other", path);
  std::filesystem::create_symlink(".korvantarc", dir / ".other");
  EXPECT_FALSE(getConfig(context, path).has_value());
  EXPECT_EQ(fake.out.str(), "resolve " + path + ": Too many levels of symbolic links\n");
  fake.out.str("");
  ConfigFile config;
  EXPECT_FALSE(saveConfigFile(context, config, path, replaceWith({"https://d", {}})));
  EXPECT_EQ(fake.out.str(), "resolve " + path + ": Too many levels of symbolic links\n");
  EXPECT_TRUE(std::filesystem::is_symlink(path));
  EXPECT_TRUE(std::filesystem::is_symlink(dir / ".other"));
}

// Each save applies its own change to the file as it is then: two runs that read the file
// before either saved keep both changes.
TEST_F(ConfigTest, SavesKeepChangesMadeSinceTheFileWasRead) {
  writeFile(
      path,
      configText({"https://a",
                  {{"https://a", Endpoint{"at", "then"}}, {"https://b", Endpoint{"bt", "then"}}}}));
  auto removing = getConfig(context, path);
  auto storing = getConfig(context, path);
  ASSERT_TRUE(removing && storing);
  EXPECT_TRUE(removeEndpoint(context, *removing, path, "https://a"));
  EXPECT_TRUE(updateToken(context, "ct", "https://c", *storing, path));
  const ConfigFile expected{
      "", {{"https://b", Endpoint{"bt", "then"}}, {"https://c", Endpoint{"ct", kFixedTimeText}}}};
  EXPECT_EQ(readFile(path), configText(expected));
  EXPECT_EQ(*storing, expected);
}

TEST_F(ConfigTest, SaveWaitsForTheLockAndGivesUpWithoutWriting) {
  writeFile(path, "{}");
  int held = open((path + ".lock").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  ConfigFile config;
  // Released while the save waits: the save goes through.
  auto release = std::async(std::launch::async, [held] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    flock(held, LOCK_UN);
  });
  EXPECT_TRUE(updateToken(context, "t1", "https://a", config, path));
  release.get();
  EXPECT_EQ(readFile(path), configText({"", {{"https://a", Endpoint{"t1", kFixedTimeText}}}}));

  // Held throughout: nothing is written and the command must end.
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  EXPECT_FALSE(updateToken(context, "t2", "https://b", config, path));
  close(held);
  EXPECT_EQ(fake.out.str(), "Can't write current config to config file: " + path +
                                ".lock is still held by another run after 10 seconds\n");
  EXPECT_EQ(readFile(path), configText({"", {{"https://a", Endpoint{"t1", kFixedTimeText}}}}));
}

TEST_F(ConfigTest, SaveStopsWhenTheFileNoLongerParses) {
  ConfigFile config;
  writeFile(path, "{} trailing");
  EXPECT_FALSE(updateToken(context, "t", "https://a", config, path));
  EXPECT_EQ(readFile(path), "{} trailing");
  const std::string printed = fake.out.str();
  EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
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
}  // namespace cmd::client
