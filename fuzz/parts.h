// How the fuzz targets that run a whole command cut their input into the parts of a run, and
// where they keep the files such a run reads.
#pragma once

#include <stdlib.h>

#include <cstddef>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

// The input cut at each separator into at most `most` parts; the last part holds the rest.
inline std::vector<std::string_view> partsOf(std::string_view input, char separator,
                                             std::size_t most) {
  std::vector<std::string_view> parts;
  while (parts.size() + 1 < most) {
    const auto end = input.find(separator);
    if (end == std::string_view::npos) break;
    parts.push_back(input.substr(0, end));
    input.remove_prefix(end + 1);
  }
  parts.push_back(input);
  return parts;
}

// A new folder under /tmp of this process's own, named after the target.
inline std::string newFolder(const std::string& name) {
  std::string path = "/tmp/" + name + "-XXXXXX";
  if (mkdtemp(path.data()) == nullptr) std::abort();
  return path;
}
