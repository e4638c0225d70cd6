// The test support itself: what a run captures, the environment a program gets, the temporary
// folder's clean-up, and the browser's readings that the escaping tests and fuzz targets trust,
// since every end-to-end test leans on them.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/html_view.h"
#include "tests/support/process.h"

namespace {

namespace fs = std::filesystem;
using test_support::Outcome;
using test_support::Process;
using test_support::run;
using test_support::TempDir;

// Each expected Outcome reads status, signal, standard output, standard error. The third case
// gives input that printf never reads, which must not disturb the result; the last is ended by a
// signal, so its status is -1 and the signal number tells how it ended.
TEST(Run, CapturesBothStreamsTheStatusAndTheInput) {
  const struct {
    std::string script;
    std::string input;
    Outcome expected;
  } cases[] = {
      {"cat; echo \"$1\" >&2; exit 3", "line one\nline two", {3, 0, "line one\nline two", "a b\n"}},
      {"cat", "", {0, 0, "", ""}},
      {"printf 'no newline'", "ignored\n", {0, 0, "no newline", ""}},
      {"kill -TERM $$", "", {-1, SIGTERM, "", ""}},
  };
  for (const auto& c : cases) {
    // After -c and the script, "sh" becomes $0 and "a b" becomes $1, so the first case's "a b\n"
    // on standard error also shows that an argument with a blank arrives whole.
    const Outcome outcome = run({"/bin/sh", "-c", c.script, "sh", "a b"}, {}, c.input);
    EXPECT_EQ(outcome.status, c.expected.status) << c.script;
    EXPECT_EQ(outcome.signal, c.expected.signal) << c.script;
    EXPECT_EQ(outcome.out, c.expected.out) << c.script;
    EXPECT_EQ(outcome.err, c.expected.err) << c.script;
  }
}

TEST(Run, TheEnvironmentIsExactlyTheGivenEntries) {
  const Outcome outcome = run({"/usr/bin/env"}, {"ONE=1", "TWO=two words"});
  EXPECT_EQ(outcome.out, "ONE=1\nTWO=two words\n");

  // Set in this process, because inheritedEnvironment reads the environment of the process that
  // calls it. The checks below do not stop the test when they fail, so the unsetenv at the end
  // still runs and later tests do not see the probe.
  setenv("KORVANTA_SUPPORT_PROBE", "seen", 1);
  const auto inherited = test_support::inheritedEnvironment();
  EXPECT_NE(std::find(inherited.begin(), inherited.end(), "KORVANTA_SUPPORT_PROBE=seen"),
            inherited.end());
  const auto without = test_support::inheritedEnvironment(
      [](std::string_view name) { return name == "KORVANTA_SUPPORT_PROBE"; });
  // One entry fewer, so the filter took out the probe and nothing else.
  EXPECT_EQ(without.size() + 1, inherited.size());
  EXPECT_EQ(run({"/usr/bin/env"}, without).out.find("KORVANTA_SUPPORT_PROBE"), std::string::npos);
  unsetenv("KORVANTA_SUPPORT_PROBE");
}

TEST(Run, AProgramThatCannotStartSaysSoAndHasNoStatus) {
  // The two ways to fail here are a path that does not exist and an empty argument list, which has
  // no args[0] to start.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"/nonexistent/program"}, std::vector<std::string>{}}) {
    const Outcome outcome = run(args, {});
    EXPECT_EQ(outcome.status, -1);
    EXPECT_FALSE(outcome.err.empty());
  }
  const Outcome named = run({"/nonexistent/program"}, {});
  EXPECT_EQ(named.err.find("cannot start /nonexistent/program: "), 0u) << named.err;
}

// Many at once, each with its own output; one left running is interrupted and reported so.
TEST(Process, RunsSideBySideAndCanBeInterrupted) {
  // The vector reserves no room, so it moves running Process values as it grows; a move has to
  // hand over the child without killing it or losing its output files.
  std::vector<Process> started;
  for (int i = 0; i < 20; ++i) {
    started.emplace_back(
        std::vector<std::string>{"/bin/sh", "-c", "cat; echo $0", std::to_string(i)},
        std::vector<std::string>{}, "run " + std::to_string(i) + "\n");
  }
  // Run 3 prints its input and then $0, giving "run 3\n3\n"; output mixed up between runs would
  // show here.
  for (int i = 0; i < 20; ++i) {
    const Outcome outcome = started[i].wait();
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, "run " + std::to_string(i) + "\n" + std::to_string(i) + "\n");
  }

  // With exec, sleep replaces the shell under the same pid, so the signal reaches the sleeping
  // program itself and leaves no child of the shell behind.
  Process waiting({"/bin/sh", "-c", "echo ready; exec sleep 60"}, {});
  ASSERT_TRUE(waiting.started());
  // Polls every 10 ms, 500 times at most, so about 5 seconds, until the program has shown that it
  // runs.
  for (int polls = 0; polls < 500 && waiting.outputSoFar().empty(); ++polls) usleep(10000);
  EXPECT_EQ(waiting.outputSoFar(), "ready\n");
  EXPECT_TRUE(waiting.running());
  waiting.signal(SIGINT);
  const Outcome outcome = waiting.wait();
  EXPECT_EQ(outcome.signal, SIGINT);
  EXPECT_EQ(outcome.status, -1);
  EXPECT_FALSE(waiting.running());
}

TEST(TempDir, IsRemovedWithItsContentsEvenWithoutPermissions) {
  fs::path kept;
  {
    TempDir folder("support-test");
    kept = folder.path();
    ASSERT_TRUE(fs::is_directory(kept));
    fs::create_directories(folder / "inner");
    test_support::writeFile(folder / "inner" / "file", "text");
    EXPECT_EQ(test_support::readFile(folder / "inner" / "file"), "text");
    // Without write permission on the folder its entries cannot be removed by an ordinary user, so
    // the clean-up has to restore the permission first.
    fs::permissions(kept, fs::perms::owner_read | fs::perms::owner_exec);
  }
  EXPECT_FALSE(fs::exists(kept));

  TempDir first("support-test");
  const fs::path moved = first.path();
  {
    TempDir second(std::move(first));
    EXPECT_EQ(second.path(), moved);
  }
  // Checked while the moved-from `first` still exists: the folder went with `second`, its new
  // owner.
  EXPECT_FALSE(fs::exists(moved));
}

TEST(Files, ReadingAMissingFileGivesNothingAndModesAreThePermissionBits) {
  TempDir folder("support-test");
  EXPECT_EQ(test_support::readFile(folder / "absent"), std::nullopt);
  EXPECT_EQ(test_support::fileMode(folder / "absent"), 0u);
  // The explicit length keeps the zero byte and the "b"; built from the literal alone, the string
  // would end after "a".
  test_support::writeFile(folder / "file", std::string("a\0b", 3));
  // Set explicitly, since the mode a new file gets depends on the umask.
  fs::permissions(folder / "file", fs::perms(0640));
  EXPECT_EQ(test_support::readFile(folder / "file"), std::string("a\0b", 3));
  EXPECT_EQ(test_support::fileMode(folder / "file"), 0640u);
}

// Descriptors' parentheses do not nest, and a ')' outside them is a plain character.
TEST(HtmlView, SrcsetCandidatesSplitAtCommasOutsideParentheses) {
  // In the second row the first '(' opens, the next is plain text, and the single ')' closes, so
  // the comma after it splits off z. In the third the parenthesis never closes, and the rest
  // belongs to a's descriptors.
  const struct {
    const char* srcset;
    std::vector<std::string> urls;
  } rows[] = {
      {"a 2x) b (c, d), e", {"a", "e"}},
      {"a ((x, y), z", {"a", "z"}},
      {"a (x, y, b,c,, d 1x", {"a"}},
      {"a, b 2x,c", {"a", "b", "c"}},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(test_support::HtmlUrls(std::string("<img srcset=\"") + row.srcset + "\">"), row.urls)
        << row.srcset;
  }
}

// A keyword after '.' or "?." names a property, so the '/' after it divides.
TEST(HtmlView, AKeywordAfterADotNamesAProperty) {
  // The last row is the contrast: with no dot before it, return is a keyword, so "/ b /" reads as
  // one regular expression, the R, instead of two divisions.
  const struct {
    const char* code;
    std::string shape;
  } rows[] = {
      {"x = a.return / b / c", "N=N.N/N/N"},
      {"x = a?.typeof / b / c", "N=N?.N/N/N"},
      {"x = a\n  .in / b / c", "N=N.N/N/N"},
      {"return / b / c", "NRN"},
  };
  for (const auto& row : rows) {
    const std::string html = std::string("<script>") + row.code + "</script>";
    // The braces tie the match to the script's whole shape, so a longer shape that merely contains
    // the expected one does not pass.
    EXPECT_NE(test_support::HtmlShape(html).find("{" + row.shape + "}"), std::string::npos)
        << row.code << " read as " << test_support::HtmlShape(html);
  }
}

}  // namespace
