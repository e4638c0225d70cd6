#include "pkg/files/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace files {

namespace {

bool writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

// Flushes the file's data to the disk itself. On Darwin fsync only hands it to the drive, whose
// cache may still lose it; F_FULLFSYNC asks the drive to write it through, and where the file
// system refuses that (network and some FUSE file systems), fsync is the best there is.
bool flushToDisk(int fd) {
#if defined(__APPLE__)
  if (fcntl(fd, F_FULLFSYNC) == 0) return true;
  if (errno != ENOTSUP && errno != EOPNOTSUPP && errno != ENOTTY && errno != EINVAL) return false;
#endif
  return fsync(fd) == 0;
}

errors::Error systemError(const char* operation, const std::string& path, int error) {
  return errors::Error::OnPath(error == ENOENT ? Code::kNotFound : Code::kFailed, operation, path,
                               std::strerror(error));
}

}  // namespace

errors::Result<std::string> ReadAll(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errors::Failure(systemError("open", path, errno));
  std::string text;
  char buffer[16384];
  for (;;) {
    const ssize_t count = read(fd, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      const int error = errno;
      close(fd);
      return errors::Failure(systemError("read", path, error));
    }
    if (count == 0) break;
    text.append(buffer, static_cast<size_t>(count));
  }
  close(fd);
  return text;
}

errors::Result<void> ReplaceAtomically(const std::string& path,
                                                     std::string_view contents, mode_t mode) {
  const size_t slash = path.rfind('/');
  const std::string directory = slash == std::string::npos ? "./" : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string temporary = directory + "." + base + ".XXXXXX";
  const int fd = mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0)
    return errors::Failure(errors::Error("cannot write " + path + ": " + std::strerror(errno)));
  bool ok = writeAll(fd, contents) && fchmod(fd, mode) == 0 && flushToDisk(fd);
  int error = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (ok && rename(temporary.c_str(), path.c_str()) == 0) return {};
  if (ok) error = errno;
  unlink(temporary.c_str());
  return errors::Failure(errors::Error("cannot write " + path + ": " + std::strerror(error)));
}

}  // namespace files
