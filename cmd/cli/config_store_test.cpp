/*
 * Runs the loading and saving of the configuration against real files: missing and malformed
 * input, permissions, symbolic links, writes cut short and a lock that another holder keeps. A
 * case calls getConfig, saveConfigFile or the token functions built on it, then compares the
 * result, the ConfigFile in memory and the bytes on disk. Several also check that fake.out stays
 * empty, because a save returns its warnings and errors and leaves the printing to the command.
 */
#include "cmd/cli/config_store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <set>
#include <thread>

#include "cmd/cli/credentials.h"
#include "tests/support/client_run.h"

namespace cmd::client {
namespace {

using namespace test_support;

// What a save says when it could not write the file and the run goes on in memory.
const SaveWarnings kUnwritten{"Can't write current config to config file"};

// Ignores what the save read from disk, so the file must end up as exactly the given
// configuration. The lambda holds its own copy because a reference to the parameter would dangle
// once this function returns.
ConfigChange replaceWith(ConfigFile wanted) {
  return [wanted](ConfigFile& file) { file = wanted; };
}

// Gives bare names in a set because the order of directory iteration is unspecified; it does not
// descend into subdirectories.
std::set<std::string> namesIn(const std::string& directory) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// Protected inheritance is enough for the test bodies to use the members of ConfigHome, since
// TEST_F derives a class from this one for each test.
class ConfigTest : public ::testing::Test, protected ConfigHome {};

TEST_F(ConfigTest, MissingFileIsAnEmptyConfigurationAndCreatesNothing) {
  auto config = getConfig(path);
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(*config, ConfigFile{});
  EXPECT_EQ(fake.out.str(), "");
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(ConfigTest, UnreadableOrInvalidFilesFailWithOneLineAndStayAsTheyWere) {
  std::filesystem::create_directory(dir / "directory");
  // A text of std::nullopt means the path is used as it stands: nothing is written first and no
  // content is compared afterwards. The other texts are an empty file, valid JSON of the wrong
  // shape (a number for endpoints, true for a token, an array at the top) and an object without
  // its closing brace.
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
    auto config = getConfig(file);
    ASSERT_FALSE(config.has_value()) << file;
    ASSERT_FALSE(config.error().empty());
    EXPECT_EQ(config.error().find('\n'), std::string::npos) << config.error();
    if (text) {
      EXPECT_EQ(readFile(file), *text);
    }
  }
}

TEST_F(ConfigTest, UnopenableFileFails) {
  if (geteuid() == 0) GTEST_SKIP() << "file permissions do not bind the superuser";
  writeFile(path, "{}");
  std::filesystem::permissions(path, std::filesystem::perms::none);
  auto config = getConfig(path);
  ASSERT_FALSE(config.has_value());
  // Only the path is looked for, so the rest of the wording may change without breaking the test.
  EXPECT_NE(config.error().find(path), std::string::npos);
}

TEST_F(ConfigTest, SaveWritesOwnerOnlyFileEvenOverWiderOne) {
  writeFile(path, "{}");
  // The mode is set outright so that the umask plays no part; a save that kept the old file's mode
  // would leave 0644 and fail the check for 0600.
  std::filesystem::permissions(path, std::filesystem::perms(0644));
  ConfigFile config;
  EXPECT_TRUE(saveConfigFile(config, path, replaceWith({"https://d", {{"https://d", Endpoint{}}}}),
                             context.configLockWait));
  // config began empty, so this match shows that the save also put its result into config; the
  // next check rules out that both stayed empty.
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
  // The link's target is relative, so it is resolved from the folder that holds the link and not
  // from the working directory.
  std::filesystem::create_symlink("real/config", path);
  ConfigFile config;
  EXPECT_TRUE(saveConfigFile(config, path, replaceWith({"https://d", {}}), context.configLockWait));
  EXPECT_TRUE(std::filesystem::is_symlink(path));
  EXPECT_EQ(readFile(dir / "real/config"), configText(config));
  EXPECT_EQ(fileMode(dir / "real/config"), 0600u);
  // The lock sits beside the target so that a run using the link and a run using the real name
  // wait for the same lock.
  EXPECT_TRUE(std::filesystem::exists(dir / "real/config.lock"));
}

TEST_F(ConfigTest, SaveIntoDirectoryThatRefusesWritesKeepsOldFile) {
  if (geteuid() == 0) GTEST_SKIP() << "directory permissions do not bind the superuser";
  // This text is not JSON: a save that got as far as reading the file again would return a parse
  // error instead of the warning expected below.
  writeFile(path, "old");
  // Mode 0500 lets the directory be listed and entered but not changed, so neither a lock file nor
  // a replacement can be created in it.
  std::filesystem::permissions(dir.path(), std::filesystem::perms(0500));
  ConfigFile config;
  const auto saved =
      saveConfigFile(config, path, replaceWith({"https://d", {}}), context.configLockWait);
  // Restored before the assertions, because a failing ASSERT_TRUE returns at once and would leave
  // a directory whose files cannot be removed.
  std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(*saved, kUnwritten);
  EXPECT_EQ(fake.out.str(), "");
  EXPECT_EQ(readFile(path), "old");
}

// A write cut short (here by the file-size limit, which binds every user) must leave the old
// file as it was rather than a truncated one.
TEST_F(ConfigTest, SaveCutShortKeepsOldFile) {
  writeFile(path, "{\"defaultEndpoint\": \"old\"}");
  writeFile(path + ".lock", "");
  ConfigFile config;
  {
    // The endpoint alone is 38 characters, so the new text cannot fit within 16 bytes.
    test_support::FileSizeLimit limit(16);
    const auto saved =
        saveConfigFile(config, path, replaceWith({"https://a-long-enough-endpoint.example", {}}),
                       context.configLockWait);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(*saved, kUnwritten);
  }
  EXPECT_EQ(readFile(path), "{\"defaultEndpoint\": \"old\"}");
  // A third name here would be a partly written replacement left behind.
  EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{".korvantarc", ".korvantarc.lock"}));
}

// A lock file that cannot be opened (here a symbolic link planted in its place, which is never
// followed) means nothing is written: the run goes on with the change in memory only.
TEST_F(ConfigTest, SaveWithoutItsLockFileWritesNothingAndKeepsTheChangeInMemory) {
  writeFile(path, "{}");
  // The link's target does not exist, so an open that followed the link and created the file would
  // make "planted" appear, which the last check looks for.
  std::filesystem::create_symlink(dir / "planted", path + ".lock");
  ConfigFile config;
  const auto saved =
      saveConfigFile(config, path, replaceWith({"https://d", {}}), context.configLockWait);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(*saved, kUnwritten);
  EXPECT_EQ(config.DefaultEndpoint, "https://d");
  EXPECT_EQ(readFile(path), "{}");
  EXPECT_FALSE(std::filesystem::exists(dir / "planted"));
}

TEST_F(ConfigTest, SymbolicLinkLoopFailsAndIsKept) {
  // The two links name each other, so resolving either one never reaches a file.
  std::filesystem::create_symlink(".other", path);
  std::filesystem::create_symlink(".korvantarc", dir / ".other");
  const std::string loop = "resolve " + path + ": Too many levels of symbolic links";
  auto loaded = getConfig(path);
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error(), loop);
  ConfigFile config;
  // An unresolvable path ends the save with an error, not with the kUnwritten warning: there is no
  // target to put a lock beside.
  auto saved = saveConfigFile(config, path, replaceWith({"https://d", {}}), context.configLockWait);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(), loop);
  EXPECT_EQ(fake.out.str(), "");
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
  auto removing = getConfig(path);
  auto storing = getConfig(path);
  ASSERT_TRUE(removing && storing);
  EXPECT_TRUE(removeEndpoint(context, *removing, path, "https://a"));
  EXPECT_TRUE(updateToken(context, "ct", "https://c", *storing, path));
  const ConfigFile expected{
      "", {{"https://b", Endpoint{"bt", "then"}}, {"https://c", Endpoint{"ct", kFixedTimeText}}}};
  EXPECT_EQ(readFile(path), configText(expected));
  EXPECT_EQ(*storing, expected);
}

TEST_F(ConfigTest, SaveWaitsForTheLockAndGivesUpWithoutWriting) {
  // Long enough for the release below, short enough that giving up takes no ten seconds.
  context.configLockWait = std::chrono::seconds(2);
  writeFile(path, "{}");
  // A flock lock belongs to the open file description, so this descriptor shuts out the save's own
  // even though both are in one process.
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
  // Waits for the release to finish, so that its unlock cannot come after the flock below and drop
  // the second lock.
  release.get();
  EXPECT_EQ(readFile(path), configText({"", {{"https://a", Endpoint{"t1", kFixedTimeText}}}}));

  // Held throughout: nothing is written and the command must end.
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  auto stored = updateToken(context, "t2", "https://b", config, path);
  // Closing gives up the lock, and doing so before the assertions keeps an early return from
  // leaking the descriptor.
  close(held);
  ASSERT_FALSE(stored.has_value());
  EXPECT_EQ(stored.error(), "Can't write current config to config file: " + path +
                                ".lock is still held by another run after 2 seconds");
  EXPECT_EQ(fake.out.str(), "");
  EXPECT_EQ(readFile(path), configText({"", {{"https://a", Endpoint{"t1", kFixedTimeText}}}}));
}

TEST_F(ConfigTest, SaveStopsWhenTheFileNoLongerParses) {
  ConfigFile config;
  // A complete object followed by more text: a parser that stopped at the closing brace would
  // accept it, and the save would then wipe out the rest.
  writeFile(path, "{} trailing");
  auto stored = updateToken(context, "t", "https://a", config, path);
  EXPECT_EQ(readFile(path), "{} trailing");
  ASSERT_FALSE(stored.has_value());
  EXPECT_FALSE(stored.error().empty());
  EXPECT_EQ(stored.error().find('\n'), std::string::npos) << stored.error();
  EXPECT_EQ(fake.out.str(), "");
}

}  // namespace
}  // namespace cmd::client
