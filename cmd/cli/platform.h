// The client's calls into the operating system, behind one small interface: the rest of the
// client includes no system header, and where Darwin differs from Linux it says so in the
// layer's two files, platform_posix.cpp and platform_posix_process.cpp (running a program).
// Whole files are read with files::ReadAll and replaced with files::ReplaceAtomically
// (pkg/files); std::filesystem serves for the rest where it is enough.
//
//   platform::homeDirectory()              $HOME, else the user database's entry
//   platform::joinPath(directory, name)    one "/" between, doubled and trailing ones dropped
//   platform::resolveLinks(path)           the file a chain of symbolic links ends at
//   platform::checkReadable(path)          whether a file can be opened for reading
//   platform::LockFile                     the exclusive lock beside the configuration file
//   platform::ReadOnlyFile                 a file kept open to be read in pieces and read back
//   platform::localTime(time)              the calendar time in the local time zone
//   platform::standardInputIsTerminal()    whether a secret typed now would be shown
//   platform::readLineWithoutEcho()        a line from the terminal, not shown as it is typed
//   platform::systemTrustLocations()       where the system keeps the CA certificates it trusts
//   platform::runProgram(run)              another program run without a shell, on pipes
//   platform::findProgram(name, env)       the file runProgram would start for a name
//   platform::currentEnvironment()         this process's environment, NAME=value entries
//
// Each call stands alone and may be made from any thread, except readLineWithoutEcho, which
// changes the terminal's settings while it reads.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

// A file opened for reading and kept open while it is in use, so that what is read back comes
// from the file that was opened even when another one is renamed over its path meanwhile; a
// change made in place shows in its stamp.
class ReadOnlyFile {
 public:
  // The size and modification time (nanoseconds since the epoch) of a regular file.
  struct Stamp {
    std::int64_t size;
    std::int64_t modifiedNanoseconds;
    bool operator==(const Stamp&) const = default;
  };

  // Opens the file at path for reading; the error is the system's reason.
  static Result<ReadOnlyFile> open(const std::string& path);

  // The stamp, or std::nullopt when the file is not a regular file.
  std::optional<Stamp> stamp() const;
  // Reads the next bytes into buffer: how many (0 at the end), or std::nullopt on an error.
  std::optional<std::size_t> read(std::span<char> buffer);
  // The bytes from begin to end, or std::nullopt when they cannot all be read.
  std::optional<std::string> readBack(std::size_t begin, std::size_t end) const;

  ReadOnlyFile(ReadOnlyFile&& other) noexcept;
  ReadOnlyFile& operator=(ReadOnlyFile&&) = delete;
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
  ~ReadOnlyFile();

 private:
  explicit ReadOnlyFile(int descriptor) : descriptor_(descriptor) {}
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

// --- Running another program: the credential helpers ---
//
//   platform::ProgramRun run{.program = "docker-credential-pass", .arguments = {"get"},
//                            .environment = environment, .input = url};
//   auto outcome = platform::runProgram(run);
//   if (!outcome) return std::unexpected(outcome.error());  // one line
//   if (outcome->exitStatus == 0) use(outcome->output);
//
// The program gets exactly the arguments and environment given, its standard input fed from
// `input`, its standard output and error read into memory up to a bound, and no other descriptor
// of this process. It is ended and reaped when it does not finish in time. A program that exits
// without reading its input does not end this process with SIGPIPE, and signals that interrupt
// the waiting are taken in stride. runProgram blocks the calling thread until the program has
// ended and been reaped; it changes no process-wide state, so threads may call it at once.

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
struct ProgramOutcome {
  // The exit status, or -1 when a signal ended it.
  int exitStatus = -1;
  // The signal that ended it, or 0.
  int signal = 0;
  std::string output;
  std::string errors;
};

// Runs the program and waits for it. The error is one line that names the program, quoted:
// not found, not executable, did not finish in time, printed too much, or a system call that
// failed. A program that ran and failed is no error here: its status is in the outcome.
Result<ProgramOutcome> runProgram(const ProgramRun& run);

// The path runProgram would start for program under environment's PATH, or the same one-line
// error it would give.
Result<std::string> findProgram(std::string_view program,
                                const std::vector<std::string>& environment);

// This process's environment as NAME=value entries.
std::vector<std::string> currentEnvironment();

}  // namespace cmd::client::platform
