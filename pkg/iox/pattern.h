// Helpers for the system's fixed regular expressions: compiling one that must compile, and
// finding its named groups. The shared pattern definitions of the other packages use them.
#pragma once

#include <memory>
#include <string_view>

#include <re2/re2.h>

namespace iox {

// Compiles one of the system's fixed patterns. The texts are part of the program, so one
// that does not compile is a programming error: it throws std::logic_error, which stops the
// process where nothing catches it.
std::unique_ptr<const re2::RE2> MustCompile(std::string_view text);

// The position of the named group `name` in `regex`, -1 when the pattern has no such group.
int GroupIndex(const re2::RE2& regex, std::string_view name);

}  // namespace iox
