#include "pkg/zodider/maven/version.h"

#include <stdexcept>

namespace zodider::maven {

namespace {

const Error emptyVersion{"empty version"};
const Error versionTooDeep{"version nests too deeply"};

int sign(int value) { return (value > 0) - (value < 0); }

// Known qualifiers in ascending order; the empty qualifier is a release.
constexpr std::array<std::string_view, 7> knownQualifiers{"alpha",    "beta", "milestone", "rc",
                                                          "snapshot", "",     "sp"};
constexpr std::uint8_t releaseRank = 5;
constexpr std::uint8_t unknownRank = knownQualifiers.size();

[[noreturn]] void invalidPartType() { throw std::logic_error("invalid part type"); }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::unique_ptr<versionPart> makeQualifier(std::string_view token, bool followedByDigit) {
  if (token == "x" || token == "*") return std::make_unique<wildcarVersionPart>();
  return std::make_unique<stringVersionPart>(token, followedByDigit);
}

std::unique_ptr<versionPart> makeItem(std::string_view token, bool digits) {
  if (digits) return std::make_unique<numericVersionPart>(token);
  return makeQualifier(token, false);
}

}  // namespace

const Error& ErrEmptyVersion = emptyVersion;
const Error& ErrVersionTooDeep = versionTooDeep;

std::string versionPart::String() const {
  std::string out;
  appendTo(out);
  return out;
}

numericVersionPart::numericVersionPart(std::string_view digits) : versionPart(partKind::numeric) {
  const auto first = digits.find_first_not_of('0');
  digits_ = first == std::string_view::npos ? "0" : std::string(digits.substr(first));
}

int numericVersionPart::CompareTo(const versionPart* other) const {
  if (other == nullptr) return IsNull() ? 0 : 1;
  switch (other->kind()) {
    case partKind::numeric: {
      // No leading zeros on either side, so the longer text is the larger number.
      const auto& theirs = static_cast<const numericVersionPart*>(other)->digits_;
      if (digits_.size() != theirs.size()) return digits_.size() < theirs.size() ? -1 : 1;
      return sign(digits_.compare(theirs));
    }
    case partKind::string:
    case partKind::list:
      return 1;
    case partKind::wildcard:
      return 0;
  }
  invalidPartType();
}

stringVersionPart::stringVersionPart(std::string_view qualifier, bool followedByDigit)
    : versionPart(partKind::string) {
  if (followedByDigit && qualifier.size() == 1) {
    if (qualifier == "a") qualifier = "alpha";
    if (qualifier == "b") qualifier = "beta";
    if (qualifier == "m") qualifier = "milestone";
  }
  for (const auto& [alias, canonical] : qualifierAliases) {
    if (qualifier == alias) {
      qualifier = canonical;
      break;
    }
  }
  value_ = qualifier;
  rank_ = unknownRank;
  for (std::uint8_t i = 0; i < knownQualifiers.size(); ++i) {
    if (qualifier == knownQualifiers[i]) {
      rank_ = i;
      break;
    }
  }
}

bool stringVersionPart::IsNull() const { return rank_ == releaseRank; }

int stringVersionPart::CompareTo(const versionPart* other) const {
  if (other == nullptr) return sign(int{rank_} - int{releaseRank});
  switch (other->kind()) {
    case partKind::string: {
      const auto& theirs = *static_cast<const stringVersionPart*>(other);
      if (rank_ != theirs.rank_) return rank_ < theirs.rank_ ? -1 : 1;
      return rank_ == unknownRank ? sign(value_.compare(theirs.value_)) : 0;
    }
    case partKind::numeric:
    case partKind::list:
      return -1;
    case partKind::wildcard:
      return 0;
  }
  invalidPartType();
}

int wildcarVersionPart::CompareTo(const versionPart* other) const {
  if (other == nullptr) return 0;
  switch (other->kind()) {
    case partKind::numeric:
    case partKind::string:
    case partKind::wildcard:
    case partKind::list:
      return 0;
  }
  invalidPartType();
}

int listVersionPart::CompareTo(const versionPart* other) const {
  if (other == nullptr) {
    for (const auto& element : elements_) {
      if (const int result = element->CompareTo(nullptr); result != 0) return result;
    }
    return 0;
  }
  switch (other->kind()) {
    case partKind::string:
      return 1;
    case partKind::numeric:
      return -1;
    case partKind::wildcard:
      return 0;
    case partKind::list:
      return compareToList(*static_cast<const listVersionPart*>(other));
  }
  invalidPartType();
}

int listVersionPart::compareToList(const listVersionPart& other) const {
  const auto& left = elements_;
  const auto& right = other.elements_;
  for (std::size_t i = 0; i < left.size() || i < right.size(); ++i) {
    const int result = i < left.size()
                           ? left[i]->CompareTo(i < right.size() ? right[i].get() : nullptr)
                           : -right[i]->CompareTo(nullptr);
    if (result != 0) return result;
  }
  return 0;
}

void listVersionPart::appendTo(std::string& out) const {
  // A nested list prints as its own text: separators depend only on what it has printed itself.
  const std::size_t start = out.size();
  for (const auto& element : elements_) {
    if (out.size() > start) out += element->kind() == partKind::list ? '-' : '.';
    element->appendTo(out);
  }
}

versionPart& listVersionPart::add(std::unique_ptr<versionPart> element) {
  elements_.push_back(std::move(element));
  return *elements_.back();
}

void listVersionPart::normalize() {
  for (std::size_t i = elements_.size(); i-- > 0;) {
    if (elements_[i]->IsNull()) {
      elements_.erase(elements_.begin() + static_cast<std::ptrdiff_t>(i));
    } else if (elements_[i]->kind() != partKind::list) {
      break;
    }
  }
}

Version::Version(std::string original, std::unique_ptr<listVersionPart> parts)
    : original_(std::move(original)),
      parts_(parts ? std::move(parts) : std::make_unique<listVersionPart>()) {}

Expected<Version> Version::Parse(std::string_view text) {
  if (text.find_first_not_of(".-") == std::string_view::npos) return Unexpected(ErrEmptyVersion);
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }

  auto root = std::make_unique<listVersionPart>();
  // Every list made, outermost first; each one is a child of the one before it.
  std::vector<listVersionPart*> lists{root.get()};
  listVersionPart* list = root.get();
  auto openList = [&]() -> bool {
    if (lists.size() > maxNesting) return false;
    list = static_cast<listVersionPart*>(&list->add(std::make_unique<listVersionPart>()));
    lists.push_back(list);
    return true;
  };

  const std::string_view version = lower;
  bool digits = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i < version.size(); ++i) {
    const char c = version[i];
    if (c == '.' || c == '-') {
      if (i == start) {
        list->add(std::make_unique<numericVersionPart>("0"));
      } else {
        list->add(makeItem(version.substr(start, i - start), digits));
      }
      start = i + 1;
      if (c == '-' && !openList()) return Unexpected(ErrVersionTooDeep);
    } else if (isDigit(c)) {
      if (!digits && i > start) {
        // A qualifier directly followed by a number starts its own list, as after a "-".
        if (!list->elements().empty() && !openList()) return Unexpected(ErrVersionTooDeep);
        list->add(makeQualifier(version.substr(start, i - start), true));
        start = i;
        if (!openList()) return Unexpected(ErrVersionTooDeep);
      }
      digits = true;
    } else {
      if (digits && i > start) {
        list->add(std::make_unique<numericVersionPart>(version.substr(start, i - start)));
        start = i;
        if (!openList()) return Unexpected(ErrVersionTooDeep);
      }
      digits = false;
    }
  }
  if (start < version.size()) {
    // A qualifier that ends the version after a "." reads as if a "-" stood before it. A
    // wildcard stays in place, so that 1.x stands for any 1.n.
    auto last = makeItem(version.substr(start), digits);
    if (last->kind() == partKind::string && !list->elements().empty() && !openList()) {
      return Unexpected(ErrVersionTooDeep);
    }
    list->add(std::move(last));
  }
  for (auto it = lists.rbegin(); it != lists.rend(); ++it) (*it)->normalize();
  return Version(std::string(text), std::move(root));
}

int Version::CompareTo(const Version& other) const {
  if (parts_ == other.parts_) return 0;
  return parts_->CompareTo(other.parts_.get());
}

std::string Version::String() const { return parts_->String(); }

bool Version::Release() const {
  for (const auto& element : parts_->elements()) {
    if (element->kind() != partKind::numeric) return false;
  }
  return true;
}

}  // namespace zodider::maven
