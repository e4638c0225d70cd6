// Maven versions: a version is a tree of typed parts ordered by Maven's version-order rules.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/zodider/maven/expected.h"

namespace zodider::maven {

// An error with a message. Validation errors are fixed objects: callers compare them by address.
class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}
  const std::string& Message() const noexcept { return message_; }

 private:
  std::string message_;
};

// Fixed validation errors of version texts.
extern const Error& ErrEmptyVersion;
extern const Error& ErrVersionTooDeep;

// Deepest nesting of sub-lists a version text may produce; keeps every recursive walk bounded.
inline constexpr std::size_t maxNesting = 256;

// ---- Package internals: the part kinds. Only Version and the constraint code use them. ----

enum class partKind : std::uint8_t { numeric, string, wildcard, list };

class versionPart {
 public:
  virtual ~versionPart() = default;
  versionPart(const versionPart&) = delete;
  versionPart& operator=(const versionPart&) = delete;

  // Negative, zero or positive as this part orders before, equal to or after other;
  // nullptr stands for an absent part (the missing element of a shorter list).
  virtual int CompareTo(const versionPart* other) const = 0;
  virtual bool IsNull() const = 0;
  std::string String() const;
  // Appends the printed form to out (what String returns).
  virtual void appendTo(std::string& out) const = 0;

  partKind kind() const noexcept { return kind_; }

 protected:
  explicit versionPart(partKind kind) : kind_(kind) {}

 private:
  partKind kind_;
};

// A number of any length, held as its digits without leading zeros ("0" for zero).
class numericVersionPart final : public versionPart {
 public:
  explicit numericVersionPart(std::string_view digits);
  int CompareTo(const versionPart* other) const override;
  bool IsNull() const override { return digits_ == "0"; }
  void appendTo(std::string& out) const override { out += digits_; }
  const std::string& digits() const noexcept { return digits_; }

 private:
  std::string digits_;
};

// A qualifier, already lower-cased; aliases are applied on construction.
class stringVersionPart final : public versionPart {
 public:
  // followedByDigit: "a", "b" and "m" directly followed by a digit mean alpha, beta and milestone.
  explicit stringVersionPart(std::string_view qualifier, bool followedByDigit = false);
  int CompareTo(const versionPart* other) const override;
  bool IsNull() const override;
  void appendTo(std::string& out) const override { out += value_; }
  const std::string& value() const noexcept { return value_; }
  std::uint8_t rank() const noexcept { return rank_; }

 private:
  std::string value_;
  // Position among the known qualifiers; unknown qualifiers share the last rank.
  std::uint8_t rank_;
};

// "x", "X" or "*": orders equal to every part.
class wildcarVersionPart final : public versionPart {
 public:
  wildcarVersionPart() : versionPart(partKind::wildcard) {}
  int CompareTo(const versionPart* other) const override;
  bool IsNull() const override { return false; }
  void appendTo(std::string& out) const override { out += '*'; }
};

class listVersionPart final : public versionPart {
 public:
  listVersionPart() : versionPart(partKind::list) {}
  int CompareTo(const versionPart* other) const override;
  bool IsNull() const override { return elements_.empty(); }
  void appendTo(std::string& out) const override;

  const std::vector<std::unique_ptr<versionPart>>& elements() const noexcept { return elements_; }
  // Building, before the list is shared: add an element (returned for convenience).
  versionPart& add(std::unique_ptr<versionPart> element);

 private:
  int compareToList(const listVersionPart& other) const;

  std::vector<std::unique_ptr<versionPart>> elements_;
};

// Canonical names of qualifier spellings that mean the same.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 4> qualifierAliases{{
    {"ga", ""},
    {"final", ""},
    {"release", ""},
    {"cr", "rc"},
}};

// ---- The public surface. ----

// One parsed version. Immutable.
class Version {
 public:
  // Reads text by Maven's version-order rules (case-insensitive; "x", "X" and "*" tokens are
  // wildcards). Fails on a text with nothing but separators and on absurd nesting.
  static Expected<Version> Parse(std::string_view text);
  // Wraps already built parts; original is kept as given.
  Version(std::string original, std::unique_ptr<listVersionPart> parts);

  int CompareTo(const Version& other) const;
  std::string String() const;
  const std::string& Original() const noexcept { return original_; }
  // True when every top-level part is a number.
  bool Release() const;

  // The parts, as a tree of part objects made on request.
  std::unique_ptr<listVersionPart> parts() const;

  // For sorting many versions: the first four top-level numbers in two words, 32 bits each, zero
  // where the numbers end. Two versions whose keys differ order as their keys do, so comparing
  // keys answers most comparisons without reading the parts.
  struct SortKey {
    std::array<std::uint64_t, 2> words;
    // The version is nothing but these numbers: of two such versions, equal keys mean equal.
    bool exact;
  };
  // None when a key could mislead: for a version with a wildcard, or with a leading number of
  // 2^32 or more.
  std::optional<SortKey> OrderKey() const;

  // The usual shape: up to four numbers below 2^32, then perhaps one qualifier with perhaps one
  // number below 2^32 of its own (1.2.3, 2.0.Final, 1.5-rc-2, 1.0-M3, 32.1-jre). Versions of this
  // shape order among themselves exactly as (numbers padded with zeros, rank, qualifier text for
  // the last rank, number), a version without qualifier standing as one of the release rank.
  struct PlainForm {
    std::array<std::uint32_t, 4> numbers;
    std::uint8_t rank;
    std::string_view qualifier;  // into this version, empty without one
    std::uint32_t number;
  };
  std::optional<PlainForm> Plain() const;
  // The rank of a qualifier that is none of the known ones; such qualifiers order by their text.
  static constexpr std::uint8_t unknownQualifierRank = 7;
  static constexpr std::uint8_t releaseQualifierRank = 5;

  // A part in the flat layout that a version keeps its parts in: the tree in pre-order, each
  // list followed by its elements. Comparing two flat layouts touches two blocks of memory
  // instead of one per part, which is what makes sorting many versions fast.
  struct flatPart {
    partKind kind;
    std::uint8_t rank;     // of a qualifier
    bool big;              // a number too long for `number`; its digits are in the text
    std::uint32_t size;    // parts in this subtree, itself included
    std::uint64_t number;  // a number's value
    std::uint32_t offset;  // where a qualifier's or big number's text is in text_
    std::uint32_t length;
  };

 private:
  Version() = default;
  void findLead();
  std::span<const flatPart> flat() const noexcept { return {flat_.data(), flat_.size()}; }

  // The values of the leading top-level numbers below 2^32, which decide most comparisons;
  // first, so that deciding by them reads one cache line.
  std::array<std::uint32_t, 4> lead_{};
  std::uint8_t leadCount_ = 0;
  bool leadComplete_ = false;   // every top-level part is in lead_
  std::vector<flatPart> flat_;  // flat_[0] is the top-level list
  std::string text_;
  std::string original_;
};

}  // namespace zodider::maven
