/*
 * Builds and examines paths without opening the files they name. Joining works on the text alone,
 * while resolving asks the file system about one path at a time and replaces it by its link's
 * target until it reaches something that is no link or does not exist. No state is kept between
 * calls.
 */
#include "pkg/files/paths.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "pkg/files/files.h"

namespace files {

namespace {

namespace fs = std::filesystem;

// As many links as the kernel follows in one path before it reports a loop.
constexpr int kMaxLinks = 40;

// The target of a link found at current, as a path from where current is.
std::string followLink(const std::string& current, const std::string& target) {
  if (target.starts_with('/')) return target;
  const size_t slash = current.rfind('/');
  // A relative target counts from the link's folder: "../config" found at "/r/sub/up" gives
  // "/r/sub/../config". The ".." stays, since removing it as text goes wrong where the folder is
  // itself a link.
  return slash == std::string::npos ? target : current.substr(0, slash + 1) + target;
}

}  // namespace

std::string JoinPath(std::string_view directory, std::string_view name) {
  // An empty directory adds no separator, which would turn a relative name into one from the root.
  const std::string joined =
      directory.empty() ? std::string(name) : std::string(directory) + "/" + std::string(name);
  std::string cleaned;
  for (char c : joined) {
    if (c == '/' && cleaned.ends_with('/')) continue;
    cleaned += c;
  }
  // The size test keeps the root "/" from becoming empty.
  if (cleaned.size() > 1 && cleaned.ends_with('/')) cleaned.pop_back();
  return cleaned;
}

errors::Result<std::string> ResolveLinks(const std::string& path) {
  const auto failed = [&path](std::error_code error) {
    return errors::Failure(errors::Error::OnPath(Code::kFailed, "resolve", path, error.message()));
  };
  std::string current = path;
  for (int links = 0; links < kMaxLinks; ++links) {
    std::error_code error;
    const fs::file_status status = fs::symlink_status(current, error);
    // Only a missing entry ends the walk well; a path through a plain file reports not_a_directory
    // and becomes an error below.
    if (error == std::errc::no_such_file_or_directory) return current;
    if (error) return failed(error);
    if (!fs::is_symlink(status)) return current;
    const fs::path target = fs::read_symlink(current, error);
    if (error) return failed(error);
    current = followLink(current, target.string());
  }
  return failed(std::make_error_code(std::errc::too_many_symbolic_link_levels));
}

errors::Result<void> CheckReadable(const std::string& path) {
  if (::access(path.c_str(), R_OK) != 0) {
    return errors::Failure(errors::Error(Code::kFailed, std::strerror(errno)));
  }
  return {};
}

}  // namespace files
