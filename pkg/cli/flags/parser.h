// The command-line flag parser: flags before the command, each with a long and a short name,
// boolean or taking a value; everything from the first other word on is left to the command.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "pkg/errors/errors.h"

namespace cli::flags {

// One flag definition: written "--" + Name or "-" + Short.
struct Flag {
  std::string Name;
  std::string Short;
  std::string Default;
  bool IsBool = false;
};

Flag StringFlag(std::string name, std::string shortName);
Flag BoolFlag(std::string name, std::string shortName);

// The values of the flags that appeared on a command line, by long name. Defaults are not
// stored; the accessors fall back to them.
struct FlagValues {
  std::map<std::string, std::string> values;

  // True exactly when the flag's text is "true".
  bool Bool(const Flag& flag) const;
  std::string String(const Flag& flag) const;
};

// What parsing gives: the values, the arguments left, and the error when there is one (the
// values and arguments beside an error are incomplete).
struct Parsed {
  FlagValues values;
  // The arguments from the first one that is not a known flag on, untouched.
  std::vector<std::string> remaining;
  // No error, or the only parse error: a string flag without its value ("missing value for
  // flag -x").
  errors::Error error;
};

// An ordered list of definitions; the first one that matches an argument wins.
struct FlagSet {
  std::vector<Flag> flags;

  // Parses leading flags and stops at the first argument that is not one. An argument that
  // names no flag is left at the front of the remaining list for the caller to judge.
  [[nodiscard]] Parsed Parse(std::span<const std::string> args) const;

  const Flag* find(std::string_view argument) const;
};

// The first element and the rest; an empty text and an empty rest for an empty list.
std::pair<std::string, std::span<const std::string>> nextToken(std::span<const std::string> args);

}  // namespace cli::flags
