#pragma once

// std::expected where the standard library provides it. The fuzzing build's compiler cannot
// instantiate the library's std::expected yet, so there the client's configuration code, which
// the fuzz targets compile, gets a small stand-in used the same way.

#include <version>

#if defined(__cpp_lib_expected)
#include <expected>

namespace cmd::cli {

template <typename T, typename E>
using Expected = std::expected<T, E>;

template <typename E>
std::unexpected<E> Unexpected(E error) {
  return std::unexpected<E>(std::move(error));
}

}  // namespace cmd::cli

#else
#include <type_traits>
#include <utility>
#include <variant>

namespace cmd::cli {

template <typename E>
struct UnexpectedValue {
  E error;
};

template <typename E>
UnexpectedValue<E> Unexpected(E error) {
  return {std::move(error)};
}

template <typename T, typename E>
class Expected {
 public:
  template <typename U, typename = std::enable_if_t<std::is_constructible_v<T, U&&> > >
  Expected(U&& value) : state_(std::in_place_index<0>, std::forward<U>(value)) {}
  template <typename F>
  Expected(UnexpectedValue<F> unexpected)
      : state_(std::in_place_index<1>, std::move(unexpected.error)) {}

  bool has_value() const { return state_.index() == 0; }
  explicit operator bool() const { return has_value(); }
  T& operator*() & { return std::get<0>(state_); }
  const T& operator*() const& { return std::get<0>(state_); }
  T&& operator*() && { return std::get<0>(std::move(state_)); }
  T* operator->() { return &std::get<0>(state_); }
  const T* operator->() const { return &std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  const E& error() const& { return std::get<1>(state_); }

 private:
  std::variant<T, E> state_;
};

}  // namespace cmd::cli
#endif
