// Files read and replaced whole: the client's configuration and the stand-in service's state are
// read with ReadAll and written with ReplaceAtomically, so that a reader, a crash or a failed
// write never leaves a half-written file behind.
#pragma once

#include <sys/types.h>

#include <expected>
#include <string>
#include <string_view>

#include "pkg/errors/errors.h"

namespace files {

// The codes of the errors below, for callers that treat a missing file as empty.
enum class Code { kNotFound = 1, kFailed };

// The whole file at path. A missing file (or a missing folder on the way) is Code::kNotFound;
// any other failure, a folder at path included, is Code::kFailed. The message is one line:
// "open <path>: <reason>" or "read <path>: <reason>".
[[nodiscard]] errors::Result<std::string> ReadAll(const std::string& path);

// Writes contents to a new temporary file beside path, flushes it to disk (on Darwin through
// the drive's cache with F_FULLFSYNC, where the file system allows it), gives it mode and
// renames it over path. On every failure the temporary file is removed, its descriptor closed
// and path left as it was; the error is one line naming path and the reason.
[[nodiscard]] errors::Result<void> ReplaceAtomically(const std::string& path,
                                                                   std::string_view contents,
                                                                   mode_t mode);

}  // namespace files
