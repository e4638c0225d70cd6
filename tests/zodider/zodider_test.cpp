// Runs the built zodider program as a user would: arguments, standard input, both output
// streams and the exit status.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "pkg/zodider/xsemver/version.h"

namespace {

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

std::string readFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

std::string shellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

class Zodider : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "zodider-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    directory_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(directory_); }

  Outcome run(const std::vector<std::string>& args, const std::string& input = "") {
    std::ofstream(directory_ / "in", std::ios::binary) << input;
    std::string command = shellQuote(ZODIDER_BINARY);
    for (const auto& arg : args) command += " " + shellQuote(arg);
    command += " <" + shellQuote(directory_ / "in") + " >" + shellQuote(directory_ / "out") +
               " 2>" + shellQuote(directory_ / "err");
    const int result = std::system(command.c_str());
    return {WIFEXITED(result) ? WEXITSTATUS(result) : -1, readFile(directory_ / "out"),
            readFile(directory_ / "err")};
  }

  std::filesystem::path directory_;
};

TEST_F(Zodider, HelpGoesToStandardOutput) {
  const Outcome outcome = run({"--help"});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_NE(outcome.out.find("Usage: zodider SCHEME COMMAND"), std::string::npos);
  EXPECT_EQ(outcome.err, "");
}

TEST_F(Zodider, SortsManyVersionsFromStandardInput) {
  std::mt19937 random(3);
  std::string input;
  std::vector<std::string> lines;
  for (int i = 0; i < 5000; ++i) {
    std::string line = std::to_string(random() % 12) + "." + std::to_string(random() % 12) + "." +
                       std::to_string(random() % 12);
    if (random() % 3 == 0) line += "-rc." + std::to_string(random() % 4);
    if (random() % 5 == 0) line = "v" + line;
    lines.push_back(line);
    input += line + "\n";
  }
  const Outcome outcome = run({"xsemver", "sort"}, input);
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  std::vector<std::string> sorted;
  std::istringstream output(outcome.out);
  for (std::string line; std::getline(output, line);) sorted.push_back(line);
  ASSERT_EQ(sorted.size(), lines.size());
  std::vector<std::string> expected = lines;
  std::stable_sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) {
    return zodider::xsemver::ParseVersion(a)->LessThan(*zodider::xsemver::ParseVersion(b));
  });
  EXPECT_EQ(sorted, expected);
}

TEST_F(Zodider, StatusesAndStreams) {
  Outcome outcome = run({"xsemver", "check", "~1.2", "1.2.9", "1.3.0"});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.out,
            "1.2.9: ok\n1.3.0: 1.3.0 does not have same major and minor version as 1.2\n");

  outcome = run({"xsemver", "check"}, "1.2.3 - 1.4\t1.4.2\n");
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, "ok\n");

  outcome = run({"xsemver", "compare"}, "1.2.3 1.2.3.0\n\n");
  EXPECT_EQ(outcome.status, 2);
  EXPECT_EQ(outcome.out, "0\n");
  EXPECT_EQ(outcome.err, "zodider: line 2: expected two versions \"A B\"\n");

  outcome = run({"xsemver", "normalize", "1.2.3.4.5"});
  EXPECT_EQ(outcome.status, 2);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1);
}

}  // namespace
