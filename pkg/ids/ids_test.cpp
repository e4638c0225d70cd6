/*
 * Checks that ids keep the order of their times and, within one millisecond, the order they were
 * made in, and that the text form reads back to the same bytes. Most tests call Make with a chosen
 * time and a seeded or constant entropy source, which makes them repeatable; one calls New from
 * several threads to cover the shared source and its lock.
 */
#include "pkg/ids/ids.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// The low 64 bits of the entropy part, enough to see the step between two ids.
std::uint64_t low64(const ids::ULID& id) {
  std::uint64_t value = 0;
  for (int i = 8; i < 16; ++i) value = value << 8 | id.bytes[i];
  return value;
}

TEST(ULID, StaysOrderedWithinOneMillisecond) {
  ids::MonotonicEntropy entropy(20260101, 0);
  constexpr std::uint64_t ms = 1'700'000'000'000;
  // The first id of a millisecond takes fresh random bits; those in the loop add a step to the
  // previous value.
  auto previous = ids::Make(ms, entropy);
  ASSERT_TRUE(previous.has_value());
  std::string previousText = previous->String();
  for (int i = 1; i < 100'000; ++i) {
    auto id = ids::Make(ms, entropy);
    ASSERT_TRUE(id.has_value()) << i;
    ASSERT_EQ(id->Time(), ms);
    ASSERT_LT(*previous, *id) << i;
    std::string text = id->String();
    ASSERT_LT(previousText, text) << i;
    // The default step lies between 1 and 2^32 - 1 (the top bits only change on a carry).
    std::uint64_t step = low64(*id) - low64(*previous);
    // Unsigned subtraction wraps, so the step comes out right even where the low 64 bits
    // overflowed between the two ids.
    ASSERT_GE(step, 1u);
    ASSERT_LE(step, 0xFFFFFFFFu);
    previous = id;
    previousText = std::move(text);
  }
}

TEST(ULID, IncrementOfOneStepsByOne) {
  ids::MonotonicEntropy entropy(7, 1);
  auto first = ids::Make(5, entropy);
  auto second = ids::Make(5, entropy);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(low64(*second) - low64(*first), 1u);
}

TEST(ULID, TextOrderIsTimeOrder) {
  ids::MonotonicEntropy entropy(99, 0);
  // Out of order on purpose, with neighbours such as 31 and 32, where the time's last base32
  // symbol wraps and carries. No two times in a row are equal, so each id gets fresh entropy.
  std::vector<std::uint64_t> times{
      ids::ULID::kMaxTime, 0, 1, 31, 32, 1'469'918'176'385, 1u << 20, (std::uint64_t{1} << 47) + 5,
      1'700'000'000'001};
  std::vector<std::pair<std::string, std::uint64_t>> texts;
  for (std::uint64_t ms : times) {
    auto id = ids::Make(ms, entropy);
    ASSERT_TRUE(id.has_value()) << ms;
    EXPECT_EQ(id->Time(), ms);
    texts.emplace_back(id->String(), ms);
  }
  // Pairs sort by text first, so the times beside them come out ascending only if text order
  // follows time order.
  std::sort(texts.begin(), texts.end());
  std::sort(times.begin(), times.end());
  for (std::size_t i = 0; i < times.size(); ++i) EXPECT_EQ(texts[i].second, times[i]);
}

TEST(ULID, EncodesTimeInThePublishedFormat) {
  ids::MonotonicEntropy zeros([] { return std::uint64_t{0}; }, 0);
  auto id = ids::Make(1'000'000'000, zeros);
  ASSERT_TRUE(id.has_value());
  // The first ten symbols hold the time: X, S, N, J, G and 0 are 29, 25, 21, 18, 16 and 0, the
  // base-32 digits of 1,000,000,000. The zero source gives the other sixteen.
  EXPECT_EQ(id->String(), "0000XSNJG00000000000000000");

  auto tooLate = ids::Make(ids::ULID::kMaxTime + 1, zeros);
  ASSERT_FALSE(tooLate.has_value());
  EXPECT_EQ(tooLate.error(), ids::ErrBigTime);
}

TEST(ULID, ParseRoundTrips) {
  ids::MonotonicEntropy entropy(1234, 0);
  for (std::uint64_t ms :
       {std::uint64_t{0}, std::uint64_t{1'700'000'000'000}, ids::ULID::kMaxTime}) {
    auto id = ids::Make(ms, entropy);
    ASSERT_TRUE(id.has_value());
    auto parsed = ids::Parse(id->String());
    ASSERT_TRUE(parsed.has_value()) << id->String();
    EXPECT_EQ(*parsed, *id);
  }

  // The 7 gives 3 one bits and the 25 Zs give 5 each: 3 + 125 = 128, the largest value that fits.
  auto largest = ids::Parse("7ZZZZZZZZZZZZZZZZZZZZZZZZZ");
  ASSERT_TRUE(largest.has_value());
  for (auto byte : largest->bytes) EXPECT_EQ(byte, 0xFF);

  auto lower = ids::Parse("01arz3ndektsv4rrffq69g5fav");
  auto upper = ids::Parse("01ARZ3NDEKTSV4RRFFQ69G5FAV");
  ASSERT_TRUE(lower && upper);
  EXPECT_EQ(*lower, *upper);
  EXPECT_EQ(upper->String(), "01ARZ3NDEKTSV4RRFFQ69G5FAV");
  EXPECT_EQ(upper->Time(), 1'469'922'850'259u);
}

TEST(ULID, ParseRejectsBadTexts) {
  struct Case {
    std::string text;
    const ids::Error* error;
  };
  // Parse checks the size first, then the symbols, then the range. Size counts bytes, so the
  // two-byte character at the end still makes 26, and the explicit length keeps the zero byte in
  // the text. A leading 8 needs a fourth bit where only three are left.
  const Case cases[] = {
      {"", &ids::ErrDataSize},
      {"01ARZ3NDEKTSV4RRFFQ69G5FA", &ids::ErrDataSize},
      {"01ARZ3NDEKTSV4RRFFQ69G5FAVX", &ids::ErrDataSize},
      {"01ARZ3NDEKTSV4RRFFQ69G5FAU", &ids::ErrInvalidCharacters},  // U is not a symbol
      {"01ARZ3NDEKTSV4RRFFQ69G5FAI", &ids::ErrInvalidCharacters},
      {"01ARZ3NDEKTSV4RRFFQ69G5FA!", &ids::ErrInvalidCharacters},
      {"01ARZ3NDEKTSV4RRFFQ69G5F\xC3\xA9", &ids::ErrInvalidCharacters},
      {std::string("01ARZ3NDEKTSV4RRFFQ69G5FA\0", 26), &ids::ErrInvalidCharacters},
      {"80000000000000000000000000", &ids::ErrOverflow},  // more than 128 bits
      {"ZZZZZZZZZZZZZZZZZZZZZZZZZZ", &ids::ErrOverflow},
  };
  for (const auto& c : cases) {
    auto parsed = ids::Parse(c.text);
    ASSERT_FALSE(parsed.has_value()) << c.text;
    EXPECT_EQ(parsed.error(), *c.error) << c.text << ": " << parsed.error().Message();
  }
  // Identity, not text: an error of the same words is another error.
  EXPECT_NE(ids::Parse("").error(), ids::Error(ids::ErrDataSize.Message()));
}

TEST(MonotonicEntropy, RunningOutWithinAMillisecondIsAnError) {
  // A source of all ones starts a millisecond at the largest entropy there is.
  ids::MonotonicEntropy entropy([] { return ~std::uint64_t{0}; }, 0);
  auto last = ids::Make(42, entropy);
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->String().substr(10), "ZZZZZZZZZZZZZZZZ");
  // The second attempt shows that an overflow leaves the state at its maximum instead of starting
  // again from zero.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto next = ids::Make(42, entropy);
    ASSERT_FALSE(next.has_value());
    EXPECT_EQ(next.error(), ids::ErrMonotonicOverflow);
  }
  // A new millisecond starts afresh.
  EXPECT_TRUE(ids::Make(43, entropy).has_value());
}

TEST(MonotonicEntropy, CarriesIntoTheTopBits) {
  // Low 64 bits start at their maximum, the top 16 at zero: the next step must carry.
  int calls = 0;
  // Read asks for the low 64 bits first and the top 16 second. With an increment of 1 the step
  // does not call the source.
  ids::MonotonicEntropy entropy([&calls] { return ++calls == 1 ? ~std::uint64_t{0} : 0; }, 1);
  auto first = ids::Make(9, entropy);
  auto second = ids::Make(9, entropy);
  ASSERT_TRUE(first && second);
  EXPECT_LT(*first, *second);
  // The entropy is now 2^64. Twelve symbols from the right cover 60 bits, so the next one holds
  // 2^4 = 16, written G.
  EXPECT_EQ(second->String().substr(10), "000G000000000000");
}

TEST(ULID, NewIsUniqueAndOrderedAcrossThreads) {
  std::mutex lock;
  std::set<ids::ULID> seen;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      // Ids are gathered per thread, so the test's own lock does not serialise the calls to New.
      std::vector<ids::ULID> mine;
      for (int i = 0; i < 2000; ++i) {
        auto id = ids::New();
        // A failed ASSERT only leaves this thread's function, before its ids are merged, so the
        // total below falls short too.
        ASSERT_TRUE(id.has_value());
        if (!mine.empty()) {
          ASSERT_LT(mine.back(), *id);
        }
        mine.push_back(*id);
      }
      std::lock_guard guard(lock);
      seen.insert(mine.begin(), mine.end());
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(seen.size(), 8000u);
}

}  // namespace
