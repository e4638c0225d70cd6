/*
 * Finds a manifest's version element and keeps the capture's position with the regex.
 */
#include "pkg/nuget/push.h"

#include "pkg/iox/pattern.h"

namespace nuget {

const VersionElementPattern& VersionElement() {
  static const VersionElementPattern pattern = [] {
    auto regex = iox::MustCompile(R"(((<version>)\s*(?P<version>[^<]+)\s*(</version>)))");
    // The unnamed groups around it make this position 3.
    int version = iox::GroupIndex(*regex, "version");
    return VersionElementPattern{std::move(regex), version};
  }();
  return pattern;
}

}  // namespace nuget
