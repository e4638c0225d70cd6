// Test support: an environment variable lookup over a map the test holds, as the libraries and
// the client take one (unset and empty both read as std::nullopt). The map is read at each
// call, so a test may change it after handing the lookup out; it must outlive the lookup.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace test_support {

inline std::function<std::optional<std::string>(std::string_view name)> lookupIn(
    const std::map<std::string, std::string>& environment) {
  return [&environment](std::string_view name) -> std::optional<std::string> {
    const auto found = environment.find(std::string(name));
    if (found == environment.end() || found->second.empty()) return std::nullopt;
    return found->second;
  };
}

}  // namespace test_support
