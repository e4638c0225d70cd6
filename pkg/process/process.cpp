// Running another program on POSIX systems: Linux and Darwin. Where Darwin differs, the
// difference is marked with __APPLE__.
#include "pkg/process/process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <utility>

#include "pkg/files/open_files.h"
#include "pkg/text/text.h"

#if defined(__APPLE__)
#include <crt_externs.h>
#else
extern char** environ;
#endif

namespace process {
namespace {

using Clock = std::chrono::steady_clock;

// Whether the child has ended is looked for with waitpid, the same way on every system (a
// pidfd to wait on saved Linux nothing measurable): 1 ms after anything happened (a child that
// closes its output is about to end), then after twice as long each time nothing did, up to
// this, so a quick helper is not held up and a slow one not looked at often.
constexpr std::chrono::milliseconds kFirstLook{1};
constexpr std::chrono::milliseconds kLongestLook{16};
constexpr std::size_t kReadChunk = 16 * 1024;

using files::Descriptor;

std::string failure(std::string_view program, std::string_view what) {
  return text::Quoted(program) + ": " + std::string(what);
}

std::string systemFailure(std::string_view program, std::string_view call, int error) {
  return failure(program, std::string(call) + ": " + std::strerror(error));
}

std::string durationText(std::chrono::milliseconds duration) {
  if (duration.count() % 1000 == 0) return std::to_string(duration.count() / 1000) + " s";
  return std::to_string(duration.count()) + " ms";
}

std::string sizeText(std::size_t bytes) {
  if (bytes % 1024 == 0) return std::to_string(bytes / 1024) + " KiB";
  return std::to_string(bytes) + " bytes";
}

// --- Finding the program ---

std::optional<std::string_view> environmentValue(const std::vector<std::string>& environment,
                                                 std::string_view name) {
  for (const auto& entry : environment) {
    const std::string_view text = entry;
    if (text.size() > name.size() && text.starts_with(name) && text[name.size()] == '=') {
      return text.substr(name.size() + 1);
    }
  }
  return std::nullopt;
}

// The search path the C library uses when PATH is unset.
std::string defaultSearchPath() {
  const std::size_t size = confstr(_CS_PATH, nullptr, 0);
  if (size == 0) return "/bin:/usr/bin";
  std::string path(size, '\0');
  confstr(_CS_PATH, path.data(), size);
  path.resize(size - 1);
  return path;
}

// 0 when path is a regular file this process may execute, else the reason.
int executableProblem(const std::string& path) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) return errno;
  if (!S_ISREG(status.st_mode)) return EACCES;
  return access(path.c_str(), X_OK) == 0 ? 0 : errno;
}

// --- Signals ---

#if defined(__APPLE__)
// Darwin has no sigtimedwait; there the pipe itself is told to fail with EPIPE instead of
// raising SIGPIPE (F_SETNOSIGPIPE, see quietPipe), and nothing needs holding back.
class SigpipeDeferral {
 public:
  SigpipeDeferral() = default;
  SigpipeDeferral(const SigpipeDeferral&) = delete;
  SigpipeDeferral& operator=(const SigpipeDeferral&) = delete;
};

bool quietPipe(int descriptor) { return fcntl(descriptor, F_SETNOSIGPIPE, 1) == 0; }
#else
// Holds SIGPIPE back on this thread while it writes to a program that may have exited, and
// takes away a SIGPIPE that the writing raised, so the write fails with EPIPE instead.
class SigpipeDeferral {
 public:
  SigpipeDeferral() {
    sigemptyset(&pipeSignal_);
    sigaddset(&pipeSignal_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal_, &previousMask_);
    pendingBefore_ = isPending();
  }
  ~SigpipeDeferral() {
    if (!pendingBefore_ && isPending()) {
      const timespec noWait{};
      while (sigtimedwait(&pipeSignal_, nullptr, &noWait) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
  }
  SigpipeDeferral(const SigpipeDeferral&) = delete;
  SigpipeDeferral& operator=(const SigpipeDeferral&) = delete;

 private:
  static bool isPending() {
    sigset_t pending;
    return sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
  }
  sigset_t pipeSignal_{};
  sigset_t previousMask_{};
  bool pendingBefore_ = false;
};

bool quietPipe(int) { return true; }
#endif

// --- Starting the program ---

struct Pipe {
  Descriptor read, write;
};

// A descriptor numbered 3 or above, so that placing the child's ends on 0, 1 and 2 never
// overwrites another of them (this process may have been started with a standard stream closed).
std::expected<Descriptor, int> aboveStandardStreams(Descriptor descriptor) {
  if (descriptor.get() > STDERR_FILENO) return descriptor;
  const int moved = fcntl(descriptor.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (moved < 0) return std::unexpected(errno);
  return Descriptor(moved);
}

// Both ends closed on exec. Darwin has no pipe2; its children are started with every
// descriptor but the three standard ones closed anyway (POSIX_SPAWN_CLOEXEC_DEFAULT).
std::expected<Pipe, int> makePipe() {
  int ends[2];
#if defined(__APPLE__)
  if (pipe(ends) != 0) return std::unexpected(errno);
  for (const int end : ends) fcntl(end, F_SETFD, FD_CLOEXEC);
#else
  if (pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(errno);
#endif
  auto read = aboveStandardStreams(Descriptor(ends[0]));
  auto write = aboveStandardStreams(Descriptor(ends[1]));
  if (!read) return std::unexpected(read.error());
  if (!write) return std::unexpected(write.error());
  return Pipe{std::move(*read), std::move(*write)};
}

bool makeNonBlocking(const Descriptor& descriptor) {
  const int flags = fcntl(descriptor.get(), F_GETFL);
  return flags >= 0 && fcntl(descriptor.get(), F_SETFL, flags | O_NONBLOCK) == 0;
}

struct Child {
  // -1 once the child has been reaped.
  pid_t pid = -1;
  // How it ended, once reaped (waitpid's status).
  int waitStatus = 0;
  Descriptor input, output, errors;
};

// The child's side: its three streams on the pipes, every other descriptor closed, and the
// signal mask and dispositions a fresh program expects (this process's may differ).
class SpawnSetup {
 public:
  SpawnSetup(const Pipe& input, const Pipe& output, const Pipe& errors) {
    posix_spawn_file_actions_init(&actions_);
    posix_spawn_file_actions_adddup2(&actions_, input.read.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions_, output.write.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions_, errors.write.get(), STDERR_FILENO);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
#if defined(__APPLE__)
    flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
#elif defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 34)
    posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1);
#endif
    // Elsewhere only descriptors opened with close-on-exec stay behind, as the client's are.
    posix_spawnattr_init(&attributes_);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes_, &none);
    posix_spawnattr_setsigdefault(&attributes_, &all);
    posix_spawnattr_setflags(&attributes_, flags);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attributes_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attributes() const { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_{};
  posix_spawnattr_t attributes_{};
};

std::vector<char*> nullTerminated(const std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (const auto& text : texts) pointers.push_back(const_cast<char*>(text.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

errors::Result<Child> startChild(const std::string& path, const ProgramRun& run) {
  auto input = makePipe(), output = makePipe(), standardError = makePipe();
  for (const auto* made : {&input, &output, &standardError}) {
    if (!*made)
      return errors::Failure(errors::Error(systemFailure(run.program, "pipe", made->error())));
  }
  std::vector<std::string> argumentTexts{run.program};
  argumentTexts.insert(argumentTexts.end(), run.arguments.begin(), run.arguments.end());
  const auto arguments = nullTerminated(argumentTexts);
  const auto environment = nullTerminated(run.environment);
  const SpawnSetup setup(*input, *output, *standardError);
  Child child;
  const int failed = posix_spawn(&child.pid, path.c_str(), setup.actions(), setup.attributes(),
                                 arguments.data(), environment.data());
  if (failed != 0) {
    return errors::Failure(errors::Error(
        failure(run.program, std::string("cannot be run: ") + std::strerror(failed))));
  }
  child.input = std::move(input->write);
  child.output = std::move(output->read);
  child.errors = std::move(standardError->read);
  return child;
}

// --- Waiting for it ---

enum class Reaped { kNotYet, kYes, kLost };

// Reaps the child if it has ended (waiting for it when `wait`). kLost: the system reaped it
// itself, which it does when this process ignores SIGCHLD, and how it ended is not known.
Reaped reap(Child& child, bool wait) {
  pid_t got;
  do {
    got = waitpid(child.pid, &child.waitStatus, wait ? 0 : WNOHANG);
  } while (got < 0 && errno == EINTR);
  if (got == 0) return Reaped::kNotYet;
  child.pid = -1;
  return got < 0 ? Reaped::kLost : Reaped::kYes;
}

// The conversation with one running child: its input written, its two outputs read, until it
// ends or the time is up. Every way out kills (where needed) and reaps the child.
class Conversation {
 public:
  Conversation(Child child, const ProgramRun& run)
      : child_(std::move(child)), run_(run), deadline_(Clock::now() + run.timeout) {}
  ~Conversation() {
    if (child_.pid <= 0) return;
    kill(child_.pid, SIGKILL);
    reap(child_, true);
  }
  Conversation(const Conversation&) = delete;
  Conversation& operator=(const Conversation&) = delete;

  errors::Result<Outcome> Run();

 private:
  enum class Step { kGoOn, kEnded, kFailed };

  bool prepare();
  Step exchangeOnce();
  std::chrono::milliseconds pollWait(Clock::duration remaining) const;
  bool hasEnded();
  void writeInput();
  Step readOutput();
  void readErrors();
  void drain();
  errors::Result<Outcome> finish();
  errors::Result<Outcome> stopped(std::string why);

  Child child_;
  const ProgramRun& run_;
  Clock::time_point deadline_;
  std::size_t written_ = 0;
  std::chrono::milliseconds nextLook_ = kFirstLook;
  bool lost_ = false;
  Outcome outcome_;
  std::string error_;
};

bool Conversation::prepare() {
  for (const Descriptor* end : {&child_.input, &child_.output, &child_.errors}) {
    if (!makeNonBlocking(*end)) {
      error_ = systemFailure(run_.program, "fcntl", errno);
      return false;
    }
  }
  if (!quietPipe(child_.input.get())) {
    error_ = systemFailure(run_.program, "fcntl", errno);
    return false;
  }
  if (run_.input.empty()) child_.input.reset();
  return true;
}

errors::Result<Outcome> Conversation::Run() {
  if (!prepare()) return stopped(error_);
  [[maybe_unused]] const SigpipeDeferral deferral;
  while (true) {
    if (Clock::now() >= deadline_) {
      return stopped("did not finish within " + durationText(run_.timeout) + " and was stopped");
    }
    const Step step = exchangeOnce();
    if (step == Step::kFailed) return stopped(error_);
    if (step == Step::kEnded) return finish();
  }
}

std::chrono::milliseconds Conversation::pollWait(Clock::duration remaining) const {
  // Rounded up, so the loop never spins on a wait of zero just before the deadline.
  auto wait = std::chrono::ceil<std::chrono::milliseconds>(remaining);
  return std::clamp(wait, std::chrono::milliseconds(1), nextLook_);
}

// Whether the child has ended, reaping it when it has.
bool Conversation::hasEnded() {
  const Reaped reaped = reap(child_, false);
  lost_ = reaped == Reaped::kLost;
  return reaped != Reaped::kNotYet;
}

// One wait for something to happen, and what it was.
Conversation::Step Conversation::exchangeOnce() {
  std::array<pollfd, 3> watched{};
  const Descriptor* ends[] = {&child_.input, &child_.output, &child_.errors};
  const short events[] = {POLLOUT, POLLIN, POLLIN};
  for (std::size_t i = 0; i < watched.size(); ++i) {
    watched[i] = pollfd{ends[i]->get(), events[i], 0};  // poll skips a negative descriptor
  }
  const auto wait = pollWait(deadline_ - Clock::now());
  const int ready = poll(watched.data(), watched.size(), static_cast<int>(wait.count()));
  if (ready < 0 && errno != EINTR) {
    error_ = systemFailure(run_.program, "poll", errno);
    return Step::kFailed;
  }
  // An interrupted wait reports nothing ready but still looks whether the child has ended:
  // once its pipes are closed only that look ends the run, and a steady signal would skip it.
  nextLook_ = ready > 0 ? kFirstLook : std::min(nextLook_ * 2, kLongestLook);
  if (watched[0].revents != 0) writeInput();
  if (watched[1].revents != 0 && readOutput() == Step::kFailed) return Step::kFailed;
  if (watched[2].revents != 0) readErrors();
  // A child whose outputs have closed may still be running: it is waited for up to the deadline.
  if (!hasEnded()) return Step::kGoOn;
  drain();
  return error_.empty() ? Step::kEnded : Step::kFailed;
}

void Conversation::writeInput() {
  while (child_.input.isOpen() && written_ < run_.input.size()) {
    const std::size_t size = std::min(run_.input.size() - written_, kReadChunk);
    const ssize_t count = write(child_.input.get(), run_.input.data() + written_, size);
    if (count > 0) {
      written_ += static_cast<std::size_t>(count);
      continue;
    }
    if (count < 0 && (errno == EAGAIN || errno == EINTR)) return;
    // EPIPE: the program stopped reading; whether that was a failure its exit status says.
    child_.input.reset();
  }
  child_.input.reset();
}

// Reads what standard output holds now. Past the limit the run fails: a reply that large is
// no answer, and reading on would let the program run until the deadline.
Conversation::Step Conversation::readOutput() {
  char buffer[kReadChunk];
  while (child_.output.isOpen()) {
    const ssize_t count = read(child_.output.get(), buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0 && errno == EAGAIN) return Step::kGoOn;
    if (count <= 0) {
      child_.output.reset();
      break;
    }
    if (outcome_.out.size() + static_cast<std::size_t>(count) > run_.outputLimit) {
      error_ = "printed more than " + sizeText(run_.outputLimit) + " and was stopped";
      return Step::kFailed;
    }
    outcome_.out.append(buffer, static_cast<std::size_t>(count));
  }
  return Step::kGoOn;
}

// Reads what standard error holds now; past the limit it is read and dropped, so a chatty
// program is not held up.
void Conversation::readErrors() {
  char buffer[kReadChunk];
  while (child_.errors.isOpen()) {
    const ssize_t count = read(child_.errors.get(), buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0 && errno == EAGAIN) return;
    if (count <= 0) {
      child_.errors.reset();
      break;
    }
    const std::size_t room = run_.errorLimit - std::min(run_.errorLimit, outcome_.err.size());
    outcome_.err.append(buffer, std::min(room, static_cast<std::size_t>(count)));
  }
}

// The child has ended: what it wrote before is still in the pipes. A descendant that inherited
// them may keep them open, so only what is there now is read.
void Conversation::drain() {
  if (readOutput() == Step::kFailed) return;
  readErrors();
  child_.output.reset();
  child_.errors.reset();
}

errors::Result<Outcome> Conversation::finish() {
  // Guessing would make a failed store look like a kept token.
  if (lost_) return stopped("ended, but how is not known: this process ignores SIGCHLD");
  const int status = child_.waitStatus;
  if (WIFEXITED(status)) outcome_.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) outcome_.signal = WTERMSIG(status);
  return std::move(outcome_);
}

errors::Result<Outcome> Conversation::stopped(std::string why) {
  return errors::Failure(errors::Error(failure(run_.program, why)));
}

}  // namespace

errors::Result<std::string> FindProgram(std::string_view program,
                                        const std::vector<std::string>& environment) {
  if (program.empty() || program.find('\0') != std::string_view::npos) {
    return errors::Failure(errors::Error(failure(program, "not a program name")));
  }
  if (program.find('/') != std::string_view::npos) return std::string(program);
  const std::string searchPath =
      std::string(environmentValue(environment, "PATH").value_or(defaultSearchPath()));
  bool denied = false;
  std::string_view rest = searchPath;
  while (true) {
    const std::string_view folder = rest.substr(0, rest.find(':'));
    if (folder.starts_with('/')) {
      const std::string candidate = std::string(folder) + "/" + std::string(program);
      const int problem = executableProblem(candidate);
      if (problem == 0) return candidate;
      denied = denied || problem == EACCES;
    }
    if (folder.size() == rest.size()) break;
    rest.remove_prefix(folder.size() + 1);
  }
  return errors::Failure(errors::Error(
      failure(program, denied ? "found on PATH but not executable" : "not found on PATH")));
}

errors::Result<Outcome> RunProgram(const ProgramRun& run) {
  const auto path = FindProgram(run.program, run.environment);
  if (!path) return errors::Failure(path.error());
  auto child = startChild(*path, run);
  if (!child) return errors::Failure(child.error());
  Conversation conversation(std::move(*child), run);
  return conversation.Run();
}

std::vector<std::string> CurrentEnvironment() {
#if defined(__APPLE__)
  // A program's environ is not reachable by name from every image on Darwin.
  char** const variables = *_NSGetEnviron();
#else
  char** const variables = environ;
#endif
  std::vector<std::string> entries;
  for (char** entry = variables; *entry != nullptr; ++entry) entries.emplace_back(*entry);
  return entries;
}

}  // namespace process
