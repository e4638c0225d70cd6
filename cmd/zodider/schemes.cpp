#include "cmd/zodider/scheme.h"

#include <array>

namespace cmd::zodider_tool {

std::span<const Scheme* const> Schemes() {
  // One line per scheme, in the order --help lists them.
  static const std::array schemes{
      &XsemverScheme(),
      &MavenScheme(),
  };
  return schemes;
}

}  // namespace cmd::zodider_tool
