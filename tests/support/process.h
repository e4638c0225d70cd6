#pragma once

// Test support: runs a built program as its own process, the way a user or a script would, with
// arguments, standard input and an environment of the test's choosing, and captures its standard
// output, standard error and exit status. A program can be started and waited for later, so that
// many run at once or one is interrupted with a signal.
//
// The outcome is the library's (pkg/process), but the runner is not: process::RunProgram blocks
// until the program ends and bounds its output and its time, as a credential helper needs,
// while a test starts programs and signals or reads them while they run, and keeps all they
// print however long they take. Their output goes to files, so nothing here has to be read
// while the test does something else.

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/process/process.h"
#include "tests/support/files.h"

namespace test_support {

// How a program ended and what it printed; a program that could not be started says so in
// `err`, with status -1.
using Outcome = process::Outcome;

// This process's environment as NAME=value entries, less those whose name `drop` accepts.
std::vector<std::string> inheritedEnvironment(
    const std::function<bool(std::string_view name)>& drop = nullptr);

// "PATH=" and this process's search path (the usual one where it has none), for a child given an
// environment of its own that must still find the system's programs.
std::string searchPathEntry();

// The sanitizers' settings of this process (ASAN_OPTIONS and the like), to pass on to a child
// given an environment of its own, so that an instrumented build reports the same way.
std::vector<std::string> sanitizerOptions();

// A started program. Its output goes to files of its own while it runs; a program still running
// when the value goes is killed and waited for.
class Process {
 public:
  // Starts args[0] (looked up in this process's PATH when it names no folder) with the
  // arguments and exactly the given environment; standard input reads `input`.
  Process(std::vector<std::string> args, const std::vector<std::string>& environment,
          std::string_view input = "");
  ~Process();
  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) = delete;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // Whether it has not ended yet; does not reap it.
  bool running() const;
  void signal(int number) const;
  // What it has written so far.
  std::string outputSoFar() const;
  std::string errorsSoFar() const;
  // Waits for it to end. Called once.
  Outcome wait();

 private:
  TempDir files_;
  pid_t pid_ = -1;
  std::string startError_;
};

// Starts the program and waits for it.
Outcome run(std::vector<std::string> args, const std::vector<std::string>& environment,
            std::string_view input = "");

}  // namespace test_support
