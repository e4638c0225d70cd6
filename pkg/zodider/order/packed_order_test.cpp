/*
 * Checks that the byte keys order as the values they were written from, and that a batch comes out
 * in the order a plain stable merge gives. The KeyWriter tests compare finished keys as strings,
 * since byte order is the whole contract between writer and sorter. The PackedOrder tests feed
 * items through NextKey and AddKeyed or AddUnkeyed, then call Order once, as it discards the
 * stored keys. Fixed random seeds make a failing batch repeatable.
 */
#include "pkg/zodider/order/packed_order.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace zodider::order {
namespace {

std::string numberKey(std::uint64_t value) {
  std::string key;
  KeyWriter(key).Number(value);
  return key;
}

std::string decimalKey(std::string_view digits) {
  std::string key;
  KeyWriter(key).Decimal(digits);
  return key;
}

// The 0 that ends a text sorts below what a longer text has there: "a" gives 61 00 30 and "ab"
// gives 61 62 00 30, so the tag is never weighed against the 'b'.
std::string textKey(std::string_view text) {
  std::string key;
  KeyWriter writer(key);
  writer.Text(text);
  writer.Tag(0x30);  // what follows a text must not change its order
  return key;
}

TEST(KeyWriter, NumbersOrderByValueAcrossEveryWidth) {
  // The first 13 values must stay ascending and in place, as they are used by index below. They
  // sit on both sides of changes in form: 111 is the single byte EF, 112 becomes F1 70, and 10^19
  // is the first written in decimal.
  std::vector<std::uint64_t> values = {0,
                                       1,
                                       111,
                                       112,
                                       255,
                                       256,
                                       65535,
                                       65536,
                                       (std::uint64_t{1} << 56) - 1,
                                       std::uint64_t{1} << 56,
                                       9'999'999'999'999'999'999u,
                                       10'000'000'000'000'000'000u,
                                       18'446'744'073'709'551'615u};
  std::mt19937_64 random(3);
  // The random shift spreads the values over all widths; unshifted draws would nearly all need
  // eight bytes or the decimal form.
  for (int i = 0; i < 2000; ++i) values.push_back(random() >> (random() % 64));
  for (const std::uint64_t a : values) {
    // Decimal writes what Number writes for the same value.
    ASSERT_EQ(decimalKey(std::to_string(a)), numberKey(a)) << a;
    // Where char is signed, bytes from 0x80 up would be negative without the cast.
    const auto first = static_cast<std::uint8_t>(numberKey(a)[0]);
    ASSERT_GE(first, firstNumberByte) << a;
    ASSERT_LE(first, lastNumberByte) << a;
    for (const std::uint64_t b : {values[0], values[3], values[7], values[11], values[12]}) {
      EXPECT_EQ(numberKey(a) < numberKey(b), a < b) << a << " " << b;
    }
  }
  for (std::size_t i = 0; i + 1 < 13; ++i)
    EXPECT_LT(numberKey(values[i]), numberKey(values[i + 1]));
}

TEST(KeyWriter, DecimalsBeyond64BitsOrderByLengthThenDigits) {
  // The length goes before the digits, so twenty nines (length 20) sort before 10^20 (length 21)
  // although '9' is above '1'.
  const std::vector<std::string> ascending = {"18446744073709551615",  "18446744073709551616",
                                              "99999999999999999999",  "100000000000000000000",
                                              "100000000000000000001", std::string(400, '9')};
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    EXPECT_LT(decimalKey(ascending[i]), decimalKey(ascending[i + 1])) << ascending[i];
  }
}

TEST(KeyWriter, TextsOrderAsTheirBytesWhateverFollows) {
  // Strings with a zero byte need an explicit length, or they would end at it. A zero is written
  // 01 01 and a one 01 02, which keeps "\0\1" before "\1".
  const std::vector<std::string> ascending = {"",
                                              std::string("\0", 1),
                                              std::string("\0\0", 2),
                                              std::string("\0\1", 2),
                                              "\1",
                                              "\1\1",
                                              "\1\2",
                                              "a",
                                              "ab",
                                              "abc",
                                              "b",
                                              "\xff"};
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    EXPECT_LT(textKey(ascending[i]), textKey(ascending[i + 1])) << i;
  }
  std::string lowered;
  KeyWriter(lowered).Text("AbC", [](char c) { return static_cast<char>(c | 0x20); });
  EXPECT_EQ(lowered, std::string("abc\0", 4));
}

// A batch of random keys, some of them repeated, and the order every PackedOrder must give.
struct Batch {
  std::vector<std::string> keys;
  // Parallel to keys; an item marked false still has a key, which the sort must ignore.
  std::vector<bool> keyed;
};

Batch makeBatch(std::size_t count, std::size_t pool, std::uint32_t seed, int unkeyedPercent) {
  std::mt19937 random(seed);
  std::vector<std::string> values;
  for (std::size_t i = 0; i < pool; ++i) {
    // Long common starts make keys tie on their first eight bytes.
    std::string value = random() % 2 ? "prefix--" : "";
    // "prefix--" fills the eight bytes that are sorted as one word, so the order of such keys
    // rests on these 0 to 11 further bytes.
    for (int length = random() % 12; length > 0; --length) value += static_cast<char>(random());
    values.push_back(value);
  }
  Batch batch;
  for (std::size_t i = 0; i < count; ++i) {
    batch.keys.push_back(values[random() % pool]);
    // Draws run from 0 to 99, so 0 percent keys every item and 100 percent none.
    batch.keyed.push_back(static_cast<int>(random() % 100) >= unkeyedPercent);
  }
  return batch;
}

std::vector<std::size_t> packedOrder(const Batch& batch, const auto& compare) {
  PackedOrder order(batch.keys.size());
  for (std::size_t i = 0; i < batch.keys.size(); ++i) {
    order.NextKey() = batch.keys[i];
    if (batch.keyed[i]) {
      order.AddKeyed();
    } else {
      order.AddUnkeyed();
    }
  }
  return order.Order(compare);
}

TEST(PackedOrder, GivesTheStableOrderOfTheComparison) {
  // Unkeyed items equal everything, as a wildcard does: the order is not transitive around them.
  const auto sign = [](int value) { return (value > 0) - (value < 0); };
  // The ratio of count to pool sets how often keys repeat. With 20000 keyed items from a pool of
  // 40, the check at 8192 items finds 4 * 40 far below 3 * 8192, so looking up goes on.
  const struct {
    std::size_t count, pool;
    int unkeyedPercent;
  } cases[] = {
      {0, 1, 0},
      {1, 1, 0},
      {1, 1, 100},
      {50, 3, 0},
      {20000, 40, 0},     // repeats: looked up
      {20000, 40000, 0},  // mostly distinct: kept all, sorted by radix
      {20000, 40000, 2},
      {20000, 40, 30},
      {3000, 3000, 100},
      // A few unkeyed items among many keyed ones, batches of no power of two.
      {20001, 40000, 1},
      {4097, 30, 1},
      {37, 5, 10},
      {1000, 1000, 99},
  };
  std::uint32_t seed = 5;
  for (const auto& c : cases) {
    const Batch batch = makeBatch(c.count, c.pool, ++seed, c.unkeyedPercent);
    const auto compare = [&](std::size_t a, std::size_t b) {
      if (!batch.keyed[a] || !batch.keyed[b]) return 0;
      return sign(batch.keys[a].compare(batch.keys[b]));
    };
    // Around unkeyed items the result depends on which pairs the merge compares, so the expected
    // order must come from StableOrder and not from another stable sort.
    const auto expected =
        StableOrder(c.count, [&](std::size_t a, std::size_t b) { return compare(a, b) < 0; });
    std::size_t calls = 0;
    const auto sorted = packedOrder(batch, [&](std::size_t a, std::size_t b) {
      ++calls;
      EXPECT_TRUE(!batch.keyed[a] || !batch.keyed[b]) << "keyed items compared by calling back";
      return compare(a, b);
    });
    EXPECT_EQ(sorted, expected) << c.count << " " << c.pool << " " << c.unkeyedPercent;
    // No lower bound is set for the other cases: a single unkeyed item needs no comparison either.
    if (c.unkeyedPercent == 0) {
      EXPECT_EQ(calls, 0u);
    }
  }
}

TEST(PackedOrder, EditedKeysAndKeysTakenOutOfKeyedOrder) {
  // Keys starting with 'z' are moved to the front; keys starting with 'y' leave keyed order and
  // are placed by a comparison that puts them last.
  const std::vector<std::string> keys = {"b", "za", "y1", "a", "zb", "b", "y0", "a"};
  PackedOrder order(keys.size());
  for (const auto& key : keys) {
    order.NextKey() = key;
    order.AddKeyed();
  }
  // Runs once per distinct key, so both "b" items share one call. No key here starts with '0', so
  // "za" and "zb" stay different from all others as "0a" and "0b".
  order.EditKeys([](std::span<std::uint8_t> key) {
    if (key[0] == 'z') key[0] = '0';
    return key[0] != 'y';
  });
  const auto sorted = order.Order([&](std::size_t a, std::size_t b) {
    const bool lastA = keys[a][0] == 'y', lastB = keys[b][0] == 'y';
    return lastA == lastB ? 0 : lastA ? 1 : -1;
  });
  // Edited, the keyed items rank 0a, 0b, a, a, b, b, which gives 1, 4, 3, 7, 0, 5. The comparison
  // calls "y1" and "y0" equal, so they keep input order, 2 before 6.
  EXPECT_EQ(sorted, (std::vector<std::size_t>{1, 4, 3, 7, 0, 5, 2, 6}));
}

}  // namespace
}  // namespace zodider::order
