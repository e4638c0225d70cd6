// The package's error value and its result type: the libraries' one error value, whose copies
// share one identity, so a fixed error is recognised by comparing with the one its function
// returns.
#pragma once

#include <expected>

#include "pkg/errors/errors.h"

namespace zodider::xsemver {

using Error = errors::Error;

template <typename T>
using Result = errors::Result<T>;

using errors::Failure;

}  // namespace zodider::xsemver
