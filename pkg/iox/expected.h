// The result type of the shared packages: a value or an error. It is std::expected where the
// standard library offers it; a compiler front end that cannot instantiate the library's
// std::expected (the fuzzing build's) gets a small stand-in with the same use.
#pragma once

#include <utility>
#include <version>

#if defined(__cpp_lib_expected)
#include <expected>
#else
#include <optional>
#include <variant>
#endif

namespace iox {

#if defined(__cpp_lib_expected)

template <typename T, typename E>
using Expected = std::expected<T, E>;

template <typename E>
std::unexpected<E> Unexpected(E error) {
  return std::unexpected<E>(std::move(error));
}

#else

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
  Expected(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  template <typename F>
  Expected(UnexpectedValue<F> failure) : state_(std::in_place_index<1>, std::move(failure.error)) {}

  bool has_value() const { return state_.index() == 0; }
  explicit operator bool() const { return has_value(); }
  T& operator*() & { return std::get<0>(state_); }
  const T& operator*() const& { return std::get<0>(state_); }
  T&& operator*() && { return std::get<0>(std::move(state_)); }
  T* operator->() { return &std::get<0>(state_); }
  const T* operator->() const { return &std::get<0>(state_); }
  const E& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, E> state_;
};

template <typename E>
class Expected<void, E> {
 public:
  Expected() = default;
  template <typename F>
  Expected(UnexpectedValue<F> failure) : error_(std::move(failure.error)) {}

  bool has_value() const { return !error_.has_value(); }
  explicit operator bool() const { return has_value(); }
  const E& error() const { return *error_; }

 private:
  std::optional<E> error_;
};

#endif

}  // namespace iox
