// Where Darwin differs from Linux, the difference is marked with __APPLE__.
#include "pkg/files/open_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

#include "pkg/files/files.h"

namespace files {

errors::Result<ReadOnlyFile> ReadOnlyFile::Open(const std::string& path) {
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // A missing file is Code::kFailed here too, where ReadAll gives Code::kNotFound.
  if (descriptor < 0) return errors::Failure(errors::Error(Code::kFailed, std::strerror(errno)));
  return ReadOnlyFile(descriptor);
}

std::optional<ReadOnlyFile::Stamp> ReadOnlyFile::stamp() const {
  struct stat status {};
  if (::fstat(descriptor_.get(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
#if defined(__APPLE__)
  const timespec& modified = status.st_mtimespec;
#else
  const timespec& modified = status.st_mtim;
#endif
  // Seconds and nanoseconds become one count: 3 s and 5 ns give 3'000'000'005.
  return Stamp{static_cast<std::int64_t>(status.st_size),
               static_cast<std::int64_t>(modified.tv_sec) * 1'000'000'000 + modified.tv_nsec};
}

std::optional<std::size_t> ReadOnlyFile::read(std::span<char> buffer) {
  for (;;) {
    const ssize_t count = ::read(descriptor_.get(), buffer.data(), buffer.size());
    if (count >= 0) return static_cast<std::size_t>(count);
    if (errno != EINTR) return std::nullopt;
  }
}

// begin must not exceed end, since the size is an unsigned difference. pread takes its own offset
// and leaves the descriptor's position alone, so a call between two calls of read does not disturb
// them.
std::optional<std::string> ReadOnlyFile::readBack(std::size_t begin, std::size_t end) const {
  std::string bytes(end - begin, '\0');
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t count = ::pread(descriptor_.get(), bytes.data() + done, bytes.size() - done,
                                  static_cast<off_t>(begin + done));
    if (count < 0 && errno == EINTR) continue;
    // A count of 0 means the file now ends before end; a partial range is refused rather than
    // returned.
    if (count <= 0) return std::nullopt;
    done += static_cast<std::size_t>(count);
  }
  return bytes;
}

errors::Result<LockFile> LockFile::Open(const std::string& path) {
  // O_CLOEXEC matters for the lock: it belongs to the open file, so a program started from here
  // that inherited the descriptor would keep it held after this value has gone.
  const int descriptor = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (descriptor < 0) {
    return errors::Failure(
        errors::Error::OnPath(Code::kFailed, "open", path, std::strerror(errno)));
  }
  return LockFile(descriptor);
}

// Tries without blocking and sleeps between tries, the pause doubling from 1 ms up to 50. The
// deadline is checked only after a failed try, so a wait of 0 still makes one.
bool LockFile::lockWithin(std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  auto pause = std::chrono::milliseconds(1);
  while (flock(descriptor_.get(), LOCK_EX | LOCK_NB) != 0) {
    if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
  return true;
}

void Descriptor::reset() {
  if (descriptor_ >= 0) ::close(descriptor_);  // for a lock file, this releases the lock
  // With -1 in place, the destructor after a reset does not close a number the system may have
  // given to another file since.
  descriptor_ = -1;
}

}  // namespace files
