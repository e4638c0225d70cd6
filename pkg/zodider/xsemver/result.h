// The package's error value and its result type.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include <expected>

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

template <typename T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> Failure(Error error) {
  return std::unexpected<Error>(std::move(error));
}

}  // namespace zodider::xsemver
