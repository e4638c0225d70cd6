// The client's calls into the operating system, behind one small interface: the rest of the
// client includes no system header, and where Darwin differs from Linux it says so in one file,
// platform_posix.cpp. Whole files are read with files::ReadAll and replaced with
// files::ReplaceAtomically (pkg/files); std::filesystem serves for the rest where it is enough.
//
//   platform::homeDirectory()              $HOME, else the user database's entry
//   platform::joinPath(directory, name)    one "/" between, doubled and trailing ones dropped
//   platform::resolveLinks(path)           the file a chain of symbolic links ends at
//   platform::checkReadable(path)          whether a file can be opened for reading
//   platform::LockFile                     the exclusive lock beside the configuration file
//   platform::localTime(time)              the calendar time in the local time zone
//   platform::standardInputIsTerminal()    whether a secret typed now would be shown
//   platform::readLineWithoutEcho()        a line from the terminal, not shown as it is typed
//   platform::systemTrustLocations()       where the system keeps the CA certificates it trusts
//
// Each call stands alone and may be made from any thread, except readLineWithoutEcho, which
// changes the terminal's settings while it reads.
#pragma once

#include <chrono>
#include <ctime>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "cmd/cli/result.h"

namespace cmd::client::platform {

// The current user's home directory: $HOME when it is set and not empty, else the user
// database's entry for the current user. The error is one line saying why neither gave one.
Result<std::string> homeDirectory();

// directory and name joined with one "/", the result cleaned of doubled and trailing separators
// ("/home/ann//" and ".korvantarc" give "/home/ann/.korvantarc"). Nothing else is normalised.
std::string joinPath(std::string_view directory, std::string_view name);

// The path that following symbolic links from path ends at (path itself when it is no link, or
// when nothing is there yet), so that replacing the file keeps the links. A link loop, or a
// path that cannot be examined, is the error "resolve <path>: <reason>".
Result<std::string> resolveLinks(const std::string& path);

// Whether the file at path can be opened for reading. The error is the system's reason
// ("No such file or directory").
Result<void> checkReadable(const std::string& path);

// A file that exists only to be locked: the configuration itself is replaced on every save, so
// a lock on it would not hold. Closing it (when the value goes, or when the process ends)
// releases the lock.
class LockFile {
 public:
  // Opens the file at path, creating it with mode 0600; a symbolic link there is not followed.
  // The error is one line naming path and the reason.
  static Result<LockFile> open(const std::string& path);

  // Takes an exclusive lock, waiting at most wait while another process holds it; false when it
  // was not had in time (or the file system refuses locks).
  bool lockWithin(std::chrono::milliseconds wait);

  LockFile(LockFile&& other) noexcept;
  LockFile& operator=(LockFile&&) = delete;
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;
  ~LockFile();

 private:
  explicit LockFile(int descriptor) : descriptor_(descriptor) {}
  int descriptor_;
};

// The calendar time of time in the local time zone (TZ, else the system's zone).
std::tm localTime(std::chrono::system_clock::time_point time);

// Whether standard input is a terminal.
bool standardInputIsTerminal();

// Reads one line from standard input with the terminal's echo turned off (only the line's end
// is shown), restoring the terminal's settings afterwards. The newline is not part of the
// result; std::nullopt at the end of the input.
std::optional<std::string> readLineWithoutEcho();

// Where the system keeps the CA certificates it trusts, for when SSL_CERT_FILE and SSL_CERT_DIR
// name none, in the order they are tried: the TLS library's own hashed folder (when
// libraryFolderFirst and it exists), then each hashed folder that holds ca-certificates.crt
// (which shows that it is filled), then the first bundle file that exists.
struct TrustLocations {
  bool libraryFolderFirst;
  std::span<const char* const> folders;
  std::span<const char* const> bundles;
};
TrustLocations systemTrustLocations();

}  // namespace cmd::client::platform
