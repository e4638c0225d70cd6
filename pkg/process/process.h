// Running another program without a shell, on pipes: the client's credential helpers. The
// program gets exactly the arguments and environment given, its standard input fed from
// `input`, its standard output and error read into memory up to a bound, and no other
// descriptor of this process. It is ended and reaped when it does not finish in time. A
// program that exits without reading its input does not end this process with SIGPIPE, and
// signals that interrupt the waiting are taken in stride.
//
//   process::ProgramRun run{.program = "docker-credential-pass", .arguments = {"get"},
//                           .environment = process::CurrentEnvironment(), .input = url};
//   auto outcome = process::RunProgram(run);
//   if (!outcome) return errors::Failure(outcome.error());  // one line naming the program
//   if (outcome->status == 0) use(outcome->out);
//
// RunProgram blocks the calling thread until the program has ended and been reaped; it changes
// no process-wide state, so threads may call it at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/errors/errors.h"

namespace process {

struct ProgramRun {
  // A name without "/" is looked up in the PATH of `environment` (absolute folders only, so a
  // program in the current folder is never picked up by accident); anything else is a path.
  std::string program{};
  // The arguments after the program's own name.
  std::vector<std::string> arguments{};
  // Exactly the environment the program gets, as NAME=value entries.
  std::vector<std::string> environment{};
  // Written to the program's standard input, which is then closed.
  std::string input{};
  // From the start to the program's end; a program still running then is killed.
  std::chrono::milliseconds timeout{30000};
  // Standard output beyond this many bytes ends the program and fails the run.
  std::size_t outputLimit = 64 * 1024;
  // Standard error beyond this many bytes is read and dropped.
  std::size_t errorLimit = 64 * 1024;
};

// How a program that ran ended, and what it printed.
struct Outcome {
  // The exit status, or -1 when a signal ended it (or it did not start).
  int status = -1;
  // The signal that ended it, or 0.
  int signal = 0;
  // Standard output.
  std::string out;
  // Standard error.
  std::string err;
};

// Runs the program and waits for it. The error is one line that names the program, quoted:
// not found, not executable, did not finish in time, printed too much, or a system call that
// failed. A program that ran and failed is no error here: its status is in the outcome.
[[nodiscard]] errors::Result<Outcome> RunProgram(const ProgramRun& run);

// The path RunProgram would start for program under environment's PATH, or the same one-line
// error it would give.
[[nodiscard]] errors::Result<std::string> FindProgram(std::string_view program,
                                                      const std::vector<std::string>& environment);

// This process's environment as NAME=value entries.
[[nodiscard]] std::vector<std::string> CurrentEnvironment();

}  // namespace process
