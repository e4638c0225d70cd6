/*
 * Checks that a replacement puts the new text and mode in place, and that a failed one leaves the
 * old file with no temporary file or open descriptor behind. Reading is checked for whole contents
 * and for one-line errors that name the failed step. Each fixture test works in a temporary
 * directory of its own and compares the names in it to find leftovers.
 */
#include "pkg/files/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>

#include "tests/support/files.h"

namespace {

namespace fs = std::filesystem;

class ReplaceAtomically : public ::testing::Test {
 protected:
  static std::string read(const fs::path& path) {
    return test_support::readFile(path).value_or("");
  }
  std::set<std::string> names() {
    std::set<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir.path()))
      found.insert(entry.path().filename());
    return found;
  }
  // /dev/fd lists the process's open descriptors on Linux and Darwin alike.
  static size_t openDescriptors() {
    // The listing can include the descriptor it opens itself, so a single count means little; only
    // two counts taken the same way can be compared.
    return static_cast<size_t>(std::distance(fs::directory_iterator("/dev/fd"), {}));
  }

  test_support::TempDir dir{"files-test"};
};

TEST_F(ReplaceAtomically, ReplacesTheFileWithTheModeAndLeavesNothingBeside) {
  const std::string path = dir / "state";
  test_support::writeFile(path, "old");
  // Starts from a mode other than 0600, so the check below shows that the old file's mode is not
  // carried over.
  fs::permissions(path, fs::perms(0644));
  ASSERT_TRUE(files::ReplaceAtomically(path, "new text\n", 0600));
  EXPECT_EQ(read(path), "new text\n");
  EXPECT_EQ(fs::status(path).permissions(), fs::perms(0600));
  EXPECT_EQ(names(), std::set<std::string>{"state"});
}

// A write cut short by the file-size limit (it binds every user, root included) keeps the old
// file, removes the temporary one and closes its descriptor.
TEST_F(ReplaceAtomically, FailedWriteKeepsTheOldFileAndLeaksNothing) {
  const std::string path = dir / "state";
  test_support::writeFile(path, "old");
  const size_t before = openDescriptors();
  auto result = [&] {
    // The limit is in scope for the replacement alone. At most 4 of the 22 bytes fit, so writeAll
    // fails when it goes on with the rest.
    test_support::FileSizeLimit limit(4);
    return files::ReplaceAtomically(path, "longer than four bytes", 0600);
  }();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().Message(), "cannot write " + path + ": File too large");
  EXPECT_EQ(read(path), "old");
  EXPECT_EQ(names(), std::set<std::string>{"state"});
  EXPECT_EQ(openDescriptors(), before);
}

TEST_F(ReplaceAtomically, MissingDirectoryIsOneLine) {
  // The temporary file is made beside the target, so the missing folder already stops mkostemp.
  auto result = files::ReplaceAtomically(dir / "absent/state", "x", 0600);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().Message(),
            "cannot write " + (dir / "absent/state").string() + ": No such file or directory");
}

TEST(ReadAll, ReadsWholeFilesAndNamesWhatFailed) {
  test_support::TempDir dir{"files-test"};
  // Larger than ReadAll's 16384-byte buffer: the text has to be joined from at least seven reads.
  const std::string big(100'000, 'x');
  test_support::writeFile(dir / "big", big);
  test_support::writeFile(dir / "empty", "");
  EXPECT_EQ(files::ReadAll(dir / "big"), big);
  EXPECT_EQ(files::ReadAll(dir / "empty"), "");

  const std::string missing = dir / "missing";
  auto read = files::ReadAll(missing);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().CodeAs<files::Code>(), files::Code::kNotFound);
  EXPECT_EQ(read.error().Message(), "open " + missing + ": No such file or directory");

  const std::string folder = dir.path();
  // A folder can be opened read-only, so the failure comes from read and not from open.
  read = files::ReadAll(folder);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().CodeAs<files::Code>(), files::Code::kFailed);
  EXPECT_EQ(read.error().Message(), "read " + folder + ": Is a directory");
}

}  // namespace
