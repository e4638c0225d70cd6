// Paths as the programs of this tree use them: joined without doubled separators, followed
// through symbolic links to the file a save must replace, checked for reading before a library
// that gives poorer messages opens them.
//
//   const std::string path = files::JoinPath(home, ".korvantarc");
//   auto target = files::ResolveLinks(path);   // the file a chain of links ends at
//   if (!target) return errors::Failure(target.error());
//
// Each call stands alone and may be made from any thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "pkg/errors/errors.h"

namespace files {

// directory and name joined with one "/", the result cleaned of doubled and trailing separators
// ("/home/ann//" and ".korvantarc" give "/home/ann/.korvantarc"). Nothing else is normalised.
[[nodiscard]] std::string JoinPath(std::string_view directory, std::string_view name);

// The path that following symbolic links from path ends at (path itself when it is no link, or
// when nothing is there yet), so that replacing the file keeps the links. A link loop, or a
// path that cannot be examined, is the error "resolve <path>: <reason>" (Code::kFailed).
[[nodiscard]] errors::Result<std::string> ResolveLinks(const std::string& path);

// Whether the file at path can be opened for reading. The error's message is the system's
// reason alone ("No such file or directory"), for callers that name the file their own way.
[[nodiscard]] errors::Result<void> CheckReadable(const std::string& path);

}  // namespace files
