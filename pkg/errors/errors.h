// The one error value of the libraries: a one-line message, and where a package needs them a
// code of its own and the operation and path the error is about.
//
//   errors::Result<Version> Parse(std::string_view text);   // std::expected<Version, Error>
//   if (!parsed) std::cerr << parsed.error().Message() << '\n';
//
// An Error is a cheap handle: copies share one identity, and two errors compare equal only when
// they share it, whatever their text. A package's fixed errors are single objects made once
// (a named constant, or a function returning a reference to a function-local one); callers
// recognise one by comparing with it (a copy returned in a Result compares equal to it). A
// default-constructed Error is no error, for the operations that return a value and an error
// together. Errors are immutable and may be used on any number of threads at once.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <expected>

namespace errors {

class Error {
 public:
  // No error.
  Error() = default;
  explicit Error(std::string message) : Error(0, std::move(message), {}, {}) {}
  // An error with a code of the package's own enumeration.
  template <typename Code>
  requires std::is_enum_v<Code> Error(Code code, std::string message)
      : Error(static_cast<int>(code), std::move(message), {}, {}) {}
  // An error about one path: the message reads "<operation> <path>: <reason>".
  template <typename Code>
  requires std::is_enum_v<Code>
  static Error OnPath(Code code, std::string operation, std::string path, std::string_view reason) {
    return OnPath(static_cast<int>(code), std::move(operation), std::move(path), reason);
  }

  explicit operator bool() const noexcept { return detail_ != nullptr; }
  // The whole one-line text; empty for no error.
  const std::string& Message() const noexcept;
  // The code the error was made with (0 when none was given), as the package's enumeration.
  // Asking it of no error is a broken invariant and raises std::logic_error.
  template <typename Code = int>
  Code CodeAs() const {
    return static_cast<Code>(code());
  }
  // For errors about a path: the operation and the path; empty otherwise.
  const std::string& Operation() const noexcept;
  const std::string& Path() const noexcept;

  friend bool operator==(const Error& a, const Error& b) noexcept { return a.detail_ == b.detail_; }

 private:
  struct Detail {
    int code;
    std::string message;
    std::string operation;
    std::string path;
  };
  Error(int code, std::string message, std::string operation, std::string path);
  static Error OnPath(int code, std::string operation, std::string path, std::string_view reason);
  int code() const;

  std::shared_ptr<const Detail> detail_;
};

// A value or the Error that stopped it: std::expected, marked so that a caller who drops it
// is warned (the compiler does not warn of a dropped std::expected of its own).
template <typename T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
  Result(std::expected<T, Error> result) : std::expected<T, Error>(std::move(result)) {}
};

inline std::unexpected<Error> Failure(Error error) {
  return std::unexpected<Error>(std::move(error));
}

}  // namespace errors
