/*
 * Turns pattern text into RE2 objects and finds group positions; RE2's own error logging is off,
 * so a failure shows up in the thrown message.
 */
#include "pkg/iox/pattern.h"

#include <stdexcept>
#include <string>

namespace iox {

std::unique_ptr<const re2::RE2> MustCompile(std::string_view text) {
  re2::RE2::Options options;
  options.set_log_errors(false);
  auto regex =
      std::make_unique<const re2::RE2>(re2::StringPiece(text.data(), text.size()), options);
  if (!regex->ok()) {
    throw std::logic_error("pattern " + std::string(text) + " does not compile: " + regex->error());
  }
  return regex;
}

// RE2 numbers groups from 1, so -1 cannot be mistaken for one.
int GroupIndex(const re2::RE2& regex, std::string_view name) {
  const auto& groups = regex.NamedCapturingGroups();
  auto found = groups.find(std::string(name));
  return found == groups.end() ? -1 : found->second;
}

}  // namespace iox
