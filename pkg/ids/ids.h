// ULIDs, the ids the service gives its records: 128 bits whose text, byte and time orders agree.
// New makes one for the current time, Make one for a given time and entropy, Parse reads a text;
// failures are the fixed errors below, recognised by comparing with them:
//
//   auto id = ids::Parse(text);
//   if (!id && id.error() == ids::ErrDataSize) ...
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

#include <expected>

#include "pkg/errors/errors.h"

namespace ids {

using Error = errors::Error;

// Fixed errors, compared by identity: each failure hands out one of these, never a copy of its
// text.
extern const Error ErrDataSize;           // a ULID text is not 26 characters long
extern const Error ErrInvalidCharacters;  // a ULID text holds a character outside base32
extern const Error ErrOverflow;           // a ULID text is larger than 128 bits
extern const Error ErrBigTime;            // a time beyond the 48 bits of a ULID
extern const Error ErrMonotonicOverflow;  // a millisecond's entropy is used up

// A ULID: 48 bits of Unix time in milliseconds then 80 bits of entropy, both big-endian, so
// that byte order, text order and time order agree.
struct ULID {
  static constexpr std::uint64_t kMaxTime = (std::uint64_t{1} << 48) - 1;
  static constexpr std::size_t kTextSize = 26;

  std::array<std::uint8_t, 16> bytes{};

  std::uint64_t Time() const;
  // The 26-character Crockford base32 text, upper case.
  std::string String() const;

  // Byte order, spelt out: not every standard library compares std::array with <=> yet.
  friend std::strong_ordering operator<=>(const ULID& a, const ULID& b) {
    return std::memcmp(a.bytes.data(), b.bytes.data(), a.bytes.size()) <=> 0;
  }
  friend bool operator==(const ULID&, const ULID&) = default;
};

// Entropy that grows within one millisecond so that ids made in the same millisecond still
// sort in the order they were made. Not safe for concurrent use: its users guard it.
class MonotonicEntropy {
 public:
  using RandomSource = std::function<std::uint64_t()>;

  // The step used for an increment of 0: a random step of 1 to 2^32 - 1 per id.
  static constexpr std::uint64_t kDefaultIncrement = 0xFFFFFFFFu;

  // A source over a pseudo-random generator seeded with `seed`.
  MonotonicEntropy(std::uint64_t seed, std::uint64_t increment);
  // A source over `random`, which yields 64 random bits per call.
  MonotonicEntropy(RandomSource random, std::uint64_t increment);

  // Fills `entropy` for an id of millisecond `ms`: fresh random bits for a new millisecond,
  // the previous value plus a random step within the same one.
  errors::Result<void> Read(std::uint64_t ms, std::array<std::uint8_t, 10>& entropy);

 private:
  std::uint64_t step();

  RandomSource random_;
  std::uint64_t increment_;
  std::uint64_t lastMs_ = 0;
  bool started_ = false;
  std::uint16_t high_ = 0;  // top 16 of the 80 bits
  std::uint64_t low_ = 0;   // low 64 of the 80 bits
};

// The id of millisecond `ms` with entropy from `entropy`.
errors::Result<ULID> Make(std::uint64_t ms, MonotonicEntropy& entropy);

// A new id for the current time from the process's entropy source. Safe from several threads.
errors::Result<ULID> New();

// Reads a ULID text; upper- and lower-case letters are accepted.
errors::Result<ULID> Parse(std::string_view text);

}  // namespace ids
