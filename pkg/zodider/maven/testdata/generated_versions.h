// Random version texts that exercise every rule of the parser: numbers with leading zeros and of
// any length, known, aliased, abbreviated and unknown qualifiers in any case, empty tokens, and
// every kind of separator, including none (a digit/letter change).
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace zodider::maven::testdata {

inline std::vector<std::string> GenerateVersions(std::size_t count, std::uint32_t seed) {
  static constexpr std::string_view numbers[] = {"0",
                                                 "1",
                                                 "2",
                                                 "3",
                                                 "9",
                                                 "10",
                                                 "01",
                                                 "007",
                                                 "123",
                                                 "2147483648",
                                                 "9223372036854775808",
                                                 "123456789012345678901234567890"};
  static constexpr std::string_view qualifiers[] = {
      "alpha", "a",     "beta",    "b",  "milestone", "m",   "rc", "cr",    "snapshot", "SNAPSHOT",
      "ga",    "final", "release", "sp", "foo",       "bar", "RC", "Alpha", "jre",      "z"};
  static constexpr std::string_view separators[] = {".", ".", "-", "-", ""};
  std::mt19937 random(seed);
  auto pick = [&](const auto& table) {
    return table[std::uniform_int_distribution<std::size_t>(0, std::size(table) - 1)(random)];
  };
  std::vector<std::string> versions;
  versions.reserve(count);
  while (versions.size() < count) {
    std::string version;
    const int tokens = std::uniform_int_distribution<int>(1, 7)(random);
    for (int i = 0; i < tokens; ++i) {
      if (i > 0) version += pick(separators);
      const int kind = std::uniform_int_distribution<int>(0, 9)(random);
      if (kind < 6) {
        version += pick(numbers);
      } else if (kind < 9) {
        version += pick(qualifiers);
      }  // else an empty token
    }
    if (version.find_first_not_of(".-") != std::string::npos) versions.push_back(version);
  }
  return versions;
}

// Versions of the usual shape: one to four dotted numbers, optionally a qualifier (after "-" or
// "." or directly) with an optional number of its own, optionally a trailing "-SNAPSHOT".
// Unlike arbitrary texts, these are totally ordered: no sub-list ever meets a qualifier or an
// absent part that would decide against its contents.
inline std::vector<std::string> GenerateConventionalVersions(std::size_t count,
                                                             std::uint32_t seed) {
  static constexpr std::string_view qualifiers[] = {"alpha", "beta", "M",       "rc", "CR",
                                                    "sp",    "jre",  "android", "a",  "b"};
  static constexpr std::string_view qualifierSeparators[] = {"-", ".", ""};
  static constexpr std::string_view numberSeparators[] = {"", "-", "."};
  std::mt19937 random(seed);
  auto below = [&](int bound) { return std::uniform_int_distribution<int>(0, bound - 1)(random); };
  auto pick = [&](const auto& table) { return table[below(static_cast<int>(std::size(table)))]; };
  std::vector<std::string> versions;
  versions.reserve(count);
  while (versions.size() < count) {
    std::string version = std::to_string(below(4));
    // Appended in two steps: g++ 12 wrongly warns of overlapping copies in "." + text.
    for (int i = below(4); i > 0; --i) {
      version += '.';
      version += std::to_string(below(4));
    }
    if (below(2) == 0) {
      const std::string_view separator = pick(qualifierSeparators);
      version += separator;
      version += pick(qualifiers);
      // After a ".", a qualifier moves into a sub-list only when it ends the text or a number
      // follows it directly; 1.alpha-1 would keep it among the numbers.
      const std::string_view numberSeparator = separator == "." ? "" : pick(numberSeparators);
      if (below(3) != 0) version += std::string(numberSeparator) + std::to_string(1 + below(3));
    }
    if (below(5) == 0) version += "-SNAPSHOT";
    versions.push_back(version);
  }
  return versions;
}

// Versions of the shapes registry listings hold, drawn with many repeats from a pool of an eighth
// of `count`: releases of one to six numbers, dates and timestamps as numbers, numbers of 10 to
// 40 digits, and qualifiers as artifacts carry them (".Final", "-jre", "-beta29", ".CR2",
// "-20240101.123456-1", release trains such as "Hoxton.SR1", "0.0.0-SNAPSHOT").
inline std::vector<std::string> GenerateRegistryVersions(std::size_t count, std::uint32_t seed) {
  static constexpr std::string_view qualifiers[] = {".Final",
                                                    ".RELEASE",
                                                    "-SNAPSHOT",
                                                    "-jre",
                                                    "-android",
                                                    "-alpha",
                                                    "-alpha-1",
                                                    "-alpha.3",
                                                    "-beta29",
                                                    "-beta-2",
                                                    "-b07",
                                                    "-M3",
                                                    "-RC1",
                                                    "-rc.1",
                                                    "-rc-2",
                                                    ".CR2",
                                                    ".GA",
                                                    ".Beta1",
                                                    "-incubating",
                                                    "-groovy-4.0",
                                                    "-beta-1-SNAPSHOT",
                                                    ".v20120101",
                                                    "-1",
                                                    "-jdk8",
                                                    "-sp-1",
                                                    ".SP2",
                                                    "-redhat-00001",
                                                    "-20240101.123456-1"};
  static constexpr std::string_view odd[] = {
      "Hoxton.SR1", "Greenwich.RELEASE", "r09", "0.0.0-SNAPSHOT", "0-alpha-1", "0", "0.0"};
  std::mt19937 random(seed);
  auto below = [&](std::uint32_t bound) {
    return std::uniform_int_distribution<std::uint32_t>(0, bound - 1)(random);
  };
  auto number = [&]() -> std::string {
    switch (below(24)) {
      case 0:
        return std::to_string(20150101 + below(120000));  // a date
      case 1:
        return std::to_string(1000000000u + below(1000000000u));  // seconds since 1970
      case 2:
        return "2026032014013" + std::to_string(below(10));  // 14 digits
      case 3:
        return std::string(20 + below(21), '9');  // beyond 64 bits
      default:
        return std::to_string(below(3) == 0 ? below(200) : below(12));
    }
  };
  std::vector<std::string> pool;
  while (pool.size() < std::max<std::size_t>(1, count / 8)) {
    std::string version;
    if (below(40) == 0) {
      version = odd[below(std::size(odd))];
    } else {
      version = number();
      for (std::uint32_t i = below(6); i > 0; --i) {
        version += '.';
        version += number();
      }
      if (below(4) == 0) version += qualifiers[below(std::size(qualifiers))];
    }
    pool.push_back(version);
  }
  std::vector<std::string> versions;
  versions.reserve(count);
  // Skewed: the first values of the pool come up most often.
  const auto poolSize = static_cast<std::uint32_t>(pool.size());
  while (versions.size() < count) versions.push_back(pool[below(1 + below(poolSize))]);
  return versions;
}

}  // namespace zodider::maven::testdata
