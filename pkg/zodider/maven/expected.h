// The result type of the package: a value or a reference to one of its fixed errors. The errors
// are the libraries' one error value; validation errors are fixed objects, compared by address.
#pragma once

#include <expected>
#include <functional>

#include "pkg/errors/errors.h"

namespace zodider::maven {

using Error = errors::Error;
using ErrorRef = errors::Ref;

template <typename T>
using Expected = std::expected<T, ErrorRef>;

inline std::unexpected<ErrorRef> Unexpected(ErrorRef error) {
  return std::unexpected<ErrorRef>(error);
}

}  // namespace zodider::maven
