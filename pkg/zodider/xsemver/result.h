// The package's error value and its result type. Result is std::expected where the standard
// library provides it; a compiler whose library lacks it gets a small stand-in with the same use.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include <version>

#if defined(__cpp_lib_expected)
#include <expected>
#endif

#if !defined(__cpp_lib_expected)
#include <cstdlib>
#include <optional>
#include <variant>
#endif

namespace zodider::xsemver {

// An error value with its message. Copies share one identity, and errors compare equal only when
// they share it, so a fixed error can be recognised by comparing with the one its function returns.
class Error {
 public:
  explicit Error(std::string message)
      : message_(std::make_shared<const std::string>(std::move(message))) {}
  const std::string& Message() const { return *message_; }
  friend bool operator==(const Error& a, const Error& b) { return a.message_ == b.message_; }

 private:
  std::shared_ptr<const std::string> message_;
};

#if defined(__cpp_lib_expected)

template <typename T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> Failure(Error error) {
  return std::unexpected<Error>(std::move(error));
}

#else

struct FailureValue {
  Error error;
};

inline FailureValue Failure(Error error) { return {std::move(error)}; }

template <typename T>
class Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(FailureValue failure) : state_(std::in_place_index<1>, std::move(failure.error)) {}

  bool has_value() const { return state_.index() == 0; }
  explicit operator bool() const { return has_value(); }
  T& value() & { return checked(), std::get<0>(state_); }
  const T& value() const& { return checked(), std::get<0>(state_); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const Error& error() const { return std::get<1>(state_); }
  template <typename U>
  T value_or(U&& fallback) const& {
    return has_value() ? std::get<0>(state_) : static_cast<T>(std::forward<U>(fallback));
  }

 private:
  void checked() const {
    if (!has_value()) std::abort();
  }
  std::variant<T, Error> state_;
};

template <>
class Result<void> {
 public:
  Result() = default;
  Result(FailureValue failure) : error_(std::move(failure.error)) {}
  bool has_value() const { return !error_.has_value(); }
  explicit operator bool() const { return has_value(); }
  const Error& error() const { return *error_; }

 private:
  std::optional<Error> error_;
};

#endif

}  // namespace zodider::xsemver
