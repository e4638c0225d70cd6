// The result type of the package: a value or a reference to one of its fixed errors.
#pragma once

#include <expected>
#include <functional>

namespace zodider::maven {

class Error;
using ErrorRef = std::reference_wrapper<const Error>;

template <typename T>
using Expected = std::expected<T, ErrorRef>;

inline std::unexpected<ErrorRef> Unexpected(ErrorRef error) {
  return std::unexpected<ErrorRef>(error);
}

}  // namespace zodider::maven
