// Running a program: what it is given and what comes back, finding it, and the ways a program
// can misbehave (never finishing, printing without end, leaving early, holding on to its
// output) without harming the process that runs it.
#include "pkg/process/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/fake_credential_helper.h"
#include "tests/support/files.h"
#include "tests/support/process.h"

namespace process {
namespace {

using test_support::TempDir;
using test_support::writeFile;

std::vector<std::string> pathOnly() { return {test_support::searchPathEntry()}; }

ProgramRun shell(std::string script, std::string input = "") {
  return ProgramRun{.program = "sh",
                    .arguments = {"-c", std::move(script), "sh", "a b"},
                    .environment = pathOnly(),
                    .input = std::move(input)};
}

// Whether this process has a child that has not been reaped.
bool hasUnreapedChild() {
  int status = 0;
  return !(waitpid(-1, &status, WNOHANG) < 0 && errno == ECHILD);
}

void makeExecutable(const std::filesystem::path& path, std::string_view text, bool executable) {
  writeFile(path, text);
  std::filesystem::permissions(
      path, executable ? std::filesystem::perms::owner_all
                       : std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST(RunProgram, GivesInputArgumentsAndEnvironmentAndTakesBothStreamsAndTheStatus) {
  const struct {
    ProgramRun run;
    Outcome expected;
  } cases[] = {
      {shell("cat; echo \"$1\" >&2; exit 3", "line one\nline two"),
       {3, 0, "line one\nline two", "a b\n"}},
      {shell("printf 'no newline'"), {0, 0, "no newline", ""}},
      {shell("kill -TERM $$"), {-1, SIGTERM, "", ""}},
      // Nothing of the shell: the arguments arrive as they are.
      {ProgramRun{.program = "echo",
                  .arguments = {"$HOME", "a;b", "*", "`id`"},
                  .environment = pathOnly()},
       {0, 0, "$HOME a;b * `id`\n", ""}},
      {ProgramRun{.program = "/usr/bin/env", .environment = {"ONE=1", "TWO=two words"}},
       {0, 0, "ONE=1\nTWO=two words\n", ""}},
  };
  for (const auto& c : cases) {
    const auto outcome = RunProgram(c.run);
    ASSERT_TRUE(outcome) << c.run.program << ": " << outcome.error().Message();
    EXPECT_EQ(outcome->status, c.expected.status) << c.run.program;
    EXPECT_EQ(outcome->signal, c.expected.signal) << c.run.program;
    EXPECT_EQ(outcome->out, c.expected.out) << c.run.program;
    EXPECT_EQ(outcome->err, c.expected.err) << c.run.program;
  }
  EXPECT_FALSE(hasUnreapedChild());
}

// More than a pipe holds in each direction: writing and reading must interleave, or the
// program blocks on its output while this process blocks on its input.
TEST(RunProgram, LargeInputAndOutputFlowBothWaysAtOnce) {
  std::string input;
  for (int i = 0; input.size() < 700 * 1024; ++i) input += std::to_string(i) + "\n";
  ProgramRun run = shell("cat; cat /dev/null >&2", input);
  run.outputLimit = 1024 * 1024;
  const auto outcome = RunProgram(run);
  ASSERT_TRUE(outcome) << outcome.error().Message();
  EXPECT_EQ(outcome->status, 0);
  EXPECT_TRUE(outcome->out == input) << outcome->out.size() << " of " << input.size();
}

TEST(FindProgram, LooksInTheAbsoluteFoldersOfTheGivenPath) {
  TempDir folder("korvanta-path");
  makeExecutable(folder / "korvanta-probe", "#!/bin/sh\n", true);
  makeExecutable(folder / "korvanta-unrunnable", "#!/bin/sh\n", false);
  const std::string dir = folder.path().string();
  const struct {
    std::string program;
    std::vector<std::string> environment;
    std::string expected;  // the path, or the error after it
  } cases[] = {
      {"korvanta-probe", {"PATH=/nonexistent:" + dir}, dir + "/korvanta-probe"},
      {"korvanta-probe", {"PATH=/nonexistent"}, "error: \"korvanta-probe\": not found on PATH"},
      {"korvanta-probe", {"PATH="}, "error: \"korvanta-probe\": not found on PATH"},
      {"korvanta-unrunnable",
       {"PATH=" + dir},
       "error: \"korvanta-unrunnable\": found on PATH but not executable"},
      // Without PATH, the system's default folders.
      {"sh", {"HOME=/"}, "/bin/sh"},
      {"./anything", {"PATH=" + dir}, "./anything"},
      {"", {"PATH=" + dir}, "error: \"\": not a program name"},
      {std::string("sh\0x", 4), {"PATH=/bin"}, "error: \"sh\\x00x\": not a program name"},
  };
  for (const auto& c : cases) {
    const auto found = FindProgram(c.program, c.environment);
    EXPECT_EQ(found ? *found : "error: " + found.error().Message(), c.expected) << c.program;
  }
}

// A folder named relatively (".", "bin", or an empty entry) would run whatever program of that
// name the current folder holds, a cloned repository's included.
TEST(FindProgram, NeverLooksInTheCurrentFolder) {
  TempDir folder("korvanta-cwd");
  makeExecutable(folder / "korvanta-probe", "#!/bin/sh\n", true);
  std::filesystem::create_directory(folder / "bin");
  makeExecutable(folder / "bin" / "korvanta-probe", "#!/bin/sh\n", true);
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(folder.path());
  for (const std::string path : {"PATH=", "PATH=.", "PATH=:/nonexistent", "PATH=bin:."}) {
    const auto found = FindProgram("korvanta-probe", {path});
    EXPECT_FALSE(found) << path << " gave " << *found;
  }
  std::filesystem::current_path(previous);
}

TEST(RunProgram, AProgramThatCannotRunIsAOneLineError) {
  TempDir folder("korvanta-unrunnable");
  makeExecutable(folder / "plain", "#!/bin/sh\necho ran\n", false);
  // No "#!" line: a shell would run it, posix_spawn refuses it.
  makeExecutable(folder / "no-interpreter", "echo ran\n", true);
  const std::string dir = folder.path().string();
  const std::pair<std::string, std::string> cases[] = {
      {"/nonexistent/helper", "\"/nonexistent/helper\": cannot be run: No such file or directory"},
      {dir + "/plain", "\"" + dir + "/plain\": cannot be run: Permission denied"},
      {dir + "/no-interpreter", "\"" + dir + "/no-interpreter\": cannot be run: Exec format error"},
      {dir, "\"" + dir + "\": cannot be run: Permission denied"},
  };
  for (const auto& [program, error] : cases) {
    const auto outcome = RunProgram(ProgramRun{.program = program, .environment = pathOnly()});
    ASSERT_FALSE(outcome) << program;
    EXPECT_EQ(outcome.error().Message(), error);
  }
  EXPECT_FALSE(hasUnreapedChild());
}

TEST(RunProgram, AProgramThatDoesNotFinishInTimeIsKilledAndReaped) {
  // It ignores the polite signal and keeps its input open without reading it.
  ProgramRun run = shell("trap '' TERM; echo waiting; exec sleep 30", std::string(200 * 1024, 'x'));
  run.timeout = std::chrono::milliseconds(300);
  const auto outcome = RunProgram(run);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().Message(), "\"sh\": did not finish within 300 ms and was stopped");
  EXPECT_FALSE(hasUnreapedChild());
}

// A program may leave a descendant behind that still holds its output open: the run ends with
// the program, not with the descendant.
TEST(RunProgram, EndsWithTheProgramEvenWhenADescendantKeepsItsOutputOpen) {
  ProgramRun run = shell("sleep 20 & echo $!");
  run.timeout = std::chrono::seconds(10);
  const auto outcome = RunProgram(run);
  ASSERT_TRUE(outcome) << outcome.error().Message();
  EXPECT_EQ(outcome->status, 0);
  const pid_t descendant = std::stoi(outcome->out);
  EXPECT_EQ(kill(descendant, SIGKILL), 0) << "the descendant should still have been running";
}

TEST(RunProgram, OutputPastTheLimitStopsTheProgramAndErrorsPastItAreDropped) {
  ProgramRun flood{.program = "yes", .environment = pathOnly(), .outputLimit = 64 * 1024};
  const auto flooded = RunProgram(flood);
  ASSERT_FALSE(flooded);
  EXPECT_EQ(flooded.error().Message(), "\"yes\": printed more than 64 KiB and was stopped");
  EXPECT_FALSE(hasUnreapedChild());

  ProgramRun chatty = shell("head -c 300000 /dev/zero | tr '\\0' e >&2; echo done");
  chatty.errorLimit = 1000;
  const auto outcome = RunProgram(chatty);
  ASSERT_TRUE(outcome) << outcome.error().Message();
  EXPECT_EQ(outcome->status, 0);
  EXPECT_EQ(outcome->out, "done\n");
  EXPECT_EQ(outcome->err, std::string(1000, 'e'));
}

bool sigpipePending() {
  sigset_t pending;
  sigpending(&pending);
  return sigismember(&pending, SIGPIPE) == 1;
}

// Programs that leave without reading all of a large input: writing to them raises SIGPIPE,
// which must neither end this process nor stay pending.
TEST(RunProgram, AProgramThatStopsReadingEarlyDoesNotEndThisProcess) {
  sigset_t before, after;
  pthread_sigmask(SIG_SETMASK, nullptr, &before);
  const std::string input(4 * 1024 * 1024, 'x');
  for (const std::string script : {"exit 0", "head -c 10 >/dev/null; echo read", "exec 0<&-"}) {
    const auto outcome = RunProgram(shell(script, input));
    ASSERT_TRUE(outcome) << script << ": " << outcome.error().Message();
    EXPECT_EQ(outcome->status, 0) << script;
  }
  pthread_sigmask(SIG_SETMASK, nullptr, &after);
  EXPECT_FALSE(sigpipePending());
  EXPECT_EQ(sigismember(&after, SIGPIPE), sigismember(&before, SIGPIPE));
}

void onAlarm(int) {}

// Runs the program while SIGALRM, handled without SA_RESTART so that it interrupts every wait
// and transfer on the way, arrives every `microseconds`.
errors::Result<Outcome> runUnderAlarms(const ProgramRun& run, suseconds_t microseconds) {
  struct sigaction action {
  }, previous{};
  action.sa_handler = onAlarm;
  sigaction(SIGALRM, &action, &previous);
  const itimerval every{{0, microseconds}, {0, microseconds}}, off{};
  setitimer(ITIMER_REAL, &every, nullptr);
  auto outcome = RunProgram(run);
  setitimer(ITIMER_REAL, &off, nullptr);
  sigaction(SIGALRM, &previous, nullptr);
  return outcome;
}

TEST(RunProgram, SignalsThatInterruptTheWaitAreTakenInStride) {
  const std::string input(300 * 1024, 'y');
  ProgramRun run = shell("sleep 0.2; cat; echo done >&2", input);
  run.outputLimit = 1024 * 1024;
  const auto outcome = runUnderAlarms(run, 1000);
  ASSERT_TRUE(outcome) << outcome.error().Message();
  EXPECT_EQ(outcome->status, 0);
  EXPECT_TRUE(outcome->out == input);
  EXPECT_EQ(outcome->err, "done\n");
}

// Once the program has closed its outputs, only the look for its end can finish the run; a
// signal arriving more often than the wait lasts must not skip that look.
TEST(RunProgram, AProgramThatClosedItsOutputsEndsTheRunUnderASignalStorm) {
  ProgramRun run = shell("exec >&- 2>&-; sleep 0.05; exit 4");
  run.timeout = std::chrono::seconds(5);
  const auto outcome = runUnderAlarms(run, 200);
  ASSERT_TRUE(outcome) << outcome.error().Message();
  EXPECT_EQ(outcome->status, 4);
  EXPECT_FALSE(hasUnreapedChild());
}

TEST(RunProgram, TheProgramGetsNoOtherDescriptorOfThisProcess) {
  const int inherited = open("/dev/null", O_RDONLY);  // no O_CLOEXEC: would be inherited
  ASSERT_GE(inherited, 0);
  test_support::FakeKeychain keychain;
  const auto outcome = RunProgram(ProgramRun{.program = test_support::FakeKeychain::program(),
                                             .arguments = {"list"},
                                             .environment = keychain.environment("fds")});
  close(inherited);
  ASSERT_TRUE(outcome) << outcome.error().Message();
  EXPECT_EQ(outcome->out, "0\n1\n2\n");
}

// Run with standard input closed, the pipes' descriptors may start at 0; the program must
// still get each stream where it belongs.
TEST(RunProgram, WorksWhenThisProcessHasAStandardStreamClosed) {
  const int savedInput = dup(STDIN_FILENO);
  ASSERT_GE(savedInput, 0);
  close(STDIN_FILENO);
  const auto outcome = RunProgram(shell("cat; echo err >&2", "through"));
  dup2(savedInput, STDIN_FILENO);
  close(savedInput);
  ASSERT_TRUE(outcome) << outcome.error().Message();
  EXPECT_EQ(outcome->out, "through");
  EXPECT_EQ(outcome->err, "err\n");
}

// The program starts as a fresh one would, whatever this process ignores or blocks.
TEST(RunProgram, TheProgramGetsDefaultSignalHandlingAndAnEmptyMask) {
  struct sigaction ignore {
  }, previousPipe{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &previousPipe);
  sigset_t term, previousMask;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &term, &previousMask);
  const auto piped = RunProgram(shell("kill -PIPE $$; echo survived"));
  const auto terminated = RunProgram(shell("kill -TERM $$; echo survived"));
  pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
  sigaction(SIGPIPE, &previousPipe, nullptr);
  ASSERT_TRUE(piped && terminated);
  EXPECT_EQ(piped->signal, SIGPIPE);
  EXPECT_EQ(terminated->signal, SIGTERM);
}

// A process that ignores SIGCHLD has its children reaped by the system and their exit status
// lost: a helper that failed must not pass for one that succeeded.
TEST(RunProgram, AnExitStatusLostToAnIgnoredSigchldIsAnError) {
  struct sigaction ignore {
  }, previous{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGCHLD, &ignore, &previous);
  const auto failed = RunProgram(shell("exit 3"));
  const auto slow = RunProgram(shell("sleep 0.1; exit 0"));
  sigaction(SIGCHLD, &previous, nullptr);
  for (const auto* outcome : {&failed, &slow}) {
    ASSERT_FALSE(*outcome);
    EXPECT_EQ(outcome->error().Message(),
              "\"sh\": ended, but how is not known: this process ignores SIGCHLD");
  }
}

}  // namespace
}  // namespace process
