#pragma once

// Test support: a temporary folder that cleans up after itself and the few file operations the
// tests make on what a program left behind. Used by unit and end-to-end tests alike.

#include <sys/resource.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace test_support {

// A fresh folder under the system's temporary folder, removed with everything in it when the
// value goes, even if a test took away its permissions.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "korvanta-test");
  ~TempDir();
  TempDir(TempDir&& other) noexcept;
  TempDir& operator=(TempDir&& other) noexcept;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  void remove();
  std::filesystem::path path_;
};

// The whole file, or nothing when it cannot be opened.
std::optional<std::string> readFile(const std::filesystem::path& path);
// Creates or truncates the file; a failure shows in what the test reads back.
void writeFile(const std::filesystem::path& path, std::string_view text);
// The permission bits, or 0 when the file is missing.
unsigned fileMode(const std::filesystem::path& path);
// Whether any regular file in the folder or below it holds text (a secret that must not be there).
bool anyFileHolds(const std::filesystem::path& folder, std::string_view text);

// While it lives, files this process writes are limited to bytes (the limit binds every user,
// root included), so a test can cut a write short; SIGXFSZ is ignored meanwhile, so the write
// fails instead of ending the process.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  struct rlimit saved_ {};
  void (*previousHandler_)(int) = nullptr;
};

}  // namespace test_support
