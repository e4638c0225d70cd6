/*
 * Checks path joining, link resolving, the readability test and lock files. Joining is tested on
 * text alone; the other tests build real files and links in a TempDir and compare results and
 * error messages with what the system reports. The lock tests open the same path twice in one
 * process, which works because each open takes part in locking on its own.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <utility>

#include "pkg/files/open_files.h"
#include "pkg/files/paths.h"
#include "tests/support/files.h"

namespace files {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

TEST(JoinPath, OneSeparatorBetweenAndNoneAtTheEnd) {
  struct Case {
    const char* directory;
    const char* name;
    const char* joined;
  };
  const Case cases[] = {
      {"/home/ann", ".korvantarc", "/home/ann/.korvantarc"},
      {"/home/ann/", ".korvantarc", "/home/ann/.korvantarc"},
      {"//home//ann//", ".korvantarc", "/home/ann/.korvantarc"},
      {"/", ".korvantarc", "/.korvantarc"},
      {"", ".korvantarc", ".korvantarc"},
      {"relative", "x/", "relative/x"},
      // Dot segments are names like any other: nothing but separators is cleaned.
      {"/home/./ann/..", "f", "/home/./ann/../f"},
      {"/", "", "/"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JoinPath(c.directory, c.name), c.joined) << c.directory << " " << c.name;
  }
}

TEST(ResolveLinks, FollowsChainsToTheFileOrToWhereItWouldBe) {
  TempDir dir;
  const std::string root = dir.path();
  fs::create_directories(dir / "real/sub");
  test_support::writeFile(dir / "real/config", "{}");
  test_support::writeFile(dir / "plain", "{}");
  fs::create_symlink("real/config", dir / "relative");
  fs::create_symlink(dir / "real/config", dir / "absolute");
  // The target counts from real/sub, where the link lies, so it names real/config.
  fs::create_symlink("../config", dir / "real/sub/up");
  // Two steps: chain leads to real/sub/up, and that to real/sub/../config. The expected path below
  // keeps the "..", as links are followed without normalising.
  fs::create_symlink("real/sub/up", dir / "chain");
  fs::create_symlink("nowhere/config", dir / "dangling");
  const std::pair<std::string, std::string> cases[] = {
      {root + "/plain", root + "/plain"},
      {root + "/missing", root + "/missing"},
      {root + "/relative", root + "/real/config"},
      {root + "/absolute", root + "/real/config"},
      {root + "/chain", root + "/real/sub/../config"},
      // A save creates the file the link names.
      {root + "/dangling", root + "/nowhere/config"},
  };
  for (const auto& [path, resolved] : cases) {
    EXPECT_EQ(ResolveLinks(path), resolved) << path;
  }
}

TEST(ResolveLinks, LoopsAndPathsThroughFilesAreErrors) {
  TempDir dir;
  const std::string root = dir.path();
  // Each link names the other, so the walk never meets a plain file and ends when its count of
  // links runs out.
  fs::create_symlink("b", dir / "a");
  fs::create_symlink("a", dir / "b");
  test_support::writeFile(dir / "file", "");
  EXPECT_EQ(ResolveLinks(root + "/a").error().Message(),
            "resolve " + root + "/a: Too many levels of symbolic links");
  // A plain file stands where a folder is needed. This must not pass for a missing file, which
  // would give the path back as a success.
  EXPECT_EQ(ResolveLinks(root + "/file/config").error().Message(),
            "resolve " + root + "/file/config: Not a directory");
}

TEST(LockFile, OneHolderAtATimeAndReleasedWhenItGoes) {
  TempDir dir;
  const std::string path = dir / "config.lock";
  // Opening creates the file but takes no lock, so second can be open before first locks it.
  auto second = LockFile::Open(path);
  ASSERT_TRUE(second) << second.error().Message();
  {
    auto first = LockFile::Open(path);
    ASSERT_TRUE(first) << first.error().Message();
    EXPECT_EQ(test_support::fileMode(path), 0600u);
    ASSERT_TRUE(first->lockWithin(std::chrono::milliseconds(0)));
    // The lock belongs to the open file and not to the process, so second is refused even here.
    // Its pauses of 1, 2, 4, 8, 16 and 32 ms add up to 63; one of 50 more passes the 100 ms, and
    // the try after it is the last.
    EXPECT_FALSE(second->lockWithin(std::chrono::milliseconds(100)));
  }
  // The first lock went with its file.
  EXPECT_TRUE(second->lockWithin(std::chrono::milliseconds(0)));
}

TEST(LockFile, NeverOpensThroughASymbolicLink) {
  TempDir dir;
  // The link dangles on purpose: an open that followed it would create elsewhere, which the last
  // check would notice.
  fs::create_symlink(dir / "elsewhere", dir / "config.lock");
  auto lock = LockFile::Open(dir / "config.lock");
  ASSERT_FALSE(lock);
  // Only the start of the message is compared, since the reason for refusing a link can differ
  // between systems.
  EXPECT_TRUE(lock.error().Message().starts_with("open " + (dir / "config.lock").string() + ": "))
      << lock.error().Message();
  EXPECT_FALSE(fs::exists(dir / "elsewhere"));
}

TEST(CheckReadable, GivesTheSystemsReason) {
  TempDir dir;
  test_support::writeFile(dir / "present", "x");
  EXPECT_TRUE(CheckReadable(dir / "present"));
  // The whole message is compared, to show that it carries neither the path nor the operation.
  EXPECT_EQ(CheckReadable(dir / "absent").error().Message(), "No such file or directory");
}

}  // namespace
}  // namespace files
