// The platform layer on POSIX systems: Linux and Darwin. Where Darwin differs, the difference is
// marked with __APPLE__.
#include <pwd.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <iostream>

#include "cmd/cli/platform.h"

namespace cmd::client::platform {

namespace {

std::optional<std::string> homeFromEnvironment() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return std::nullopt;
  return std::string(home);
}

}  // namespace

Attempt<std::string> homeDirectory() {
  if (auto home = homeFromEnvironment()) return *home;
  struct passwd entry;
  struct passwd* found = nullptr;
  char buffer[4096];
  const int error = getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found);
  if (error == 0 && found != nullptr && found->pw_dir != nullptr && *found->pw_dir != '\0') {
    return std::string(found->pw_dir);
  }
  const std::string reason = error != 0 ? std::strerror(error) : "no home directory for this user";
  return failureOf("cannot find the home directory: $HOME is not set (" + reason + ")");
}

std::tm localTime(std::chrono::system_clock::time_point time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm local{};
  localtime_r(&seconds, &local);
  return local;
}

bool standardInputIsTerminal() { return isatty(STDIN_FILENO) == 1; }

std::optional<std::string> readLineWithoutEcho() {
  termios saved;
  bool changed = false;
  if (tcgetattr(STDIN_FILENO, &saved) == 0) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // The line's end is still shown, so that what follows starts on a line of its own.
    quiet.c_lflag |= ECHONL;
    changed = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
  }
  std::string line;
  const bool got = static_cast<bool>(std::getline(std::cin, line)) || !line.empty();
  if (changed) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
  if (!got) return std::nullopt;
  return line;
}

}  // namespace cmd::client::platform
