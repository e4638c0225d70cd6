// The client's own calls into the operating system, behind one small interface, in
// platform_posix.cpp (where Darwin differs from Linux it says so there). What other programs
// of the tree need too is in the libraries: files, links and locks in pkg/files, running a
// program in pkg/process, the places of the system's CA certificates in pkg/trust.
//
//   platform::homeDirectory()              $HOME, else the user database's entry
//   platform::localTime(time)              the calendar time in the local time zone
//   platform::standardInputIsTerminal()    whether a secret typed now would be shown
//   platform::readLineWithoutEcho()        a line from the terminal, not shown as it is typed
//
// Each call stands alone and may be made from any thread, except readLineWithoutEcho, which
// changes the terminal's settings while it reads.
#pragma once

#include <chrono>
#include <ctime>
#include <optional>
#include <string>

#include "cmd/cli/result.h"

namespace cmd::client::platform {

// The current user's home directory: $HOME when it is set and not empty, else the user
// database's entry for the current user. The error is one line saying why neither gave one.
Attempt<std::string> homeDirectory();

// The calendar time of time in the local time zone (TZ, else the system's zone).
std::tm localTime(std::chrono::system_clock::time_point time);

// Whether standard input is a terminal.
bool standardInputIsTerminal();

// Reads one line from standard input with the terminal's echo turned off (only the line's end
// is shown), restoring the terminal's settings afterwards. The newline is not part of the
// result; std::nullopt at the end of the input.
std::optional<std::string> readLineWithoutEcho();

}  // namespace cmd::client::platform
