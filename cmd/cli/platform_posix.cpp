// The platform layer on POSIX systems: Linux and Darwin. Where Darwin differs, the difference is
// marked with __APPLE__.
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <system_error>
#include <thread>
#include <utility>

#include "cmd/cli/platform.h"

namespace cmd::client::platform {

namespace {

namespace fs = std::filesystem;

// As many links as the kernel follows in one path before it reports a loop.
constexpr int kMaxLinks = 40;

std::optional<std::string> homeFromEnvironment() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return std::nullopt;
  return std::string(home);
}

// The target of a link found at current, as a path from where current is.
std::string followLink(const std::string& current, const std::string& target) {
  if (target.starts_with('/')) return target;
  const size_t slash = current.rfind('/');
  return slash == std::string::npos ? target : current.substr(0, slash + 1) + target;
}

#if defined(__APPLE__)
// macOS keeps its roots in the keychain and exports them to /etc/ssl/cert.pem; Homebrew keeps a
// bundle of its own (under /opt/homebrew on Apple silicon, /usr/local on Intel). The TLS
// library's own folder is not used: Homebrew's OpenSSL makes it but puts no certificate in it.
constexpr const char* kTrustBundles[] = {
    "/etc/ssl/cert.pem",
    "/opt/homebrew/etc/ca-certificates/cert.pem",
    "/opt/homebrew/etc/openssl@3/cert.pem",
    "/usr/local/etc/ca-certificates/cert.pem",
    "/usr/local/etc/openssl@3/cert.pem",
    "/usr/local/etc/openssl/cert.pem",
};
constexpr TrustLocations kTrustLocations{false, {}, kTrustBundles};
#else
// The hashed folder is searched certificate by certificate as needed; a bundle file costs a
// parse of every certificate in it, so bundles are the last resort.
constexpr const char* kTrustFolders[] = {"/etc/ssl/certs", "/system/etc/security/cacerts"};
constexpr const char* kTrustBundles[] = {
    "/etc/ssl/cert.pem",
    "/etc/pki/tls/certs/ca-bundle.crt",
    "/etc/ssl/ca-bundle.pem",
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",
};
constexpr TrustLocations kTrustLocations{true, kTrustFolders, kTrustBundles};
#endif

}  // namespace

Result<std::string> homeDirectory() {
  if (auto home = homeFromEnvironment()) return *home;
  struct passwd entry;
  struct passwd* found = nullptr;
  char buffer[4096];
  const int error = getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found);
  if (error == 0 && found != nullptr && found->pw_dir != nullptr && *found->pw_dir != '\0') {
    return std::string(found->pw_dir);
  }
  const std::string reason = error != 0 ? std::strerror(error) : "no home directory for this user";
  return std::unexpected("cannot find the home directory: $HOME is not set (" + reason + ")");
}

std::string joinPath(std::string_view directory, std::string_view name) {
  const std::string joined =
      directory.empty() ? std::string(name) : std::string(directory) + "/" + std::string(name);
  std::string cleaned;
  for (char c : joined) {
    if (c == '/' && cleaned.ends_with('/')) continue;
    cleaned += c;
  }
  if (cleaned.size() > 1 && cleaned.ends_with('/')) cleaned.pop_back();
  return cleaned;
}

Result<std::string> resolveLinks(const std::string& path) {
  const auto failed = [&path](std::error_code error) {
    return std::unexpected("resolve " + path + ": " + error.message());
  };
  std::string current = path;
  for (int links = 0; links < kMaxLinks; ++links) {
    std::error_code error;
    const fs::file_status status = fs::symlink_status(current, error);
    if (error == std::errc::no_such_file_or_directory) return current;
    if (error) return failed(error);
    if (!fs::is_symlink(status)) return current;
    const fs::path target = fs::read_symlink(current, error);
    if (error) return failed(error);
    current = followLink(current, target.string());
  }
  return failed(std::make_error_code(std::errc::too_many_symbolic_link_levels));
}

Result<void> checkReadable(const std::string& path) {
  if (::access(path.c_str(), R_OK) != 0) return std::unexpected(std::strerror(errno));
  return {};
}

Result<LockFile> LockFile::open(const std::string& path) {
  const int descriptor = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (descriptor < 0) return std::unexpected("open " + path + ": " + std::strerror(errno));
  return LockFile(descriptor);
}

bool LockFile::lockWithin(std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  auto pause = std::chrono::milliseconds(1);
  while (flock(descriptor_, LOCK_EX | LOCK_NB) != 0) {
    if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
  return true;
}

LockFile::LockFile(LockFile&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}

LockFile::~LockFile() {
  if (descriptor_ >= 0) close(descriptor_);  // closing releases the lock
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

TrustLocations systemTrustLocations() { return kTrustLocations; }

}  // namespace cmd::client::platform
