/*
 * Checks the batch sort of Maven versions against a stable merge that calls CompareTo for each
 * decision. The sorting tests build batches of texts, parse them, and demand the same positions
 * from the text overload, the pointer overload and the merge. The key tests go one level down:
 * they write the keys of a whole batch, settle them with the counts gathered on the way, and
 * compare the bytes pair by pair with CompareTo. Generated versions come from fixed seeds, and
 * hand-picked texts add the borders and the shapes that no key can stand for.
 */
#include "pkg/zodider/maven/sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "pkg/zodider/maven/sort_internal.h"
#include "pkg/zodider/maven/testdata/generated_versions.h"
#include "pkg/zodider/order/stable_sort.h"

namespace zodider::maven {
namespace {

// CompareTo promises only a negative, zero or positive result, so it is folded to -1, 0 or 1
// before it is compared with a key comparison.
int sign(int value) { return (value > 0) - (value < 0); }

// Each text must read as a version, since the parse result is dereferenced unchecked. Input order
// is kept, so version i belongs to text i and positions from both sorts can be compared.
std::vector<Version> parseAll(const std::vector<std::string>& texts) {
  std::vector<Version> versions;
  for (const auto& text : texts) versions.push_back(*Version::Parse(text));
  return versions;
}

// The stable merge by CompareTo that every way of sorting must reproduce.
std::vector<std::size_t> mergeOrder(const std::vector<Version>& versions) {
  // Only "less than" is asked. Equal versions answer false both ways, which leaves them in input
  // order.
  return order::StableOrder(versions.size(), [&](std::size_t a, std::size_t b) {
    return versions[a].CompareTo(versions[b]) < 0;
  });
}

// A text that does not read is reported without ending the test; the empty order returned then
// also differs from the expected one.
std::vector<std::size_t> textOrder(const std::vector<std::string>& texts) {
  // The views point into the strings of the caller's vector, which must outlive the call to
  // SortOrder.
  const std::vector<std::string_view> views(texts.begin(), texts.end());
  auto sorted = SortOrder(views);
  if (!sorted) {
    ADD_FAILURE() << "text " << sorted.error().index << ": " << sorted.error().error.Message();
    return {};
  }
  return *sorted;
}

// The pointers refer to elements of the caller's vector, so it must not grow or move while they
// are in use.
std::vector<std::size_t> versionOrder(const std::vector<Version>& versions) {
  std::vector<const Version*> pointers;
  for (const auto& version : versions) pointers.push_back(&version);
  return SortOrder(pointers);
}

// Takes its base by value, so a batch such as the registry one can be extended here and still be
// used unchanged elsewhere.
std::vector<std::string> with(std::vector<std::string> texts,
                              std::initializer_list<std::string> more) {
  texts.insert(texts.end(), more);
  return texts;
}

// Conventional versions, a third of them with a release qualifier that more parts follow, as
// artifacts carry it ("12.0.7-GA.11", "2.9-Final4", "0GA7", "1.2-ga.beta.1"): enough distinct
// keys for the radix sort.
std::vector<std::string> releaseFollowedVersions(std::size_t count, std::uint32_t seed) {
  static constexpr std::string_view releases[] = {"-GA.",      "-Final",    "GA",
                                                  "-ga.beta.", ".RELEASE-", "-final.0."};
  std::mt19937 random(seed);
  auto versions = testdata::GenerateConventionalVersions(count, seed);
  // Positions 0, 3, 6 and so on get a release qualifier and a number from 0 to 19: "1.2" with
  // "-GA." and 11 becomes "1.2-GA.11". The number always comes last, so the qualifier never ends
  // the text.
  for (std::size_t i = 0; i < versions.size(); i += 3) {
    versions[i] += releases[random() % std::size(releases)];
    versions[i] += std::to_string(random() % 20);
  }
  return versions;
}

// Positions are compared, not sorted versions, so two equal versions that change places count as a
// failure. Batches with wildcards depend on this too: their order is not transitive, and only the
// exact steps of the merge define the right answer.
TEST(MavenSortOrder, TextsAndVersionsSortAsTheMergeByComparison) {
  const auto conventional = testdata::GenerateConventionalVersions(3000, 17);
  const auto registry = testdata::GenerateRegistryVersions(4000, 23);
  // Besides the mixed batches, the last ones cover the extremes: no texts at all, five spellings
  // of one version, whose order must stay 0, 1, 2, 3, 4, and 5000 copies of a single text.
  const std::vector<std::vector<std::string>> batches = {
      with(conventional, {"1-Zeta", "1-zeta", "1-ZETA-2", "1-jre", "1.0-Alpha", "1-abc",
                          "4294967295.4294967295-rc-4294967295", "4294967295.1.1.1-sp"}),
      // Many repeats, numbers of every width, real qualifiers, release trains.
      registry,
      // A few versions that order in no key's way among many that do: the same order.
      with(registry, {"1-rc-1-2", "2.x-SNAPSHOT", "1.sp.1", "1-0-alpha", "1.ga.1", "1.0.alpha.1",
                      "*", "1.x"}),
      with(conventional, {"1-rc-1-2", "1.x"}),
      releaseFollowedVersions(12000, 43),
      with(releaseFollowedVersions(12000, 47), {"1.ga.1", "1-0-alpha", "0", "Hoxton.SR1"}),
      // Texts whose order can cycle, wildcards, numbers beyond 32 and 64 bits.
      with(testdata::GenerateVersions(3000, 19),
           {"1-0-alpha", "1.sp.1", "1", "1.x", "*", "4294967296.1", "1." + std::string(40, '9')}),
      // The first place of the keys: a high qualifier and a list that orders below an absent
      // part, without and with an empty version (which closes a cycle with them).
      {"Hoxton.SR1", "0.0.0-SNAPSHOT", "1", "0-alpha", "sp", "Hoxton.SR1", "alpha-1", "0-1"},
      {"Hoxton.SR1", "0.0.0-SNAPSHOT", "0", "1", "0-alpha", "sp", "0.0", "Hoxton.SR1"},
      {"Hoxton.SR1", "0.0.0-SNAPSHOT", "0-alpha", "0", "0.0", "1", "0-beta"},
      {"Hoxton.SR1", "Hoxton.SR2", "0.0.0-SNAPSHOT", "0", "0.0", "sp-1", "1"},
      {"4294967295.4294967295.4294967295-rc-4294967295", "1.2.3", "1.2.3-rc-1",
       "4294967295.0.4294967295", "0.4294967295-beta"},
      {},
      {"1.0", "1", "1.ga", "1-final", "1.0.0"},
      std::vector<std::string>(5000, "1.0.0-SNAPSHOT"),
  };
  for (const auto& texts : batches) {
    const auto versions = parseAll(texts);
    const auto expected = mergeOrder(versions);
    EXPECT_EQ(textOrder(texts), expected) << texts.size();
    EXPECT_EQ(versionOrder(versions), expected) << texts.size();
  }
}

// Versions built by hand keep what the parser trims (zeros and empty lists at the ends).
TEST(MavenSortOrder, HandBuiltVersionsSortAsTheMergeByComparison) {
  std::vector<Version> versions = parseAll(testdata::GenerateConventionalVersions(500, 29));
  const auto num = [](const char* digits) { return std::make_unique<numericVersionPart>(digits); };
  // Parts have a single owner and are moved into the list, so a vector handed over here is spent
  // afterwards.
  const auto list = [](std::vector<std::unique_ptr<versionPart>> parts) {
    auto made = std::make_unique<listVersionPart>();
    for (auto& part : parts) made->add(std::move(part));
    return made;
  };
  const auto make = [](std::unique_ptr<listVersionPart> parts) {
    return detail::VersionAccess::Make("", std::move(parts));
  };
  // Four shapes are built: a zero kept at the end, a zero before an empty list, an empty list at
  // the end, and a sub-list holding "rc" with a number after it in the same parent. The vector
  // inner only feeds that sub-list.
  std::vector<std::unique_ptr<versionPart>> trailingZero, zeroBeforeList, emptyList, inner,
      listInside;
  trailingZero.push_back(num("1"));
  trailingZero.push_back(num("0"));
  zeroBeforeList.push_back(num("1"));
  zeroBeforeList.push_back(num("0"));
  zeroBeforeList.push_back(std::make_unique<listVersionPart>());
  emptyList.push_back(num("2"));
  emptyList.push_back(std::make_unique<listVersionPart>());
  inner.push_back(std::make_unique<stringVersionPart>("rc"));
  listInside.push_back(num("1"));
  listInside.push_back(list(std::move(inner)));
  listInside.push_back(num("3"));
  versions.push_back(make(list(std::move(trailingZero))));
  versions.push_back(make(list(std::move(zeroBeforeList))));
  versions.push_back(make(list(std::move(emptyList))));
  versions.push_back(make(list(std::move(listInside))));
  // A version without even a root list must also find the same place in both orders.
  versions.push_back(make(nullptr));
  // Only the pointer overload is checked, because reading a text would trim the very parts these
  // versions are meant to keep.
  EXPECT_EQ(versionOrder(versions), mergeOrder(versions));
}

// The keys of the versions a batch keys compare exactly as the versions do; the number keyed.
std::size_t expectKeysCompareAsVersions(const std::vector<std::string>& texts) {
  // Sized up front, so the string each KeyWriter writes into stays where it is.
  std::vector<std::string> keys(texts.size());
  std::vector<bool> keyed(texts.size());
  KeyStarts starts;
  // One pair of buffers serves all texts, which relies on readFlat starting them afresh each time.
  std::vector<FlatPart> flat;
  std::string partText;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(readFlat(texts[i], flat, partText), nullptr) << texts[i];
    order::KeyWriter writer(keys[i]);
    keyed[i] = WriteSortKey(flat, partText, writer, starts);
  }
  // Settling needs a second pass, because the counts are complete only when the last key is
  // written. In a batch of "Hoxton.SR1", "0.0.0-SNAPSHOT" and "0", only the third text completes
  // the cycle; settling the first key at once would miss it.
  for (std::size_t i = 0; i < texts.size(); ++i) {
    auto* bytes = reinterpret_cast<std::uint8_t*>(keys[i].data());
    // A key that WriteSortKey refused is unfinished and must not be settled.
    if (keyed[i]) keyed[i] = SettleKeyStart({bytes, keys[i].size()}, starts);
  }
  const auto versions = parseAll(texts);
  std::size_t mismatches = 0;
  for (std::size_t a = 0; a < texts.size(); ++a) {
    // Both (a, b) and (b, a) are compared, and each version with itself, so a key order that is
    // not symmetric would show.
    for (std::size_t b = 0; keyed[a] && b < texts.size(); ++b) {
      if (!keyed[b]) continue;
      // std::string compares its characters as unsigned bytes, and a proper prefix comes first,
      // which is the byte order the keys are meant for.
      const int byKey = keys[a] < keys[b] ? -1 : keys[b] < keys[a] ? 1 : 0;
      // All mismatches are counted, but only the first ten are reported, so a broken key does not
      // flood the output with pairs.
      if (byKey != sign(versions[a].CompareTo(versions[b])) && ++mismatches <= 10) {
        ADD_FAILURE() << texts[a] << " against " << texts[b] << ": the keys say " << byKey;
      }
    }
  }
  // Callers demand a minimum from this count; otherwise the comparison would pass without checking
  // anything if no version were keyed.
  return static_cast<std::size_t>(std::count(keyed.begin(), keyed.end(), true));
}

TEST(MavenSortKey, KeysCompareAsTheVersions) {
  std::vector<std::string> texts = testdata::GenerateVersions(400, 31);
  for (const auto& text : testdata::GenerateConventionalVersions(200, 31)) texts.push_back(text);
  for (const auto& text : testdata::GenerateRegistryVersions(300, 31)) texts.push_back(text);
  // Neighbours are chosen where the form of a key could change: 255 and 256, 19 and 20 digits, and
  // the largest 64-bit number with its successor. Qualifiers holding very low bytes, or being a
  // prefix of one another, test where a qualifier ends.
  for (const char* text : {"1",
                           "1-1",
                           "1.1",
                           "1-sp",
                           "1-jre",
                           "1-alpha",
                           "1.alpha.1",
                           "1-alpha.beta",
                           "alpha-1",
                           "sp-1",
                           "1-rc.1",
                           "1-rc-1",
                           "1.0.1",
                           "1-0.1",
                           "0.1",
                           "0-1",
                           "0-jre",
                           "0.0.0-SNAPSHOT",
                           "Hoxton.SR1",
                           "Hoxton.SR10",
                           "1-20240101.123456-1",
                           "3.3.20260320140136",
                           "18446744073709551615",
                           "18446744073709551616",
                           "9999999999999999999",
                           "10000000000000000000",
                           "111",
                           "112",
                           "255",
                           "256",
                           "65536",
                           "1-\x01",
                           "1-\x01\x02",
                           "1-a\x01",
                           "1-a",
                           "1-ab",
                           "12.0.7-GA.11",
                           "12.0.7-GA.alpha",
                           "12.0.7-GA.0.1",
                           "2.9-Final4",
                           "2.9-Final4-alpha",
                           "2.9-Final4-sp",
                           "0GA7",
                           "0-7",
                           "1.ga.beta",
                           "1-final.sp",
                           "1-1-1",
                           "1-0-1"}) {
    texts.push_back(text);
  }
  // With empty versions, the smallest of the three kinds that meet first leaves keyed order;
  // without, release trains are keyed below the lists that order before an absent part.
  EXPECT_GT(expectKeysCompareAsVersions(with(texts, {"0", "0.0"})), texts.size() / 2);
  std::vector<std::string> withoutEmpty;
  for (const auto& version : parseAll(texts)) {
    // An empty canonical form means nothing was left after trimming, as in "0.0". Dropping these
    // leaves at most two of the three kinds, so no cycle can close. Original gives back the text
    // as it was, not the canonical form.
    if (!version.String().empty()) withoutEmpty.push_back(version.Original());
  }
  EXPECT_GT(expectKeysCompareAsVersions(withoutEmpty), withoutEmpty.size() / 2);
  const auto registry = testdata::GenerateRegistryVersions(600, 37);
  // Of 600 registry versions at least 541 must stay keyed, since these are the shapes the fast way
  // exists for.
  EXPECT_GT(expectKeysCompareAsVersions(registry), registry.size() * 9 / 10);
}

// Which versions of a batch stay keyed once the first places are settled.
std::vector<bool> keyedAfterSettling(const std::vector<std::string>& texts) {
  std::vector<std::string> keys(texts.size());
  std::vector<bool> keyed(texts.size());
  KeyStarts starts;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    std::vector<FlatPart> flat;
    std::string partText;
    EXPECT_EQ(readFlat(texts[i], flat, partText), nullptr);
    order::KeyWriter writer(keys[i]);
    keyed[i] = WriteSortKey(flat, partText, writer, starts);
  }
  for (std::size_t i = 0; i < texts.size(); ++i) {
    auto* bytes = reinterpret_cast<std::uint8_t*>(keys[i].data());
    // The short circuit keeps unfinished keys away from SettleKeyStart; a version stays keyed only
    // if both steps accept it.
    keyed[i] = keyed[i] && SettleKeyStart({bytes, keys[i].size()}, starts);
  }
  return keyed;
}

// Two kinds together never push a version out; only all three do. In the fourth case there is one
// high qualifier against two negative lists and two ends, so "Hoxton.SR1" leaves. In the fifth the
// counts are 2, 1 and 2, so the list leaves. At one each, the empty version goes.
TEST(MavenSortKey, ReleaseTrainsFirstInABatch) {
  const struct {
    std::vector<std::string> texts;
    std::vector<bool> keyed;
  } cases[] = {
      {{"Hoxton.SR1", "0.0.0-SNAPSHOT", "1"}, {true, true, true}},
      // With an empty version too, the kind with the fewest versions leaves keyed order.
      {{"Hoxton.SR1", "0.0.0-SNAPSHOT", "0"}, {true, true, false}},
      {{"sp-1", "0-rc", "0.0"}, {true, true, false}},
      {{"Hoxton.SR1", "0.0.0-SNAPSHOT", "0", "0.0", "0-alpha"}, {false, true, true, true, true}},
      {{"Hoxton.SR1", "Hoxton.SR2", "0.0.0-SNAPSHOT", "0", "0.0"}, {true, true, false, true, true}},
      {{"Hoxton.SR1", "0"}, {true, true}},
      {{"0.0.0-SNAPSHOT", "0"}, {true, true}},
      // Not first in the version: a list that orders below an absent part meets none there.
      {{"1-jre", "1-alpha", "1"}, {true, true, true}},
  };
  for (const auto& c : cases) EXPECT_EQ(keyedAfterSettling(c.texts), c.keyed) << c.texts[0];
}

// Looks at WriteSortKey alone, before settling, so "Hoxton.SR1" counts as keyed whatever batch it
// might join. Small differences decide: "1-final.1" has a key but "1.ga.1" has none, and "1-0-1"
// has one but "1-0-alpha" does not.
TEST(MavenSortKey, KeyedShapes) {
  const struct {
    const char* text;
    bool keyed;
  } shapes[] = {
      {"1.2.3", true},
      {"2.0.Final", true},
      {"32.1-jre", true},
      {"1.0-beta29", true},
      {"1-rc.1", true},
      {"1-rc-1-2", true},
      {"1.0-alpha.beta", true},
      {"0.0.0-SNAPSHOT", true},
      {"Hoxton.SR1", true},
      {"1."
       "12345678901234567890123",
       true},
      {"1.x", false},
      {"x", false},
      {"1-*-rc", false},
      {"12.0.7-GA.11", true},
      {"1-final.1", true},
      {"1-ga.beta.1", true},
      {"1.ga.beta", true},
      {"2.9-Final4", true},
      {"0GA7", true},
      {"1-0-1", true},
      {"1.ga.1", false},
      {"ga.1", false},
      {"1-ga.ga.1", false},
      {"1.0.alpha.1", false},
      {"1.sp.1", false},
      {"1-alpha.jre.1", false},
      {"1-0-alpha", false},
  };
  for (const auto& shape : shapes) {
    std::vector<FlatPart> flat;
    std::string partText, key;
    ASSERT_EQ(readFlat(shape.text, flat, partText), nullptr) << shape.text;
    order::KeyWriter writer(key);
    // Fresh counts for each shape, as no batch is formed here.
    KeyStarts starts;
    EXPECT_EQ(WriteSortKey(flat, partText, writer, starts), shape.keyed) << shape.text;
  }
}

TEST(MavenSortKey, TextsOfNumbersAreKeyedStraightFromTheText) {
  std::mt19937 random(41);
  const char* tokens[] = {"",
                          "0",
                          "00",
                          "1",
                          "01",
                          "007",
                          "12",
                          "111",
                          "112",
                          "20240101",
                          "18446744073709551615",
                          "00000000000000000000012",
                          "123456789012345678901"};
  std::vector<std::string> texts = {"1.2.3", "0", "0.0", ".", "..1", "1..", "1.0.0"};
  // Each text has one to five tokens. Empty tokens give doubled, leading or trailing dots, and
  // sometimes a text without any number, which must be refused.
  for (int i = 0; i < 2000; ++i) {
    std::string text = tokens[random() % std::size(tokens)];
    for (int more = random() % 5; more > 0; --more) {
      text += '.';
      text += tokens[random() % std::size(tokens)];
    }
    texts.push_back(text);
  }
  for (const std::string& text : texts) {
    std::string straight, general;
    order::KeyWriter straightWriter(straight), generalWriter(general);
    KeyStarts straightStarts, generalStarts;
    std::vector<FlatPart> flat;
    std::string partText;
    const bool parses = readFlat(text, flat, partText) == nullptr;
    // Numbers of 20 digits or more are left to the general way.
    const bool wide = text.find("18446744073709551615") != std::string::npos ||
                      text.find("123456789012345678901") != std::string::npos;
    // The short way must accept exactly the texts that parse and hold no wide number. The token
    // made mostly of leading zeros is not counted as wide: its value is 12, so it must be keyed
    // here too.
    ASSERT_EQ(WriteNumbersKey(text, straightWriter, straightStarts), parses && !wide) << text;
    if (!parses || wide) continue;
    ASSERT_TRUE(WriteSortKey(flat, partText, generalWriter, generalStarts)) << text;
    EXPECT_EQ(straight, general) << text;
    // Of the three counts, this is the one that numbers and dots can raise, as "0.0" does; the
    // others need a qualifier or a sub-list.
    EXPECT_EQ(straightStarts.ends, generalStarts.ends) << text;
  }
  std::string key;
  order::KeyWriter writer(key);
  KeyStarts starts;
  // One number followed by 32 more makes 33, just past the limit of 32.
  const std::string manyNumbers = [] {
    std::string text = "1";
    for (int i = 0; i < 32; ++i) text += ".1";
    return text;
  }();
  for (const std::string& text : {std::string("1-2"), std::string("1.a"), std::string("v1"),
                                  std::string("1.2 "), std::string("-1"), manyNumbers}) {
    EXPECT_FALSE(WriteNumbersKey(text, writer, starts)) << text;
  }
  // All refused texts shared this key, so a single byte written before a refusal would show here.
  EXPECT_EQ(key, "");
}

TEST(MavenSortOrder, NamesTheFirstTextThatDoesNotRead) {
  const std::string deep = [] {
    std::string text;
    // The loop includes maxNesting itself, so "1-" is repeated 257 times, once more than the limit
    // of 256.
    for (std::size_t i = 0; i <= maxNesting; ++i) text += "1-";
    return text;
  }();
  // Most batches hold a second bad text after the first, so reporting the last failure, or
  // preferring one kind of error, would give the wrong index. The views into deep stay valid, as
  // it outlives the cases.
  const struct {
    std::vector<std::string_view> texts;
    std::size_t index;
    const Error* error;
  } cases[] = {
      {{"1.0", "2.0", "", "."}, 2, &ErrEmptyVersion},
      {{"--"}, 0, &ErrEmptyVersion},
      // After a text that no key stands for, reading goes on.
      {{"1-rc-1-2", "1.x", "-.", deep}, 2, &ErrEmptyVersion},
      {{"1.0", deep, ""}, 1, &ErrVersionTooDeep},
  };
  for (const auto& c : cases) {
    const auto sorted = SortOrder(c.texts);
    // Must end the test on success, because error() may not be read from a result that holds a
    // value.
    ASSERT_FALSE(sorted) << c.index;
    EXPECT_EQ(sorted.error().index, c.index);
    EXPECT_EQ(sorted.error().error, *c.error) << c.index;
  }
}

}  // namespace
}  // namespace zodider::maven
