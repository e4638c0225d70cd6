/*
 * Gives tests a temporary folder, small file operations and a limit on file size. TempDir and
 * FileSizeLimit undo in their destructors what their constructors set up. An empty path marks a
 * TempDir that owns nothing, the state a move leaves behind.
 */
#include "tests/support/files.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>  // mkdtemp on macOS; glibc has it in <stdlib.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace test_support {

namespace fs = std::filesystem;

TempDir::TempDir(std::string_view prefix) {
  // mkdtemp() replaces the X's in place, so pattern then holds the real name.
  std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed: " + pattern);
  path_ = pattern;
}

TempDir::~TempDir() { remove(); }

TempDir::TempDir(TempDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

TempDir& TempDir::operator=(TempDir&& other) noexcept {
  if (this != &other) {
    remove();
    path_ = std::move(other.path_);
    other.path_.clear();
  }
  return *this;
}

void TempDir::remove() {
  if (path_.empty()) return;
  std::error_code ignored;
  // Without the owner's rights the folder could not be listed or emptied.
  fs::permissions(path_, fs::perms::owner_all, ignored);
  fs::remove_all(path_, ignored);
}

std::optional<std::string> readFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

void writeFile(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

unsigned fileMode(const fs::path& path) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) return 0;
  // The mask drops the file type and keeps the set-id and sticky bits.
  return status.st_mode & 07777;
}

FileSizeLimit::FileSizeLimit(rlim_t bytes) {
  getrlimit(RLIMIT_FSIZE, &saved_);
  previousHandler_ = signal(SIGXFSZ, SIG_IGN);
  struct rlimit limited = saved_;
  // Lowering the soft limit alone lets the destructor raise it again without privileges.
  limited.rlim_cur = bytes;
  if (setrlimit(RLIMIT_FSIZE, &limited) != 0) throw std::runtime_error("setrlimit failed");
}

FileSizeLimit::~FileSizeLimit() {
  setrlimit(RLIMIT_FSIZE, &saved_);
  signal(SIGXFSZ, previousHandler_);
}

bool anyFileHolds(const std::filesystem::path& folder, std::string_view text) {
  for (const auto& file : std::filesystem::recursive_directory_iterator(folder)) {
    if (file.is_regular_file() &&
        readFile(file.path()).value_or("").find(text) != std::string::npos) {
      return true;
    }
  }
  return false;
}

}  // namespace test_support
