#include "cmd/cli/platform.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <thread>
#include <utility>

#include "tests/support/files.h"

namespace cmd::client {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

// An empty HOME counts as none: the user database is asked.
TEST(HomeDirectory, FromHomeElseFromTheUserDatabase) {
  // setenv may invalidate the pointer getenv gave, so the text is copied before the first change;
  // afterwards the pointer is only compared with null.
  const char* saved = std::getenv("HOME");
  const std::string kept = saved != nullptr ? saved : "";
  setenv("HOME", "/some/where", 1);
  EXPECT_EQ(platform::homeDirectory(), "/some/where");
  unsetenv("HOME");
  const auto fromDatabase = platform::homeDirectory();
  setenv("HOME", "", 1);
  const auto withEmptyHome = platform::homeDirectory();
  // HOME is put back before the assertions, because a failing ASSERT_TRUE leaves the test at once.
  if (saved != nullptr) setenv("HOME", kept.c_str(), 1);
  ASSERT_TRUE(fromDatabase) << fromDatabase.error();
  EXPECT_TRUE(fromDatabase->starts_with('/')) << *fromDatabase;
  EXPECT_EQ(withEmptyHome, fromDatabase);
}

// Waits until the terminal's echo is off: whatever arrives before that is echoed at once.
bool echoTurnsOff(int terminal) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    termios settings{};
    // A failed tcgetattr counts as "not yet" and is tried again until the deadline.
    if (tcgetattr(terminal, &settings) == 0 && (settings.c_lflag & ECHO) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// The timeout applies to each wait, not to the whole call: reading goes on until nothing arrives
// for that long. A pipe whose writers are gone ends the loop early.
std::string readAvailable(int descriptor, int timeoutMilliseconds) {
  std::string text;
  pollfd ready{descriptor, POLLIN, 0};
  char buffer[256];
  while (poll(&ready, 1, timeoutMilliseconds) == 1 && (ready.revents & POLLIN) != 0) {
    const ssize_t count = read(descriptor, buffer, sizeof buffer);
    if (count <= 0) break;
    text.append(buffer, static_cast<size_t>(count));
  }
  return text;
}

// A child process that is ended if the test stops before it ends by itself.
class Child {
 public:
  explicit Child(pid_t pid) : pid_(pid) {}
  ~Child() {
    // wait() leaves 0 here. Without this check, kill(0, SIGKILL) would hit the test's own process
    // group.
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // The child's exit status once it has ended.
  int wait() {
    int status = 0;
    // The pid is cleared before the wait, so the destructor cannot signal a number the system may
    // have given to another process since.
    waitpid(std::exchange(pid_, 0), &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_;
};

// Reads a line from the terminal in a child process whose standard input it is, and writes
// what it read to the pipe.
[[noreturn]] void readSecretIn(int terminal, int controller, int pipe[2]) {
  dup2(terminal, STDIN_FILENO);
  close(controller);
  close(pipe[0]);
  const auto line = platform::readLineWithoutEcho();
  // The prefix tells an empty line ("line:") from no line at all ("end").
  const std::string reply = line ? "line:" + *line : "end";
  const bool written =
      write(pipe[1], reply.data(), reply.size()) == static_cast<ssize_t>(reply.size());
  // _exit skips the exit handlers and buffered output copied from the test process by fork, which
  // would otherwise run or print twice.
  _exit(written ? 0 : 1);
}

// The token typed at a terminal is a secret: the terminal shows only the line's end, and its
// settings are as before once the line is read.
TEST(ReadLineWithoutEcho, ShowsNothingOfTheLineAndRestoresTheTerminal) {
  const int controller = posix_openpt(O_RDWR | O_NOCTTY);
  if (controller < 0) GTEST_SKIP() << "no pseudo-terminals here";
  // grantpt and unlockpt have to come before the terminal side is opened.
  ASSERT_EQ(grantpt(controller), 0);
  ASSERT_EQ(unlockpt(controller), 0);
  const int terminal = open(ptsname(controller), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  int results[2];
  ASSERT_EQ(pipe(results), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) readSecretIn(terminal, controller, results);
  Child child(pid);
  // With the parent's write end closed, the pipe reports its end once the child is gone.
  close(results[1]);

  ASSERT_TRUE(echoTurnsOff(terminal));
  ASSERT_EQ(write(controller, "s3cret\n", 7), 7);
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(readAvailable(results[0], 1000), "line:s3cret");
  // Terminal output turns the newline into "\r\n". Any letter of the secret here would mean it was
  // echoed.
  EXPECT_EQ(readAvailable(controller, 100), "\r\n");
  // Settings belong to the terminal, not to a descriptor, so the parent sees what the child left.
  termios after{};
  ASSERT_EQ(tcgetattr(terminal, &after), 0);
  EXPECT_NE(after.c_lflag & ECHO, 0u);
  close(results[0]);
  close(terminal);
  close(controller);
}

}  // namespace
}  // namespace cmd::client
