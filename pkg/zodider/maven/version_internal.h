// Package-private parts of the Maven version half: the tree of part kinds with the list rules,
// the flat layout versions keep their parts in, the reader that fills it, and comparing versions
// wherever their parts are kept.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/zodider/maven/version.h"

namespace zodider::maven {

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
class wildcardVersionPart final : public versionPart {
 public:
  wildcardVersionPart() : versionPart(partKind::wildcard) {}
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

// The rank of a qualifier that is none of the known ones; such qualifiers order by their text.
inline constexpr std::uint8_t unknownQualifierRank = 7;
inline constexpr std::uint8_t releaseQualifierRank = 5;

// A part in the flat layout that a version keeps its parts in: the tree in pre-order, each
// list followed by its elements. Comparing two flat layouts touches two blocks of memory
// instead of one per part.
struct FlatPart {
  partKind kind;
  std::uint8_t rank;     // of a qualifier
  bool big;              // a number too long for `number`; its digits are in the text
  std::uint32_t size;    // parts in this subtree, itself included
  std::uint64_t number;  // a number's value
  std::uint32_t offset;  // where a qualifier's or big number's text is in the parts' text
  std::uint32_t length;
};

// Reads a version text into the flat layout (flat[0] the top-level list) and the texts of its
// qualifiers and big numbers, replacing what they held. The error is one of the fixed ones.
const Error* readFlat(std::string_view text, std::vector<FlatPart>& flat, std::string& partText);

// The values of a version's leading top-level numbers below 2^32, which decide most comparisons
// without reading the rest of its parts.
struct LeadNumbers {
  std::array<std::uint32_t, 4> values{};
  std::uint8_t count = 0;
  bool complete = false;  // every top-level part is among the values
};
LeadNumbers findLead(std::span<const FlatPart> flat);

// A version's parts as comparing reads them, wherever they are kept: a Version's own blocks or
// a batch's shared ones.
struct VersionView {
  const LeadNumbers& lead;
  std::span<const FlatPart> flat;
  std::string_view text;  // the texts that the parts' offsets point into
};
// Version::CompareTo on views.
int compareViews(const VersionView& left, const VersionView& right);

namespace detail {

// What a Version holds.
struct VersionData {
  LeadNumbers lead;
  std::vector<FlatPart> flat;
  std::string text;
  std::string original;
};

// Builds and reads versions for the rest of the package and its tests.
struct VersionAccess {
  // Wraps already built parts (no trimming); original is kept as given.
  static Version Make(std::string original, std::unique_ptr<listVersionPart> parts);
  static const VersionData& Data(const Version& version) { return *version.data_; }
};

}  // namespace detail

// The parts of a version as a tree of part objects, made on request.
std::unique_ptr<listVersionPart> versionParts(const Version& version);

}  // namespace zodider::maven
