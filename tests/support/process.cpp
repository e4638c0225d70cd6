/*
 * Spawns child processes with their standard streams redirected to files in a temporary folder,
 * and reports how they ended. The constructor writes the input file and then spawns; a failure is
 * stored as text and surfaces as the error output of wait(). A positive pid_ means the child has
 * not yet been reaped here, and signalling, polling and the destructor all depend on it.
 */
#include "tests/support/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>

#include <cstdlib>
#include <utility>

extern char** environ;

namespace test_support {

std::vector<std::string> inheritedEnvironment(
    const std::function<bool(std::string_view name)>& drop) {
  std::vector<std::string> result;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text = *entry;
    // An entry without '=' gives npos, so the whole entry counts as its name.
    if (drop && drop(text.substr(0, text.find('=')))) continue;
    result.emplace_back(text);
  }
  return result;
}

std::string searchPathEntry() {
  const char* path = getenv("PATH");
  return std::string("PATH=") + (path != nullptr ? path : "/usr/bin:/bin");
}

std::vector<std::string> sanitizerOptions() {
  // The test is negated because drop removes what it accepts: UBSAN_OPTIONS stays, PATH goes.
  return inheritedEnvironment([](std::string_view name) { return !name.ends_with("SAN_OPTIONS"); });
}

Process::Process(std::vector<std::string> args, const std::vector<std::string>& environment,
                 std::string_view input)
    : files_("korvanta-run") {
  if (args.empty()) {
    startError_ = "no program to start";
    return;
  }
  writeFile(files_ / "in", input);
  const std::string in = files_ / "in", out = files_ / "out", err = files_ / "err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // argv and envp only borrow the strings' storage, so args and environment must stay unchanged
  // until the spawn returns.
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  // The error number is the return value; errno is not used.
  const int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) {
    startError_ = "cannot start " + args[0] + ": " + strerror(failed);
    return;
  }
  pid_ = pid;
}

Process::~Process() {
  // Needed because kill() with -1 would signal every process this user may signal.
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
}

Process::Process(Process&& other) noexcept
    : files_(std::move(other.files_)),
      pid_(std::exchange(other.pid_, -1)),
      startError_(std::move(other.startError_)) {}

bool Process::running() const {
  if (pid_ <= 0) return false;
  siginfo_t info{};
  // WNOWAIT leaves the exit status for wait(); si_pid stays 0 while the child runs.
  return waitid(P_PID, pid_, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

void Process::signal(int number) const {
  if (pid_ > 0) kill(pid_, number);
}

std::string Process::outputSoFar() const { return readFile(files_ / "out").value_or(""); }

std::string Process::errorsSoFar() const { return readFile(files_ / "err").value_or(""); }

Outcome Process::wait() {
  Outcome outcome;
  if (pid_ <= 0) {
    outcome.err = startError_.empty() ? "already waited for" : startError_;
    return outcome;
  }
  int status = 0;
  const pid_t ended = waitpid(pid_, &status, 0);
  // Once reaped, the number may be reused, so the destructor must not signal it.
  pid_ = -1;
  if (ended > 0 && WIFEXITED(status)) outcome.status = WEXITSTATUS(status);
  if (ended > 0 && WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
  outcome.out = outputSoFar();
  outcome.err = errorsSoFar();
  return outcome;
}

Outcome run(std::vector<std::string> args, const std::vector<std::string>& environment,
            std::string_view input) {
  return Process(std::move(args), environment, input).wait();
}

}  // namespace test_support
