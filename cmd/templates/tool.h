// korvanta-templates: lists, prints and describes the records of a template store.
#pragma once

#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "pkg/templates/fs.h"

namespace cmd::templates_tool {

using Args = std::span<const std::string_view>;

// One subcommand: its arguments (after the name), the store, and the two output streams.
// Returns the exit status.
using Handler = int (*)(const ::templates::FS& fs, Args args, std::ostream& out, std::ostream& err);

struct Command {
  std::string_view name;
  std::string_view usage;  // the arguments, as shown in the usage text
  Handler run;
};

// The commands, in the order the usage text lists them.
std::span<const Command> Commands();

// Runs one command line (without the program name). Exit status 0 on success (the usage text on
// the output stream for --help or -h), 1 when the command fails, 2 for a command line that names
// no known command.
int Run(const ::templates::FS& fs, Args args, std::ostream& out, std::ostream& err);

// UTC, RFC 3339 with all nine digits of the fraction: 2023-06-16T08:40:03.941646399Z.
std::string FormatTime(::templates::TimePoint time);

// A message as the tool prints it: as it stands when it is printable valid UTF-8, escaped when
// outside text in it (a path, an argument) holds control characters or stray bytes.
std::string OneLine(std::string_view message);

}  // namespace cmd::templates_tool
