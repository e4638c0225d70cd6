#include "pkg/ids/ids.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <random>

namespace ids {

const Error ErrDataSize{"ulid: a ULID text has 26 characters"};
const Error ErrInvalidCharacters{"ulid: character outside the base32 alphabet"};
const Error ErrOverflow{"ulid: value larger than 128 bits"};
const Error ErrBigTime{"ulid: time beyond 48 bits of milliseconds"};
const Error ErrMonotonicOverflow{"ulid: entropy of this millisecond used up"};

namespace {

// 128 bits fit one integer; GCC and Clang provide it as an extension.
__extension__ typedef unsigned __int128 Uint128;

constexpr char kAlphabet[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

// Symbol value of each byte, 0xFF where the byte is not a base32 symbol.
constexpr std::array<std::uint8_t, 256> kSymbolValues = [] {
  std::array<std::uint8_t, 256> values{};
  values.fill(0xFF);
  for (std::uint8_t value = 0; value < 32; ++value) {
    auto symbol = static_cast<unsigned char>(kAlphabet[value]);
    values[symbol] = value;
    if (symbol >= 'A' && symbol <= 'Z') values[symbol - 'A' + 'a'] = value;
  }
  return values;
}();

std::uint64_t nowNanoseconds() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

std::uint64_t nowMilliseconds() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

// The process's entropy source, seeded once at start-up with the time; the seed is not a
// secret, it only makes runs differ.
std::mutex entropyLock;
MonotonicEntropy entropy(nowNanoseconds(), 0);

}  // namespace

std::uint64_t ULID::Time() const {
  std::uint64_t ms = 0;
  for (int i = 0; i < 6; ++i) ms = ms << 8 | bytes[i];
  return ms;
}

std::string ULID::String() const {
  // 128 bits in 26 symbols of 5 bits: the first symbol carries the top 3 bits.
  std::string text(kTextSize, '0');
  Uint128 value = 0;
  for (std::uint8_t byte : bytes) value = value << 8 | byte;
  for (std::size_t i = kTextSize; i-- > 0;) {
    text[i] = kAlphabet[static_cast<unsigned>(value & 31)];
    value >>= 5;
  }
  return text;
}

MonotonicEntropy::MonotonicEntropy(std::uint64_t seed, std::uint64_t increment)
    : MonotonicEntropy(RandomSource(std::mt19937_64(seed)), increment) {}

MonotonicEntropy::MonotonicEntropy(RandomSource random, std::uint64_t increment)
    : random_(std::move(random)), increment_(increment == 0 ? kDefaultIncrement : increment) {}

std::uint64_t MonotonicEntropy::step() {
  if (increment_ <= 1) return 1;
  return 1 + random_() % increment_;
}

errors::Result<void> MonotonicEntropy::Read(std::uint64_t ms,
                                                  std::array<std::uint8_t, 10>& entropy) {
  if (started_ && ms == lastMs_) {
    std::uint64_t before = low_;
    low_ += step();
    if (low_ < before && ++high_ == 0) {
      // Wrapped past 2^80 - 1: keep the state at its maximum so later reads fail as well.
      high_ = 0xFFFF;
      low_ = before;
      return std::unexpected(ErrMonotonicOverflow);
    }
  } else {
    low_ = random_();
    high_ = static_cast<std::uint16_t>(random_());
    lastMs_ = ms;
    started_ = true;
  }
  entropy[0] = static_cast<std::uint8_t>(high_ >> 8);
  entropy[1] = static_cast<std::uint8_t>(high_);
  for (int i = 0; i < 8; ++i) entropy[2 + i] = static_cast<std::uint8_t>(low_ >> (56 - 8 * i));
  return {};
}

errors::Result<ULID> Make(std::uint64_t ms, MonotonicEntropy& entropy) {
  if (ms > ULID::kMaxTime) return std::unexpected(ErrBigTime);
  ULID id;
  for (int i = 0; i < 6; ++i) id.bytes[i] = static_cast<std::uint8_t>(ms >> (40 - 8 * i));
  std::array<std::uint8_t, 10> random;
  if (auto read = entropy.Read(ms, random); !read) return std::unexpected(read.error());
  std::copy(random.begin(), random.end(), id.bytes.begin() + 6);
  return id;
}

errors::Result<ULID> New() {
  std::lock_guard guard(entropyLock);
  return Make(nowMilliseconds(), entropy);
}

errors::Result<ULID> Parse(std::string_view text) {
  if (text.size() != ULID::kTextSize) return std::unexpected(ErrDataSize);
  Uint128 value = 0;
  for (char symbol : text) {
    std::uint8_t digit = kSymbolValues[static_cast<unsigned char>(symbol)];
    if (digit == 0xFF) return std::unexpected(ErrInvalidCharacters);
    value = value << 5 | digit;
  }
  // 26 symbols hold 130 bits; the first may only carry the top 3 of the 128.
  if (kSymbolValues[static_cast<unsigned char>(text[0])] > 7) {
    return std::unexpected(ErrOverflow);
  }
  ULID id;
  for (std::size_t i = 16; i-- > 0;) {
    id.bytes[i] = static_cast<std::uint8_t>(value);
    value >>= 8;
  }
  return id;
}

}  // namespace ids
