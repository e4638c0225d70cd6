/*
 * Checks that the batch sort puts versions in exactly the order of a stable merge by CompareTo,
 * whether it is given texts or parsed versions. Generated texts are parsed, merged into the
 * expected order and handed to both forms of SortOrder, and the index lists must be equal, ties
 * included. Separate tests compare the byte keys with CompareTo pair by pair, feed in shapes that
 * get no key, and look at the index reported for an unreadable text.
 */
#include "pkg/zodider/xsemver/sort.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "pkg/zodider/order/stable_sort.h"
#include "pkg/zodider/xsemver/sort_internal.h"

namespace zodider::xsemver {
namespace {

// CompareTo may return any magnitude, so it is cut to -1, 0 or 1 before it is held against a key
// result.
int sign(int value) { return (value > 0) - (value < 0); }

// Each text must read under these options, since the result is dereferenced unchecked.
std::vector<Version> parseAll(const std::vector<std::string>& texts, ParseOptions options) {
  std::vector<Version> versions;
  for (const auto& text : texts) versions.push_back(*ParseVersion(text, options));
  return versions;
}

// The stable merge by CompareTo that every way of sorting must reproduce.
std::vector<std::size_t> mergeOrder(const std::vector<Version>& versions) {
  return order::StableOrder(versions.size(), [&](std::size_t a, std::size_t b) {
    return versions[a].CompareTo(versions[b]) < 0;
  });
}

// The pointers are collected anew on each call, because a test appends versions between calls and
// the vector may then move them.
std::vector<std::size_t> versionOrder(const std::vector<Version>& versions) {
  std::vector<const Version*> pointers;
  for (const auto& version : versions) pointers.push_back(&version);
  return SortOrder(pointers);
}

// The seed alone fixes the list, so a failing batch can be made again. A text has one to four
// segments, as up to three are added to the first.
std::vector<std::string> generate(const std::vector<const char*>& segments, std::uint32_t seed,
                                  int count = 3000) {
  std::mt19937 random(seed);
  // The repeated empty entries make releases more frequent. Entries that differ in case tie only
  // under the case-insensitive rule. The numbers ending in 615 and 616 are the largest 64-bit
  // value, which compares as a number, and the one above it, which compares as text.
  const char* prereleases[] = {"",
                               "",
                               "",
                               "-rc.1",
                               "-RC.1",
                               "-rc.2",
                               "-alpha",
                               "-alpha.1",
                               "-1",
                               "-rc.10",
                               "-canary.3",
                               "-dev.20240101",
                               "-experimental-7082d5a2d-20231108",
                               "-0",
                               "-18446744073709551615",
                               "-18446744073709551616",
                               "-alpha.18446744073709551616.1",
                               "-beta.x",
                               "-Beta.x"};
  std::vector<std::string> texts;
  for (int i = 0; i < count; ++i) {
    std::string text = random() % 7 == 0 ? "v" : "";
    text += segments[random() % segments.size()];
    for (int s = random() % 4; s > 0; --s) {
      text += '.';
      text += segments[random() % segments.size()];
    }
    text += prereleases[random() % std::size(prereleases)];
    // Metadata has no part in the order, so texts that differ only here tie and must keep their
    // input order.
    if (random() % 5 == 0) text += "+b" + std::to_string(random() % 3);
    texts.push_back(text);
  }
  return texts;
}

// Registry listings: a few thousand distinct versions drawn many times over.
std::vector<std::string> repeated(const std::vector<std::string>& pool, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<std::string> texts;
  // The inner draw sets a bound from 1 to the pool size, so entries near the front come up more
  // often. The pool must not be empty.
  for (int i = 0; i < 5000; ++i) texts.push_back(pool[random() % (1 + random() % pool.size())]);
  return texts;
}

const std::vector<const char*> narrow = {"0", "1", "2", "9", "10", "100", "300"};
const std::vector<const char*> wide = {"0",
                                       "1",
                                       "9",
                                       "10",
                                       "1764330167",
                                       "20260320140136",
                                       "9000000001",
                                       "9999999999999999999",
                                       "18446744073709551616",
                                       "123456789012345678901234567890"};

TEST(XsemverSortOrder, TextsAndVersionsSortAsTheMergeByComparison) {
  const std::vector<std::vector<std::string>> batches = {
      generate(narrow, 3),
      // Segments of 10 digits and more, also beyond 64 bits, among narrow ones.
      generate(wide, 4),
      repeated(generate(wide, 6, 400), 7),
      // Enough distinct keys for the radix sort.
      generate(narrow, 10, 12000),
      generate(wide, 11, 12000),
      // Wildcards among many keyed versions, and "|" segments.
      generate({"0", "1", "2", "x", "X", "*", "|3", "x3", "18446744073709551616"}, 5),
      [] {
        auto texts = repeated(generate(narrow, 8, 300), 9);
        // A wildcard matches anything only as the left operand: "*" against "9" gives 0, but "9"
        // against "*" gives 1. The outcome therefore depends on which pairs the merge compares,
        // and the sort must still reproduce it.
        texts.insert(texts.end(), {"1.x", "*", "2.X.1", "|1"});
        return texts;
      }(),
      std::vector<std::string>(3000, "1.0.0-beta.2"),
      {},
      {"1.0.0+b", "0.1", "1.0.0+a", "v1", "1.0.0-rc.1", "1.0.0-rc.1+b", "1.0", "1.0.0.0"},
  };
  // With case-sensitive parts "RC" sorts before "rc"; without, they tie and input order decides.
  for (const bool caseInsensitive : {false, true}) {
    const ParseOptions options{.strict = false, .caseInsensitivePrereleases = caseInsensitive};
    for (const auto& texts : batches) {
      const auto versions = parseAll(texts, options);
      const auto expected = mergeOrder(versions);
      const std::vector<std::string_view> views(texts.begin(), texts.end());
      const auto sorted = SortOrder(views, options);
      ASSERT_TRUE(sorted) << sorted.error().index;
      EXPECT_EQ(*sorted, expected) << texts.size() << " " << caseInsensitive;
      EXPECT_EQ(versionOrder(versions), expected) << texts.size() << " " << caseInsensitive;
    }
  }
}

// Versions made by the edits may hold what no text reads as: empty pre-release parts, both case
// rules in one batch.
TEST(XsemverSortOrder, EditedVersionsSortAsTheMergeByComparison) {
  std::vector<Version> versions = parseAll(generate(narrow, 11, 500), {});
  // Empty parts pass SetPrerelease, and a list that has run out compares as empty parts. So "rc",
  // "rc." and "rc.." tie, while "rc.0" follows them.
  for (const char* prerelease : {"rc..1", "rc.", "rc", "..", ".", "rc.0", "rc..", "0a"}) {
    versions.push_back(ParseVersion("1.0.0")->SetPrerelease(prerelease).version);
  }
  EXPECT_EQ(versionOrder(versions), mergeOrder(versions));
  // The left operand's case rule decides: case-insensitive "Rc.1" ties with a case-sensitive
  // "rc.1" on its right, but with the operands swapped "rc.1" comes out greater.
  for (const char* text : {"1.0.0-Rc.1", "1.0.0-rC.1", "1.0.0-rc.1"}) {
    versions.push_back(*ParseVersion(text, {.caseInsensitivePrereleases = true}));
  }
  EXPECT_EQ(versionOrder(versions), mergeOrder(versions));
}

TEST(XsemverSortKey, KeysCompareAsTheVersions) {
  std::vector<std::string> texts = generate(wide, 13, 700);
  // These pin down cases where plain text order would mislead: "a.b" precedes "a-b" because part
  // "a" precedes "a-b", although the byte "-" is below ".", and 9 precedes 10.
  for (const char* text : {"1.0.0-rc.1", "1.0.0-0", "1.0.0", "1.0.0-a-b", "1.0.0-a.b", "1.0.0-A",
                           "1.0.0-a", "1.0.0-aa", "1.0.0-9", "1.0.0-10"}) {
    texts.push_back(text);
  }
  for (const bool caseInsensitive : {false, true}) {
    const auto versions = parseAll(texts, {.caseInsensitivePrereleases = caseInsensitive});
    std::vector<std::string> keys(versions.size());
    std::size_t keyed = 0;
    for (std::size_t i = 0; i < versions.size(); ++i) {
      const Version& v = versions[i];
      order::KeyWriter writer(keys[i]);
      ASSERT_TRUE(WriteSortKey({v.Major(), v.Minor(), v.Patch(), v.Revision()}, v.Prerelease(),
                               caseInsensitive, writer))
          << texts[i];
      ++keyed;
    }
    EXPECT_EQ(keyed, texts.size());
    for (std::size_t a = 0; a < versions.size(); ++a) {
      for (std::size_t b = 0; b < versions.size(); ++b) {
        // std::string compares bytes as unsigned values and puts a prefix first, which is the
        // order the keys are made for.
        const int byKey = keys[a] < keys[b] ? -1 : keys[b] < keys[a] ? 1 : 0;
        ASSERT_EQ(byKey, sign(versions[a].CompareTo(versions[b])))
            << texts[a] << " against " << texts[b] << " " << caseInsensitive;
      }
    }
  }
}

// The segments go in directly because texts with "01" or "rc.01" would not parse. Numeric parts
// "01" and "1" compare as -1 whichever is on the left, which no pair of keys can express.
TEST(XsemverSortKey, UnkeyedShapes) {
  const struct {
    std::array<std::string_view, 4> segments;
    std::string_view prerelease;
  } shapes[] = {
      {{"1", "x", "0", ""}, ""},  {{"*", "0", "0", ""}, ""},  {{"1", "|3", "0", ""}, ""},
      {{"1", "X3", "0", ""}, ""}, {{"01", "0", "0", ""}, ""}, {{"1", "0", "0", ""}, "rc.01"},
  };
  for (const auto& shape : shapes) {
    std::string key;
    order::KeyWriter writer(key);
    EXPECT_FALSE(WriteSortKey(shape.segments, shape.prerelease, false, writer))
        << shape.segments[1] << shape.prerelease;
  }
}

TEST(XsemverSortOrder, NamesTheFirstTextThatDoesNotRead) {
  // The first case holds two unreadable texts, at 2 and 3, and the lower index must be named.
  // "1.x" reads loosely but not strictly, so it fails only in the last case.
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
