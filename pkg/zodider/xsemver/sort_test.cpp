#include "pkg/zodider/xsemver/sort.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "pkg/zodider/order/stable_sort.h"

namespace zodider::xsemver {
namespace {

// The stable merge by CompareTo that every way of sorting must reproduce.
std::vector<std::size_t> mergeOrder(const std::vector<std::string>& texts, ParseOptions options) {
  std::vector<Version> versions;
  for (const auto& text : texts) versions.push_back(*ParseVersion(text, options));
  return order::StableOrder(versions.size(), [&](std::size_t a, std::size_t b) {
    return versions[a].CompareTo(versions[b]) < 0;
  });
}

std::vector<std::string> generate(const std::vector<const char*>& segments, std::uint32_t seed) {
  std::mt19937 random(seed);
  const char* prereleases[] = {"",      "",       "",         "-rc.1", "-RC.1",
                               "-rc.2", "-alpha", "-alpha.1", "-1",    "-rc.10"};
  std::vector<std::string> texts;
  for (int i = 0; i < 3000; ++i) {
    std::string text = random() % 7 == 0 ? "v" : "";
    text += segments[random() % segments.size()];
    for (int s = random() % 4; s > 0; --s) {
      text += '.';
      text += segments[random() % segments.size()];
    }
    text += prereleases[random() % std::size(prereleases)];
    if (random() % 5 == 0) text += "+b" + std::to_string(random() % 3);
    texts.push_back(text);
  }
  return texts;
}

TEST(XsemverSortOrder, TextsAndVersionsSortAsTheMergeByComparison) {
  const std::vector<std::vector<std::string>> batches = {
      // Narrow segments share one word; 64-bit wide ones do not.
      generate({"0", "1", "2", "9", "10", "100", "300"}, 3),
      generate({"0", "1", "9", "10", "9999999999999999999"}, 4),
      // Wildcards, "|" segments and numbers beyond 64 bits take the general way.
      generate({"0", "1", "2", "x", "X", "*", "|3", "18446744073709551616"}, 5),
      {},
      {"1.0.0+b", "0.1", "1.0.0+a", "v1", "1.0.0-rc.1"},
  };
  for (const bool caseInsensitive : {false, true}) {
    const ParseOptions options{.strict = false, .caseInsensitivePrereleases = caseInsensitive};
    for (const auto& texts : batches) {
      const auto expected = mergeOrder(texts, options);
      const std::vector<std::string_view> views(texts.begin(), texts.end());
      const auto sorted = SortOrder(views, options);
      ASSERT_TRUE(sorted) << sorted.error().index;
      EXPECT_EQ(*sorted, expected) << texts.size() << " " << caseInsensitive;

      std::vector<Version> versions;
      for (const auto& text : texts) versions.push_back(*ParseVersion(text, options));
      std::vector<const Version*> pointers;
      for (const auto& version : versions) pointers.push_back(&version);
      EXPECT_EQ(SortOrder(pointers), expected) << texts.size() << " " << caseInsensitive;
    }
  }
}

TEST(XsemverSortOrder, NamesTheFirstTextThatDoesNotRead) {
  const struct {
    std::vector<std::string_view> texts;
    bool strict;
    std::size_t index;
  } cases[] = {
      {{"1.0", "2.0", "01.0", ""}, false, 2},
      {{""}, false, 0},
      {{"1.x", "1.2.3-", "x"}, false, 1},
      {{"1.2.3", "1.x"}, true, 1},
  };
  for (const auto& c : cases) {
    const auto sorted = SortOrder(c.texts, {.strict = c.strict});
    ASSERT_FALSE(sorted) << c.index;
    EXPECT_EQ(sorted.error().index, c.index);
    EXPECT_EQ(sorted.error().error, InvalidVersionError());
  }
}

}  // namespace
}  // namespace zodider::xsemver
