// The result type of the package: a value or an error, the libraries' one error value. Validation
// errors are fixed objects; an Error copy shares its object's identity, so a caller recognises
// one by comparing with the named constant (ErrEmptyVersion...).
#pragma once

#include <expected>

#include "pkg/errors/errors.h"

namespace zodider::maven {

using Error = errors::Error;

template <typename T>
using Expected = errors::Result<T>;

inline std::unexpected<Error> Unexpected(const Error& error) {
  return std::unexpected<Error>(error);
}

}  // namespace zodider::maven
