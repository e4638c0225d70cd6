/*
 * Runs Encode and Decode against each other, then feeds Decode broken or oversized frames. The
 * test data comes from sample, which gives the same bytes for the same size and seed, so a failing
 * case can be repeated. Rejections are recognised by the "zstd: " prefix of the message, not by
 * its exact wording.
 */
#include "pkg/iox/zstd.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Text-like data: repeated words with random choices, so it compresses but not to nothing.
Bytes sample(std::size_t size, unsigned seed) {
  static const char* const words[] = {"package ", "version ",  "registry ",  "1.2.3 ",
                                      "\n",       "korvanta ", "{\"name\":", "sha256 "};
  std::mt19937 random(seed);
  Bytes data;
  // The last word can start at size - 1 and is at most 9 characters long, so the data never
  // outgrows this reservation.
  data.reserve(size + 16);
  while (data.size() < size) {
    if (random() % 4 == 0) {
      data.push_back(static_cast<std::uint8_t>(random()));
    } else {
      for (const char* c = words[random() % std::size(words)]; *c; ++c) data.push_back(*c);
    }
  }
  // Cuts off whatever the last word added beyond the requested size.
  data.resize(size);
  return data;
}

Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Size 0 still encodes to a non-empty frame, so Decode does not take its early return for empty
// input. The largest size needs many passes through Decode's output loop.
TEST(Zstd, RoundTrips) {
  for (std::size_t size :
       {std::size_t{0}, std::size_t{1}, std::size_t{300}, std::size_t{10} << 20}) {
    Bytes data = sample(size, static_cast<unsigned>(size));
    Bytes encoded = iox::Encode(data);
    // Only the large input must shrink; for tiny ones the frame's own header can outweigh any
    // saving.
    if (size == (std::size_t{10} << 20)) {
      EXPECT_LT(encoded.size(), data.size());
    }
    auto decoded = iox::Decode(encoded);
    ASSERT_TRUE(decoded.has_value()) << size << ": " << decoded.error().Message();
    EXPECT_EQ(*decoded, data) << size;
  }
}

TEST(Zstd, DecodesEveryFrameOfAStream) {
  Bytes first = sample(5000, 1), second = sample(70000, 2);
  auto decoded = iox::Decode(concat(iox::Encode(first), iox::Encode(second)));
  ASSERT_TRUE(decoded.has_value()) << decoded.error().Message();
  EXPECT_EQ(*decoded, concat(first, second));

  auto nothing = iox::Decode({});
  ASSERT_TRUE(nothing.has_value());
  EXPECT_TRUE(nothing->empty());
}

TEST(Zstd, RejectsDamagedInput) {
  Bytes encoded = iox::Encode(sample(100000, 3));
  Bytes badMagic = encoded;
  badMagic[0] ^= 0xFF;
  Bytes truncated(encoded.begin(), encoded.begin() + encoded.size() / 2);
  Bytes trailingGarbage = concat(encoded, Bytes{1, 2, 3});
  Bytes headerOnly(encoded.begin(), encoded.begin() + 4);
  Bytes corruptBlock = encoded;
  // Starts after the four magic bytes, so the data is still recognised as a Zstandard frame.
  for (std::size_t i = 6; i < 40; ++i) corruptBlock[i] = 0xFF;

  const std::pair<const char*, Bytes> cases[] = {
      {"bad magic", badMagic},
      {"truncated", truncated},
      {"trailing garbage", trailingGarbage},
      {"magic only", headerOnly},
      {"corrupt block", corruptBlock},
      {"not zstd", Bytes{'h', 'e', 'l', 'l', 'o'}},
  };
  // The halved frame and the lone magic number run out of input while the frame is unfinished. The
  // trailing bytes fail because Decode keeps reading after a finished frame as long as input
  // remains.
  for (const auto& [name, input] : cases) {
    auto decoded = iox::Decode(input);
    ASSERT_FALSE(decoded.has_value()) << name;
    EXPECT_EQ(decoded.error().Message().rfind("zstd: ", 0), 0u) << name;
  }
}

TEST(Zstd, RefusesOversizedFrames) {
  // A bare frame header announcing 2^62 bytes of content.
  const Bytes declaresHuge{0x28, 0xB5, 0x2F, 0xFD, 0xE0, 0,    0,    0,
                           0,    0,    0,    0,    0x40, 0x01, 0x00, 0x00};
  // A frame header asking for a window of 2^41 bytes, with no content size.
  const Bytes hugeWindow{0x28, 0xB5, 0x2F, 0xFD, 0x00, 0xF8, 0x01, 0x00, 0x00};
  // The first is refused by comparing its declared size with the limit; the second declares none,
  // so the refusal comes from the decoder.
  for (const Bytes& input : {declaresHuge, hugeWindow}) {
    auto decoded = iox::Decode(input);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error().Message().rfind("zstd: ", 0), 0u) << decoded.error().Message();
  }

  // Output beyond the caller's limit, whether or not the frame declares its size.
  Bytes zeros(1 << 20, 0);
  Bytes encoded = iox::Encode(zeros);
  auto limited = iox::Decode(encoded, 1000);
  ASSERT_FALSE(limited.has_value());
  // Each frame declares 600 bytes, which passes the check against 1000. The output buffer stops at
  // 1001 bytes: 600 from the first frame and 401 from the second, one more than allowed.
  Bytes twoFrames = concat(iox::Encode(Bytes(600, 0)), iox::Encode(Bytes(600, 0)));
  EXPECT_FALSE(iox::Decode(twoFrames, 1000).has_value());

  // A limit equal to the decoded size is enough, since only output beyond it is refused.
  auto exact = iox::Decode(encoded, zeros.size());
  ASSERT_TRUE(exact.has_value()) << exact.error().Message();
  EXPECT_EQ(exact->size(), zeros.size());
}

TEST(Zstd, SharedContextsServeSeveralThreads) {
  std::vector<std::thread> threads;
  // Each thread writes only its own element, and the counts are read after the joins, so no lock
  // is needed.
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &failures] {
      for (int round = 0; round < 40; ++round) {
        Bytes data = sample(20000 + 997 * round, static_cast<unsigned>(t * 100 + round));
        auto decoded = iox::Decode(iox::Encode(data));
        if (!decoded || *decoded != data) ++failures[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(failures[t], 0) << t;
}

}  // namespace
