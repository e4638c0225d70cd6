/*
 * Runs whole command lines through Run against the generated TemplateFS and compares status,
 * output and error text. Expected sizes and texts come from the catalogue's source files or from
 * the store's own entries, so most checks hold whether a file is kept as gzip or as plain text.
 * Record counts, names and some times are fixed in the tests and change with the catalogue. The
 * last test calls FormatTime directly.
 */
#include "cmd/templates/tool.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "pkg/templates/fs_generated.h"
#include "tests/support/files.h"

namespace cmd::templates_tool {
namespace {

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

Outcome run(std::vector<std::string_view> args) {
  std::ostringstream out;
  std::ostringstream err;
  const int status = Run(::templates::TemplateFS, args, out, err);
  return {status, out.str(), err.str()};
}

// The newline that ends the text adds no empty last element, so the size is the number of printed
// lines.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The path begins with a slash and is appended to the catalogue directory as it stands. A file
// that cannot be read gives an empty text, which then shows up as a mismatch with a non-empty
// record.
std::string sourceText(const std::string& path) {
  return test_support::readFile(KORVANTA_CATALOGUE_DIR + path).value_or("");
}

TEST(ToolTest, LsListsKindSizeTimeAndName) {
  const Outcome root = run({"ls"});
  EXPECT_EQ(root.status, 0);
  EXPECT_EQ(root.err, "");
  const auto listed = lines(root.out);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_TRUE(
      std::regex_match(listed[0], std::regex(R"(d 0 2023-06-16T08:40:03\.9\d{8}Z community)")))
      << listed[0];
  EXPECT_EQ(listed[1], "d 0 2023-06-16T08:40:03.964210088Z saas");

  // The missing leading slash, the doubled one and the trailing one all still lead to
  // /saas/workspace.
  const Outcome workspace = run({"ls", "saas//workspace/"});
  ASSERT_EQ(workspace.status, 0);
  const auto files = lines(workspace.out);
  ASSERT_EQ(files.size(), 2u);
  // The listed size is that of the plain text even when the record is held as gzip, hence the
  // pattern that takes either kind letter.
  const std::string size = std::to_string(sourceText("/saas/workspace/workspace.html").size());
  EXPECT_TRUE(std::regex_match(
      files[1], std::regex("[fz] " + size + R"( 2023-11-21T10:25:07\.738691017Z workspace\.html)")))
      << files[1];
  EXPECT_TRUE(files[0].ends_with(" report.html")) << files[0];
}

TEST(ToolTest, CatPrintsTheText) {
  for (const std::string path :
       {"/saas/errors/default.html", "/community/notifications/user-welcome-inbox-summary.md"}) {
    const Outcome cat = run({"cat", path});
    EXPECT_EQ(cat.status, 0) << cat.err;
    // Comparing inside EXPECT_TRUE makes a failure print the path instead of two whole documents.
    EXPECT_TRUE(cat.out == sourceText(path)) << path;
  }
}

TEST(ToolTest, StatDescribesOneRecord) {
  const Outcome dir = run({"stat", "/community/login"});
  EXPECT_EQ(dir.status, 0);
  const auto dirLines = lines(dir.out);
  ASSERT_EQ(dirLines.size(), 6u);
  EXPECT_EQ(dirLines[0], "name: login");
  EXPECT_EQ(dirLines[1], "kind: d");
  EXPECT_EQ(dirLines[2], "size: 0");
  EXPECT_EQ(dirLines[3], "held: 0");
  // The leading 0 comes from the tool's format. The rest is octal 20000000000, which is bit 31,
  // the mark of a directory, plus the permissions 755.
  EXPECT_EQ(dirLines[4], "mode: 020000000755");
  EXPECT_TRUE(dirLines[5].starts_with("modified: 2023-06-16T08:40:03.")) << dirLines[5];

  const std::string path = "/saas/errors/default.html";
  const auto info = ::templates::TemplateFS.Lookup(path);
  ASSERT_NE(info, nullptr);
  const auto* gzip = ::templates::AsGzipBytes(*info);
  const Outcome file = run({"stat", path});
  const auto fileLines = lines(file.out);
  ASSERT_EQ(fileLines.size(), 6u);
  EXPECT_EQ(fileLines[1], gzip != nullptr ? "kind: z" : "kind: f");
  EXPECT_EQ(fileLines[2], "size: " + std::to_string(sourceText(path).size()));
  // The held size is compared only for a gzip record; for a plain one the kind and size lines
  // above are the check.
  if (gzip != nullptr) {
    EXPECT_EQ(fileLines[3], "held: " + std::to_string(gzip->GzipBytes().size()));
  }
  EXPECT_EQ(fileLines[4], "mode: 0444");
}

TEST(ToolTest, TreeVisitsEveryRecordThenTotals) {
  const Outcome tree = run({"tree"});
  EXPECT_EQ(tree.status, 0);
  const auto printed = lines(tree.out);
  // One line for each of the 188 records, 24 directories and 164 files, then the five lines of
  // totals.
  ASSERT_EQ(printed.size(), 188u + 5u);
  // The first four lines go straight down one branch, which pins that a parent comes before its
  // children.
  EXPECT_TRUE(printed[0].ends_with(" /")) << printed[0];
  EXPECT_TRUE(printed[1].ends_with(" /community")) << printed[1];
  EXPECT_TRUE(printed[2].ends_with(" /community/errors")) << printed[2];
  EXPECT_TRUE(printed[3].ends_with(" /community/errors/default.html")) << printed[3];

  // The sums are made again from the store's flat list of entries, independently of the recursive
  // walk, so a record that the walk skips or visits twice shows up.
  std::int64_t textBytes = 0;
  std::int64_t heldBytes = 0;
  for (const auto& entry : ::templates::TemplateFS.Entries()) {
    if (entry.info->IsDir()) continue;
    textBytes += entry.info->Size();
    const auto* gzip = ::templates::AsGzipBytes(*entry.info);
    heldBytes +=
        gzip != nullptr ? static_cast<std::int64_t>(gzip->GzipBytes().size()) : entry.info->Size();
  }
  const std::vector<std::string> totals(printed.end() - 5, printed.end());
  EXPECT_EQ(totals, (std::vector<std::string>{"records: 188", "directories: 24", "files: 164",
                                              "text bytes: " + std::to_string(textBytes),
                                              "held bytes: " + std::to_string(heldBytes)}));
}

TEST(ToolTest, FailuresAreOneLineOnTheErrorStream) {
  // Paths appear in messages as the store resolves them: "/saas/nope/.." collapses to "/saas", and
  // leading ".." steps stop at the root, so "../../etc/passwd" is looked up as "/etc/passwd".
  // Reading a directory or listing a file gets past opening and fails in the step after it.
  const struct {
    std::vector<std::string_view> args;
    int status;
    std::string message;  // the first line of the error stream
  } cases[] = {
      {{"cat", "/saas/nope/../missing.txt"},
       1,
       "korvanta-templates: open /saas/missing.txt: file does not exist"},
      {{"cat", "/community/login"}, 1, "korvanta-templates: cannot Read from directory login"},
      {{"ls", "/community/login/login.html"},
       1,
       "korvanta-templates: cannot Readdir from file login.html"},
      {{"stat", "../../etc/passwd"},
       1,
       "korvanta-templates: open /etc/passwd: file does not exist"},
      {{"frobnicate"}, 2, "korvanta-templates: unknown command \"frobnicate\""},
      // Outside bytes that would drive a terminal or are not UTF-8 are shown escaped.
      {{"cat", "/a\x1b[2J\xff"},
       1,
       "korvanta-templates: open /a\\x1b[2J\\xff: file does not exist"},
      {{"frob\x07"}, 2, "korvanta-templates: unknown command \"frob\\x07\""},
      {{}, 2, "usage:"},
      {{"cat"}, 2, "usage:"},
  };
  for (const auto& c : cases) {
    const Outcome outcome = run(c.args);
    EXPECT_EQ(outcome.status, c.status) << c.message;
    EXPECT_EQ(outcome.out, "") << c.message;
    const auto err = lines(outcome.err);
    ASSERT_FALSE(err.empty()) << c.message;
    EXPECT_EQ(err[0], c.message);
    // Only failures of a command are a single line. Those with status 2 go on with the usage text,
    // so just their first line is compared.
    if (c.status == 1) {
      EXPECT_EQ(err.size(), 1u) << c.message;
    }
  }
}

TEST(ToolTest, HelpPrintsTheUsageOnTheOutputStream) {
  // An empty command line prints nothing but the usage text, which makes it the reference for both
  // help flags.
  const Outcome wrong = run({});
  for (std::string_view flag : {"--help", "-h"}) {
    const Outcome outcome = run({flag});
    EXPECT_EQ(outcome.status, 0) << flag;
    EXPECT_EQ(outcome.err, "") << flag;
    // The same text a wrong call gets on the error stream, every command named in it.
    EXPECT_EQ(outcome.out, wrong.err) << flag;
    for (const Command& command : Commands()) {
      EXPECT_NE(outcome.out.find("korvanta-templates " + std::string(command.name)),
                std::string::npos)
          << command.name;
    }
  }
  // Only as the command: after one, the flag is that command's argument.
  EXPECT_EQ(run({"cat", "--help"}).status, 1);
  // Flags are matched by exact case, so this is an unknown command.
  EXPECT_EQ(run({"--HELP"}).status, 2);
}

TEST(ToolTest, FormatTimeKeepsAllNineDigits) {
  using namespace std::chrono;
  EXPECT_EQ(FormatTime(::templates::TimePoint{sys_days{2023y / 11 / 21} + 10h + 25min + 7s + 5ns}),
            "2023-11-21T10:25:07.000000005Z");
  // A default TimePoint is the epoch, and its empty fraction is still written with nine zeros.
  EXPECT_EQ(FormatTime(::templates::TimePoint{}), "1970-01-01T00:00:00.000000000Z");
}

}  // namespace
}  // namespace cmd::templates_tool
