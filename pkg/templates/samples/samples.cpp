#include "pkg/templates/samples/samples.h"

#include <vector>

#include "pkg/templates/fs.h"

namespace templates::samples {
namespace {

struct Parsed {
  std::vector<nlohmann::json> files;  // in the order of Files()
  Error error;                        // none, or the one file that is not an object
};

// Parsed once; the data never changes while the process runs.
const Parsed& parsed() {
  static const Parsed result = [] {
    Parsed parsed;
    for (const SampleFile& file : Files()) {
      nlohmann::json data = nlohmann::json::parse(file.text, nullptr, false);
      if (!data.is_object()) {
        parsed.error = Error("sample data " + std::string(file.name) + " is not a JSON object");
        parsed.files.clear();
        break;
      }
      parsed.files.push_back(std::move(data));
    }
    return parsed;
  }();
  return result;
}

}  // namespace

errors::Result<nlohmann::json> For(std::string_view path) {
  const Parsed& all = parsed();
  if (all.error) return std::unexpected(all.error);
  const std::string cleaned = CleanPath(path);
  const nlohmann::json* best = nullptr;
  std::size_t bestLength = 0;
  for (const nlohmann::json& file : all.files) {
    for (const auto& [key, value] : file.items()) {
      const bool matches = key == cleaned || (key.ends_with('/') && cleaned.starts_with(key));
      if (matches && key.size() > bestLength) {
        best = &value;
        bestLength = key.size();
      }
    }
  }
  return best ? *best : nlohmann::json::object();
}

}  // namespace templates::samples
