// The zodider tool: command-line front of the version-scheme library.
#pragma once

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace cmd::zodider {

// Runs one command line (without the program name) and returns the exit status: 0 on success,
// 1 when a check or an operation says no, 2 for a text that does not parse or a wrong call.
int Run(std::span<const std::string_view> args, std::istream& in, std::ostream& out,
        std::ostream& err);

// The indices 0..count-1 ordered by `less`, equal items kept in input order. Stays in bounds and
// terminates even when `less` is not a strict weak order, as orders with wildcards are not.
std::vector<std::size_t> StableOrder(std::size_t count,
                                     const std::function<bool(std::size_t, std::size_t)>& less);

// A text made safe for a one-line message: quoted, control and non-ASCII bytes escaped, and
// shortened when long.
std::string Quote(std::string_view text);

}  // namespace cmd::zodider
