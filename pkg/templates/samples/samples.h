// Sample data for rendering the store's members: one JSON file per member family, each an
// object whose keys are store paths, exact or a directory prefix ending in "/", and whose values
// are the data of the members they name.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "pkg/errors/errors.h"

namespace templates::samples {

struct SampleFile {
  std::string_view name;  // "issues.json"
  std::string_view text;
};

// The embedded files, in name order.
std::span<const SampleFile> Files();

// The data for the member at `path`: the value of the longest key, across all files, that is
// the cleaned path itself or a directory prefix of it; an empty object when no key matches.
// The error names a sample file that is not a JSON object.
errors::Result<nlohmann::json> For(std::string_view path);

}  // namespace templates::samples
