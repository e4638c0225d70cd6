// Differential test: this library compares generated versions exactly as Maven's own comparator
// does, and prints them in the same canonical form.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>

#include "pkg/zodider/maven/testdata/generated_versions.h"
#include "pkg/zodider/maven/version.h"
#include "tests/support/process.h"

namespace zodider::maven {
namespace {

namespace fs = std::filesystem;

// Tries the folders of PATH in their order and returns the first entry with execute permission.
std::optional<fs::path> findInPath(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::stringstream folders(path);
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    // An empty entry in PATH stands for the current folder.
    const fs::path candidate = fs::path(folder.empty() ? "." : folder) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

// Maven's lib folder stands beside the folder of the real mvn script.
std::optional<fs::path> findComparatorJar() {
  const auto mvn = findInPath("mvn");
  if (!mvn) return std::nullopt;
  std::error_code error;
  // Links are resolved before the two steps up, because the mvn found in PATH may be a link: from
  // /usr/bin/mvn the steps would end in /usr, from the real script's bin folder they reach the
  // folder that holds lib.
  const fs::path lib = fs::canonical(*mvn, error).parent_path().parent_path() / "lib";
  // The error left by canonical is read first, before is_directory can overwrite it.
  if (error || !fs::is_directory(lib, error)) return std::nullopt;
  for (const auto& entry : fs::directory_iterator(lib, error)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("maven-artifact-") && name.ends_with(".jar")) return entry.path();
  }
  return std::nullopt;
}

// Reduces a comparison result to -1, 0 or 1, so that two comparators can agree without returning
// the same magnitudes.
int sign(int value) { return (value > 0) - (value < 0); }

TEST(MavenReferenceOrder, MatchesMavensComparator) {
  const auto java = findInPath("java");
  const auto jar = findComparatorJar();
  // Without Java or Maven the test is skipped, so such a run says nothing about the order.
  if (!java || !jar) GTEST_SKIP() << "Java or Maven is not installed";

  auto texts = testdata::GenerateVersions(3000, 2024);
  for (auto& text : testdata::GenerateConventionalVersions(1000, 2024)) texts.push_back(text);
  for (auto& text : testdata::GenerateRegistryVersions(1000, 2024)) texts.push_back(text);
  const test_support::TempDir folder("maven-reference");
  std::string input;
  for (const auto& text : texts) input += text + '\n';
  test_support::writeFile(folder / "versions.txt", input);
  const auto reference = test_support::run(
      {java->string(), "-cp", jar->string(), REFERENCE_ORDER_SOURCE, folder / "versions.txt"},
      test_support::inheritedEnvironment());
  ASSERT_EQ(reference.status, 0) << "the comparator did not run: " << reference.err;

  std::vector<Version> versions;
  for (const auto& text : texts) versions.push_back(*Version::Parse(text));
  std::istringstream lines(reference.out);
  std::string line;
  std::size_t i = 0;
  std::size_t mismatches = 0;
  // Line i of the output belongs to versions[i]. Too few lines leave i below the number of
  // versions, which the check after the loop reports.
  for (; std::getline(lines, line) && i < versions.size(); ++i) {
    std::istringstream fields(line);
    std::string canonical;
    // Reads up to the tab and not by white space, so that an empty canonical form does not swallow
    // the first sign.
    std::getline(fields, canonical, '\t');
    EXPECT_EQ(versions[i].String(), canonical) << texts[i];
    int referenceSign = 0;
    for (std::size_t k = 1; fields >> referenceSign; ++k) {
      // The k-th sign compares version i with the one k places further on, wrapping at the end: of
      // 5 versions, i = 3 and k = 4 give (3 + 4) % 5 = 2.
      const std::size_t j = (i + k) % versions.size();
      const int ownSign = sign(versions[i].CompareTo(versions[j]));
      // The count goes up for each differing sign, but only the first 20 are worded.
      if (ownSign != referenceSign && ++mismatches <= 20) {
        ADD_FAILURE() << texts[i] << " vs " << texts[j] << ": " << ownSign << ", reference "
                      << referenceSign;
      }
    }
  }
  EXPECT_EQ(i, versions.size()) << "the comparator printed too few lines";
  EXPECT_EQ(mismatches, 0u);
}

}  // namespace
}  // namespace zodider::maven
