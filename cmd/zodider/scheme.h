// The seam between the zodider tool and a version scheme.
//
// The generic subcommands (compare, sort, normalize, check and their batch modes) work only
// through this interface. A scheme lives in its own `<name>_scheme.cpp` and is made known to the
// tool by one line in schemes.cpp.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/zodider/order/stable_sort.h"

namespace cmd::zodider_tool {

// A parsed version or constraint, owned by the tool and read back only by the scheme that made it.
class SchemeValue {
 public:
  virtual ~SchemeValue() = default;
};

// Holds a value of the scheme's own type; `As` reads it back.
template <typename T>
class Held final : public SchemeValue {
 public:
  explicit Held(T value) : value_(std::move(value)) {}
  const T& value() const { return value_; }

 private:
  T value_;
};

template <typename T>
std::unique_ptr<SchemeValue> Hold(T value) {
  return std::make_unique<Held<T>>(std::move(value));
}

template <typename T>
const T& As(const SchemeValue& value) {
  return static_cast<const Held<T>&>(value).value();
}

using ParseResult = std::expected<std::unique_ptr<SchemeValue>, std::string>;

// A subcommand that only one scheme has. `run` gets exactly `arity` arguments; it writes its
// result to `out` and returns the exit status. Errors of the arguments go to `err` as one line
// (without the "zodider: " prefix, which the tool adds) with status 2.
struct Subcommand {
  std::string_view name;
  std::size_t arity;
  std::string_view usage;        // the argument names, e.g. "V P"
  std::string_view description;  // one line for --help
  std::function<int(std::span<const std::string_view> args, std::ostream& out, std::ostream& err)>
      run;
};

class Scheme {
 public:
  virtual ~Scheme() = default;

  virtual std::string_view Name() const = 0;
  // One line for --help.
  virtual std::string_view Summary() const = 0;

  // The error is a one-line message that names what is wrong with the text.
  virtual ParseResult ParseVersion(std::string_view text) const = 0;
  // Negative, zero or positive as `a` orders before, with or after `b`.
  virtual long Compare(const SchemeValue& a, const SchemeValue& b) const = 0;
  // The version's normalized text form.
  virtual std::string Print(const SchemeValue& version) const = 0;

  virtual ParseResult ParseConstraint(std::string_view text) const = 0;
  // Empty when the version satisfies the constraint, else the reason.
  virtual std::optional<std::string> Check(const SchemeValue& constraint,
                                           const SchemeValue& version) const = 0;

  // The positions of `versions` in ascending order, equal versions in input order. A scheme may
  // override it with a faster way to the same order.
  virtual std::vector<std::size_t> Order(
      std::span<const std::unique_ptr<SchemeValue>> versions) const {
    return ::zodider::order::StableOrder(versions.size(), [&](std::size_t a, std::size_t b) {
      return Compare(*versions[a], *versions[b]) < 0;
    });
  }

  // The positions of many version texts in the order that parsing each and `Order` give, or the
  // first text in input order that does not parse, with the error ParseVersion gives for it.
  // A scheme may override it with a way that does not make a value per text.
  struct TextFailure {
    std::size_t index;
    std::string message;
  };
  virtual std::expected<std::vector<std::size_t>, TextFailure> OrderTexts(
      std::span<const std::string_view> texts) const {
    std::vector<std::unique_ptr<SchemeValue>> versions;
    versions.reserve(texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
      auto version = ParseVersion(texts[i]);
      if (!version) return std::unexpected(TextFailure{i, std::move(version.error())});
      versions.push_back(std::move(*version));
    }
    return Order(versions);
  }

  virtual std::span<const Subcommand> Subcommands() const { return {}; }
};

// Every scheme's factory; each is defined in its own `<name>_scheme.cpp`.
const Scheme& XsemverScheme();
const Scheme& MavenScheme();

// The registered schemes, in the order --help lists them (schemes.cpp).
std::span<const Scheme* const> Schemes();

}  // namespace cmd::zodider_tool
