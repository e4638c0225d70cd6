// The result type of the package: a value or a reference to an Error. It is std::expected where
// the standard library offers it; a compiler front end that cannot instantiate the library's
// std::expected (the fuzzing build's) gets a small stand-in with the same use.
#pragma once

#include <functional>
#include <utility>
#include <version>

#if defined(__cpp_lib_expected)
#include <expected>
#else
#include <variant>
#endif

namespace zodider::maven {

class Error;
using ErrorRef = std::reference_wrapper<const Error>;

#if defined(__cpp_lib_expected)

template <typename T>
using Expected = std::expected<T, ErrorRef>;

inline std::unexpected<ErrorRef> Unexpected(ErrorRef error) {
  return std::unexpected<ErrorRef>(error);
}

#else

struct unexpectedError {
  ErrorRef error;
};

inline unexpectedError Unexpected(ErrorRef error) { return {error}; }

template <typename T>
class Expected {
 public:
  Expected(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Expected(unexpectedError failure) : state_(std::in_place_index<1>, failure.error) {}

  bool has_value() const { return state_.index() == 0; }
  explicit operator bool() const { return has_value(); }
  T& operator*() & { return std::get<0>(state_); }
  const T& operator*() const& { return std::get<0>(state_); }
  T* operator->() { return &std::get<0>(state_); }
  const T* operator->() const { return &std::get<0>(state_); }
  ErrorRef error() const { return std::get<1>(state_); }

 private:
  std::variant<T, ErrorRef> state_;
};

#endif

}  // namespace zodider::maven
