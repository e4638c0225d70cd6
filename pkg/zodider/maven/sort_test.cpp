#include "pkg/zodider/maven/sort.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pkg/zodider/maven/testdata/generated_versions.h"
#include "pkg/zodider/order/stable_sort.h"

namespace zodider::maven {
namespace {

// The stable merge by CompareTo that every way of sorting must reproduce.
std::vector<std::size_t> mergeOrder(const std::vector<std::string>& texts) {
  std::vector<Version> versions;
  for (const auto& text : texts) versions.push_back(*Version::Parse(text));
  return order::StableOrder(versions.size(), [&](std::size_t a, std::size_t b) {
    return versions[a].CompareTo(versions[b]) < 0;
  });
}

std::vector<std::size_t> textOrder(const std::vector<std::string>& texts) {
  const std::vector<std::string_view> views(texts.begin(), texts.end());
  auto sorted = SortOrder(views);
  if (!sorted) {
    ADD_FAILURE() << "text " << sorted.error().index << ": "
                  << sorted.error().error.Message();
    return {};
  }
  return *sorted;
}

std::vector<std::size_t> versionOrder(const std::vector<std::string>& texts) {
  std::vector<Version> versions;
  for (const auto& text : texts) versions.push_back(*Version::Parse(text));
  std::vector<const Version*> pointers;
  for (const auto& version : versions) pointers.push_back(&version);
  return SortOrder(pointers);
}

TEST(MavenSortOrder, TextsAndVersionsSortAsTheMergeByComparison) {
  std::vector<std::vector<std::string>> batches;
  // The usual shapes, with unknown qualifiers in any case and numbers near the 32-bit limit.
  batches.push_back(testdata::GenerateConventionalVersions(3000, 17));
  for (const char* text : {"1-Zeta", "1-zeta", "1-ZETA-2", "1-jre", "1.0-Alpha", "1-abc",
                           "4294967295.4294967295-rc-4294967295", "4294967295.1.1.1-sp"}) {
    batches.back().push_back(text);
  }
  // One version of another shape sends the whole batch the general way.
  batches.push_back(batches.front());
  batches.back().push_back("1-rc-1-2");
  // Texts whose order can cycle, wildcards, numbers beyond 32 and 64 bits.
  batches.push_back(testdata::GenerateVersions(3000, 19));
  for (const char* text : {"1-0-alpha", "1.sp.1", "1", "1.x", "*", "4294967296.1"}) {
    batches.back().push_back(text);
  }
  batches.back().push_back("1." + std::string(40, '9'));
  // Wide fields that cannot share one word.
  batches.push_back({"4294967295.4294967295.4294967295-rc-4294967295", "1.2.3", "1.2.3-rc-1",
                     "4294967295.0.4294967295", "0.4294967295-beta"});
  batches.push_back({});
  batches.push_back({"1.0", "1", "1.ga", "1-final", "1.0.0"});
  for (const auto& texts : batches) {
    const auto expected = mergeOrder(texts);
    EXPECT_EQ(textOrder(texts), expected) << texts.size();
    EXPECT_EQ(versionOrder(texts), expected) << texts.size();
  }
}

TEST(MavenSortOrder, NamesTheFirstTextThatDoesNotRead) {
  const std::string deep = [] {
    std::string text;
    for (std::size_t i = 0; i <= maxNesting; ++i) text += "1-";
    return text;
  }();
  const struct {
    std::vector<std::string_view> texts;
    std::size_t index;
    const Error* error;
  } cases[] = {
      {{"1.0", "2.0", "", "."}, 2, &ErrEmptyVersion},
      {{"--"}, 0, &ErrEmptyVersion},
      // After a text of another shape, reading goes on the general way.
      {{"1-rc-1-2", "1.x", "-.", deep}, 2, &ErrEmptyVersion},
      {{"1.0", deep, ""}, 1, &ErrVersionTooDeep},
  };
  for (const auto& c : cases) {
    const auto sorted = SortOrder(c.texts);
    ASSERT_FALSE(sorted) << c.index;
    EXPECT_EQ(sorted.error().index, c.index);
    EXPECT_EQ(sorted.error().error, *c.error) << c.index;
  }
}

}  // namespace
}  // namespace zodider::maven
