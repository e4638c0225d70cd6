// The process entry: wires the real arguments, environment, streams and terminal into the
// client's core.
#include <pwd.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "cmd/cli/korvanta.h"
#include "cmd/cli/network_transport.h"

namespace cmd::client {
namespace {

std::optional<std::string> environmentVariable(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

std::expected<std::string, std::string> homeDirectory() {
  if (auto home = environmentVariable("HOME")) return *home;
  struct passwd entry;
  struct passwd* found = nullptr;
  char buffer[4096];
  int error = getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found);
  if (error == 0 && found != nullptr && found->pw_dir != nullptr && *found->pw_dir != '\0') {
    return std::string(found->pw_dir);
  }
  std::string reason = error != 0 ? std::strerror(error) : "no home directory for this user";
  return std::unexpected<std::string>("cannot find the home directory: $HOME is not set (" +
                                      reason + ")");
}

// Reads a line from the terminal with echo off, restoring the terminal afterwards.
std::optional<std::string> readLineWithoutEcho() {
  termios saved;
  bool changed = false;
  if (tcgetattr(STDIN_FILENO, &saved) == 0) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    changed = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
  }
  std::string line;
  bool got = static_cast<bool>(std::getline(std::cin, line)) || !line.empty();
  if (changed) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
  if (!got) return std::nullopt;
  return line;
}

}  // namespace
}  // namespace cmd::client

int main(int argc, char** argv) {
  using namespace cmd::client;
  NetworkTransport network;
  Context context{
      .args = std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc),
      .getEnv = environmentVariable,
      .homeDirectory = homeDirectory,
      .now = [] { return std::chrono::system_clock::now(); },
      .in = std::cin,
      .out = std::cout,
      .inputIsTerminal = isatty(STDIN_FILENO) == 1,
      .readLineWithoutEcho = readLineWithoutEcho,
      .transport = &network,
      .errors = &std::cerr,
  };
  int status = run(context);
  std::cout.flush();
  return status;
}
