/*
 * Checks the two sorts against std::stable_sort on random input with fixed seeds, and checks that
 * the merge sort still returns each index once when its comparison is inconsistent.
 */
#include "pkg/zodider/order/stable_sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace zodider::order {
namespace {

TEST(StableOrder, KeepsEqualItemsInInputOrder) {
  std::mt19937 random(7);
  // Sizes that are not powers of two leave a short last run to merge. With keys 0 to 9, 17 items
  // must contain ties.
  for (std::size_t count : {0u, 1u, 2u, 3u, 17u, 1000u}) {
    std::vector<int> keys(count);
    for (int& key : keys) key = std::uniform_int_distribution<int>(0, 9)(random);
    const auto order =
        StableOrder(count, [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    std::vector<std::size_t> expected(count);
    for (std::size_t i = 0; i < count; ++i) expected[i] = i;
    std::stable_sort(expected.begin(), expected.end(),
                     [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    EXPECT_EQ(order, expected) << count;
  }
}

TEST(StableOrder, SurvivesAnOrderThatIsNotStrictWeak) {
  // A comparison that answers at random: the result must still be a permutation.
  std::mt19937 random(11);
  const auto order = StableOrder(5000, [&](std::size_t, std::size_t) { return random() % 2 == 0; });
  std::vector<std::size_t> sorted = order;
  std::sort(sorted.begin(), sorted.end());
  // Sorted indices equal to 0, 1, 2 and so on mean that none was lost or doubled.
  for (std::size_t i = 0; i < sorted.size(); ++i) ASSERT_EQ(sorted[i], i);
}

TEST(StableRadixSort, OrdersByKeyKeepingEqualKeysInInputOrder) {
  std::mt19937_64 random(13);
  // Keys that share some bytes (skipped) and repeat (kept in input order).
  for (const std::uint64_t mask : {~std::uint64_t{0}, std::uint64_t{0xFF00FF0000FF00FF},
                                   std::uint64_t{0x0F}, std::uint64_t{0}}) {
    std::vector<Keyed64> items;
    for (std::size_t i = 0; i < 3000; ++i) {
      // With the mask 0x0F one byte varies, so a single pass runs and the result is what was
      // written to the buffer. With the mask 0 all keys are equal, no pass runs and the items must
      // stay untouched.
      items.emplace_back((random() & mask) | 0x1200000000003400, static_cast<std::uint32_t>(i));
    }
    std::vector<Keyed64> expected = items;
    std::stable_sort(expected.begin(), expected.end(),
                     [](const Keyed64& a, const Keyed64& b) { return a.key() < b.key(); });
    StableRadixSort(items);
    ASSERT_EQ(items.size(), expected.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
      ASSERT_EQ(items[i].key(), expected[i].key()) << i;
      ASSERT_EQ(items[i].index, expected[i].index) << i;
    }
  }
}

}  // namespace
}  // namespace zodider::order
