// Files held open while they are in use: a lock file, whose lock lasts as long as the value,
// a file read in pieces and read back later from the same open file, and the open descriptor
// under both, which closes with its value.
//
//   auto lock = files::LockFile::Open(path + ".lock");
//   if (!lock) return errors::Failure(lock.error());
//   if (!lock->lockWithin(std::chrono::seconds(5))) ...   // another process holds it
//   ... read, change and replace the file; the lock goes with the value ...
//
// A value is used by one thread at a time; different values may be used at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "pkg/errors/errors.h"

namespace files {

// An open file descriptor of this process, closed when the value goes (or is reset).
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int descriptor) : descriptor_(descriptor) {}
  ~Descriptor() { reset(); }
  Descriptor(Descriptor&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      reset();
      descriptor_ = std::exchange(other.descriptor_, -1);
    }
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int get() const { return descriptor_; }
  bool isOpen() const { return descriptor_ >= 0; }
  // Closes it now; nothing when it is not open.
  void reset();

 private:
  int descriptor_ = -1;
};

// A file that exists only to be locked: a file that is replaced on every save cannot carry a
// lock that holds. Closing it (when the value goes, or when the process ends) releases the
// lock.
class LockFile {
 public:
  // Opens the file at path, creating it with mode 0600; a symbolic link there is not followed.
  // The error is "open <path>: <reason>" (Code::kFailed).
  [[nodiscard]] static errors::Result<LockFile> Open(const std::string& path);

  // Takes an exclusive lock, waiting at most wait while another process holds it; false when it
  // was not had in time (or the file system refuses locks).
  [[nodiscard]] bool lockWithin(std::chrono::milliseconds wait);

  LockFile(LockFile&&) noexcept = default;
  LockFile& operator=(LockFile&&) = delete;

 private:
  explicit LockFile(int descriptor) : descriptor_(descriptor) {}
  Descriptor descriptor_;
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

  // Opens the file at path for reading; the error's message is the system's reason alone.
  [[nodiscard]] static errors::Result<ReadOnlyFile> Open(const std::string& path);

  // The stamp, or std::nullopt when the file is not a regular file.
  [[nodiscard]] std::optional<Stamp> stamp() const;
  // Reads the next bytes into buffer: how many (0 at the end), or std::nullopt on an error.
  [[nodiscard]] std::optional<std::size_t> read(std::span<char> buffer);
  // The bytes from begin to end, or std::nullopt when they cannot all be read.
  [[nodiscard]] std::optional<std::string> readBack(std::size_t begin, std::size_t end) const;

  ReadOnlyFile(ReadOnlyFile&&) noexcept = default;
  ReadOnlyFile& operator=(ReadOnlyFile&&) = delete;

 private:
  explicit ReadOnlyFile(int descriptor) : descriptor_(descriptor) {}
  Descriptor descriptor_;
};

}  // namespace files
