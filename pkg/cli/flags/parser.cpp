/*
 * Turns the leading words of a command line into flag values and returns the rest. Parse takes
 * words off the front with nextToken, looks each up with find and stores its text under the long
 * name. The accessors read that map later and fall back to the default held in the definition.
 */
#include "pkg/cli/flags/parser.h"

namespace cli::flags {

Flag StringFlag(std::string name, std::string shortName) {
  return Flag{std::move(name), std::move(shortName), "", false};
}

Flag BoolFlag(std::string name, std::string shortName) {
  return Flag{std::move(name), std::move(shortName), "false", true};
}

std::string FlagValues::String(const Flag& flag) const {
  auto it = values.find(flag.Name);
  return it == values.end() ? flag.Default : it->second;
}

bool FlagValues::Bool(const Flag& flag) const { return String(flag) == "true"; }

std::pair<std::string, std::span<const std::string>> nextToken(std::span<const std::string> args) {
  if (args.empty()) return {std::string(), args};
  return {args.front(), args.subspan(1)};
}

const Flag* FlagSet::find(std::string_view argument) const {
  for (const Flag& flag : flags) {
    // An empty name is never written, so it matches nothing (not even "--" or "-").
    bool longForm = !flag.Name.empty() && argument.size() == flag.Name.size() + 2 &&
                    argument.starts_with("--") && argument.substr(2) == flag.Name;
    // Sizes must agree exactly, so "-tx" (3 bytes) does not match the short name "t" (1 + 1).
    bool shortForm = !flag.Short.empty() && argument.size() == flag.Short.size() + 1 &&
                     argument.starts_with("-") && argument.substr(1) == flag.Short;
    // The pointer refers into flags and holds only while that vector is unchanged.
    if (longForm || shortForm) return &flag;
  }
  return nullptr;
}

Parsed FlagSet::Parse(std::span<const std::string> args) const {
  FlagValues values;
  std::span<const std::string> rest = args;
  while (!rest.empty()) {
    auto [token, afterToken] = nextToken(rest);
    // The empty test comes first because front() on an empty string is undefined.
    if (token.empty() || token.front() != '-') break;
    const Flag* flag = find(token);
    if (flag == nullptr) break;
    if (flag->IsBool) {
      values.values[flag->Name] = "true";
      rest = afterToken;
      continue;
    }
    auto [value, afterValue] = nextToken(afterToken);
    if (afterToken.empty() || value.empty() || value.front() == '-') {
      // rest has not moved yet, so the remaining arguments begin with the flag itself.
      return Parsed{std::move(values), std::vector<std::string>(rest.begin(), rest.end()),
                    errors::Error("missing value for flag " + token)};
    }
    values.values[flag->Name] = std::move(value);
    rest = afterValue;
  }
  return Parsed{std::move(values), std::vector<std::string>(rest.begin(), rest.end()),
                errors::Error()};
}

}  // namespace cli::flags
