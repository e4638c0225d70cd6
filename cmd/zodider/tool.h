// The zodider tool: command-line front of the version-scheme library.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>

namespace cmd::zodider_tool {

// Runs one command line (without the program name) and returns the exit status: 0 on success,
// 1 when a check or an operation says no, 2 for a text that does not parse or a wrong call.
int Run(std::span<const std::string_view> args, std::istream& in, std::ostream& out,
        std::ostream& err);

// A text made safe for a one-line message: quoted, control and non-ASCII bytes escaped, and
// shortened when long.
std::string Quote(std::string_view text);

}  // namespace cmd::zodider_tool
