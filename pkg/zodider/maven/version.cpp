/*
 * Parses version texts into a flat pre-order array of parts, then compares, prints and classifies
 * versions on that array. Parse runs readFlat, which hands tokens to flatReader and lets its
 * finish step trim and lay them out; findLead then records the leading plain numbers, so most of
 * compareViews can work without the array. A tree of part objects holds the same data: flatten
 * turns a tree into the array and unflatten builds a tree from it. The ordering and printing rules
 * exist once for the tree and once for the array, so a change to one must be made in the other.
 */
#include "pkg/zodider/maven/version.h"

#include <algorithm>
#include <stdexcept>

#include "pkg/text/text.h"
#include "pkg/zodider/maven/version_internal.h"

namespace zodider::maven {

namespace {

const Error emptyVersion{"empty version"};
const Error versionTooDeep{"version nests too deeply"};

// Reduces a result to -1, 0 or 1. string compare may return any magnitude, and callers negate
// results, so only these three values are passed on.
int sign(int value) { return (value > 0) - (value < 0); }

// Known qualifiers in ascending order; the empty qualifier is a release.
constexpr std::array<std::string_view, 7> knownQualifiers{"alpha",    "beta", "milestone", "rc",
                                                          "snapshot", "",     "sp"};
constexpr std::uint8_t releaseRank = releaseQualifierRank;
constexpr std::uint8_t unknownRank = knownQualifiers.size();
// A rank is a position in the table: alpha is 0, release 5, sp 6, and an unknown qualifier gets 7,
// one past the end. A qualifier added to the table shifts these, and the build stops until the
// constants agree again.
static_assert(unknownRank == unknownQualifierRank && knownQualifiers[releaseRank].empty());

// Reached only if a kind lies outside the enumerators, since each switch before it returns in all
// its cases.
[[noreturn]] void invalidPartType() { throw std::logic_error("invalid part type"); }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

struct canonicalQualifier {
  std::string_view text;
  std::uint8_t rank;
};

// The qualifier a token stands for, with its place among the known ones.
canonicalQualifier canonical(std::string_view qualifier, bool followedByDigit) {
  // A single letter is an abbreviation only right before a digit: the "a" in "a1" becomes alpha
  // with rank 0, while a lone "a" skips this step.
  if (followedByDigit && qualifier.size() == 1) {
    if (qualifier == "a") qualifier = "alpha";
    if (qualifier == "b") qualifier = "beta";
    if (qualifier == "m") qualifier = "milestone";
  }
  // Replaced before the rank lookup, so an alias gets the rank of the name it stands for. The
  // first match ends the search; aliases are not chained.
  for (const auto& [alias, name] : qualifierAliases) {
    if (qualifier == alias) {
      qualifier = name;
      break;
    }
  }
  for (std::uint8_t i = 0; i < knownQualifiers.size(); ++i) {
    if (qualifier == knownQualifiers[i]) return {qualifier, i};
  }
  // The text may still view the caller's token, so it has to be copied before that buffer changes.
  return {qualifier, unknownRank};
}

bool isWildcard(std::string_view token) { return token == "x" || token == "*"; }

}  // namespace

// Bound to constants that live as long as the program, so the addresses readFlat returns stay
// valid.
const Error& ErrEmptyVersion = emptyVersion;
const Error& ErrVersionTooDeep = versionTooDeep;

std::string versionPart::String() const {
  std::string out;
  appendTo(out);
  return out;
}

numericVersionPart::numericVersionPart(std::string_view digits) : versionPart(partKind::numeric) {
  // "007" becomes "7", while "000" and an empty text become "0". CompareTo relies on this form
  // when it takes the longer text for the larger number.
  const auto first = digits.find_first_not_of('0');
  digits_ = first == std::string_view::npos ? "0" : std::string(digits.substr(first));
}

int numericVersionPart::CompareTo(const versionPart* other) const {
  // A missing part counts as 0, which makes 1 and 1.0 equal.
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
  const auto [text, rank] = canonical(qualifier, followedByDigit);
  value_ = text;
  rank_ = rank;
}

bool stringVersionPart::IsNull() const { return rank_ == releaseRank; }

int stringVersionPart::CompareTo(const versionPart* other) const {
  // A missing part counts as a release, rank 5. So alpha (0 - 5) sorts before it, and sp (6 - 5)
  // and unknown qualifiers (7 - 5) after it: 1-alpha < 1 < 1-sp.
  if (other == nullptr) return sign(int{rank_} - int{releaseRank});
  switch (other->kind()) {
    case partKind::string: {
      const auto& theirs = *static_cast<const stringVersionPart*>(other);
      if (rank_ != theirs.rank_) return rank_ < theirs.rank_ ? -1 : 1;
      // Equal known ranks mean equal texts, so only unknown qualifiers need their texts compared.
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

// Equal to everything, an absent part included. This equality is not transitive: 1 and 2 both
// equal a wildcard but not each other.
int wildcardVersionPart::CompareTo(const versionPart* other) const {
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
    // The first element that differs from an absent part decides, so a list of nulls, or an empty
    // one, equals nothing at all.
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
  // The shorter list is padded with absent parts. When the left side has run out, the right part
  // is compared with nothing and the result negated: for 1 against 1.1 the extra 1 gives 1, so the
  // answer is -1.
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

// Takes ownership and returns the stored part. The reference survives later additions, because the
// vector moves only the pointers.
versionPart& listVersionPart::add(std::unique_ptr<versionPart> element) {
  elements_.push_back(std::move(element));
  return *elements_.back();
}

namespace {

// Up to 19 digits always fit in 64 bits.
constexpr std::size_t smallDigits = 19;

void flatten(const versionPart& part, std::vector<FlatPart>& flat, std::string& text) {
  // An index and not a reference: the recursion below appends to the vector, which may move its
  // contents.
  const std::size_t index = flat.size();
  flat.push_back({part.kind(), 0, false, 1, 0, 0, 0});
  auto keepText = [&](const std::string& value) {
    flat[index].offset = static_cast<std::uint32_t>(text.size());
    flat[index].length = static_cast<std::uint32_t>(value.size());
    text += value;
  };
  switch (part.kind()) {
    case partKind::numeric: {
      const auto& digits = static_cast<const numericVersionPart&>(part).digits();
      if (digits.size() > smallDigits) {
        flat[index].big = true;
        keepText(digits);
      } else {
        for (const char digit : digits)
          flat[index].number = flat[index].number * 10 + (digit - '0');
      }
      return;
    }
    case partKind::string: {
      const auto& qualifier = static_cast<const stringVersionPart&>(part);
      flat[index].rank = qualifier.rank();
      keepText(qualifier.value());
      return;
    }
    case partKind::wildcard:
      return;
    case partKind::list:
      for (const auto& element : static_cast<const listVersionPart&>(part).elements()) {
        flatten(*element, flat, text);
      }
      // Known only once the children are written. It counts the list itself and everything under
      // it, so adding it to an index leads to the next sibling. For {1, {alpha, {1}}} the three
      // lists get the sizes 6, 4 and 2. Leaves have size 1, so such steps always advance.
      flat[index].size = static_cast<std::uint32_t>(flat.size() - index);
      return;
  }
  invalidPartType();
}

// The part rules of this file, on the flat layout; `a` and `b` index parts of left and right.
struct flatOrder {
  // Each span must be paired with the text of the same version, since offsets in its parts index
  // that text.
  std::span<const FlatPart> left;
  std::string_view leftText;
  std::span<const FlatPart> right;
  std::string_view rightText;

  static int againstAbsent(std::span<const FlatPart> flat, std::size_t at) {
    const FlatPart& part = flat[at];
    switch (part.kind) {
      case partKind::numeric:
        // A big number keeps its digits in the text and leaves number at 0, so the flag is needed
        // here. It cannot be zero itself: it has at least 20 digits and no leading zeros.
        return part.big || part.number != 0 ? 1 : 0;
      case partKind::string:
        return sign(int{part.rank} - int{releaseRank});
      case partKind::wildcard:
        return 0;
      case partKind::list:
        for (std::size_t i = at + 1, end = at + part.size; i < end; i += flat[i].size) {
          if (const int result = againstAbsent(flat, i); result != 0) return result;
        }
        return 0;
    }
    invalidPartType();
  }

  int numbers(const FlatPart& a, const FlatPart& b) const {
    if (!a.big && !b.big) return a.number < b.number ? -1 : a.number > b.number ? 1 : 0;
    // A big number has at least 20 digits and the other at most 19, so the flag alone decides. Two
    // big ones go by length, then by text.
    if (a.big != b.big) return a.big ? 1 : -1;
    if (a.length != b.length) return a.length < b.length ? -1 : 1;
    return sign(leftText.substr(a.offset, a.length).compare(rightText.substr(b.offset, b.length)));
  }

  int qualifiers(const FlatPart& a, const FlatPart& b) const {
    if (a.rank != b.rank) return a.rank < b.rank ? -1 : 1;
    if (a.rank != unknownRank) return 0;
    return sign(leftText.substr(a.offset, a.length).compare(rightText.substr(b.offset, b.length)));
  }

  int parts(std::size_t a, std::size_t b) const {
    const FlatPart& l = left[a];
    const FlatPart& r = right[b];
    // Settled for both sides first, so the cases below need not look for a wildcard on the right.
    // What remains ranks a number above a list and a list above a qualifier.
    if (l.kind == partKind::wildcard || r.kind == partKind::wildcard) return 0;
    switch (l.kind) {
      case partKind::numeric:
        return r.kind == partKind::numeric ? numbers(l, r) : 1;
      case partKind::string:
        return r.kind == partKind::string ? qualifiers(l, r) : -1;
      case partKind::list:
        if (r.kind == partKind::list) return lists(a, b);
        return r.kind == partKind::string ? 1 : -1;
      case partKind::wildcard:
        return 0;
    }
    invalidPartType();
  }

  int lists(std::size_t a, std::size_t b) const {
    std::size_t i = a + 1, j = b + 1;
    const std::size_t leftEnd = a + left[a].size, rightEnd = b + right[b].size;
    while (i < leftEnd || j < rightEnd) {
      int result;
      if (i < leftEnd) {
        result = j < rightEnd ? parts(i, j) : againstAbsent(left, i);
      } else {
        result = -againstAbsent(right, j);
      }
      if (result != 0) return result;
      // Each side moves by the size of its own part, as parts at the same position may span
      // different numbers of entries. A side that has run out stays at its end and counts as
      // absent.
      if (i < leftEnd) i += left[i].size;
      if (j < rightEnd) j += right[j].size;
    }
    return 0;
  }
};

}  // namespace

// Collects the top-level numbers from the start, stopping at the first part that is no number or
// exceeds 32 bits, or when the array is full. Only if nothing is left over is the result complete:
// 1.2-alpha gives 1 and 2, incomplete. A version of just the root list gives no numbers and is
// complete.
LeadNumbers findLead(std::span<const FlatPart> flat) {
  LeadNumbers lead;
  std::size_t i = 1;
  for (; i < flat.size() && lead.count < lead.values.size(); i += flat[i].size) {
    const FlatPart& part = flat[i];
    if (part.kind != partKind::numeric || part.big || part.number > UINT32_MAX) break;
    lead.values[lead.count++] = static_cast<std::uint32_t>(part.number);
  }
  lead.complete = i >= flat.size();
  return lead;
}

Version detail::VersionAccess::Make(std::string original, std::unique_ptr<listVersionPart> parts) {
  auto data = std::make_shared<VersionData>();
  data->original = std::move(original);
  // Ensures that entry 0 is a list, which comparing, printing and versionParts all assume.
  // Trailing nulls in a given tree are kept, unlike in parsed texts, so the comparison has to
  // treat them as absent.
  if (!parts) parts = std::make_unique<listVersionPart>();
  flatten(*parts, data->flat, data->text);
  data->lead = findLead(data->flat);
  return Version(std::move(data));
}

namespace {

// The inverse of flatten for the part at `at`, recursing into lists. The part constructors run
// again, but digits without leading zeros and canonical qualifiers come out unchanged.
std::unique_ptr<versionPart> unflatten(std::span<const FlatPart> flat, const std::string& text,
                                       std::size_t at) {
  const FlatPart& part = flat[at];
  switch (part.kind) {
    case partKind::numeric:
      return std::make_unique<numericVersionPart>(part.big ? text.substr(part.offset, part.length)
                                                           : std::to_string(part.number));
    case partKind::string:
      // The kept text is already canonical, and canonical texts are no aliases.
      return std::make_unique<stringVersionPart>(
          std::string_view(text).substr(part.offset, part.length));
    case partKind::wildcard:
      return std::make_unique<wildcardVersionPart>();
    case partKind::list: {
      auto list = std::make_unique<listVersionPart>();
      for (std::size_t i = at + 1, end = at + part.size; i < end; i += flat[i].size) {
        list->add(unflatten(flat, text, i));
      }
      return list;
    }
  }
  invalidPartType();
}

}  // namespace

std::unique_ptr<listVersionPart> versionParts(const Version& version) {
  const auto& data = detail::VersionAccess::Data(version);
  // The cast holds because the root entry is a list. Each call builds a new tree, which the caller
  // owns.
  return std::unique_ptr<listVersionPart>(
      static_cast<listVersionPart*>(unflatten(data.flat, data.text, 0).release()));
}

namespace {

// Reads a version text straight into the flat layout. Each "-" and each change between digits
// and letters opens a list that holds the rest of the text, so the lists form a chain and the
// parts arrive in pre-order: a list's own parts, then the list nested in it.
class flatReader {
 public:
  // The working lists are kept per thread, so reading a version allocates only its result;
  // texts go straight to `text`.
  explicit flatReader(std::string& text)
      : parts_(partsBuffer()), listStarts_(listStartsBuffer()), text_(text) {
    // Empties what an earlier read left, even one that failed halfway. As the buffers are shared
    // within a thread, a second reader there would wipe the first one's parts, so only one may be
    // in use at a time.
    parts_.clear();
    listStarts_.assign(1, 0);
    text_.clear();
  }

  bool openList() {
    // The root counts too, so at most maxNesting lists can lie inside it. This also bounds the
    // recursion when parsed versions are compared or printed. Nothing is added on failure, and the
    // read has to stop.
    if (listStarts_.size() > maxNesting) return false;
    listStarts_.push_back(parts_.size());
    return true;
  }
  // Looks at the innermost list only, the one that receives new parts.
  bool listEmpty() const { return parts_.size() == listStarts_.back(); }

  void number(std::string_view digits) {
    const auto first = digits.find_first_not_of('0');
    // Zeros and empty tokens end up as an empty view, which leaves the number at 0.
    digits = first == std::string_view::npos ? std::string_view() : digits.substr(first);
    FlatPart part{partKind::numeric, 0, false, 1, 0, 0, 0};
    if (digits.size() > smallDigits) {
      part.big = true;
      keepText(part, digits);
    } else {
      for (const char digit : digits) part.number = part.number * 10 + (digit - '0');
    }
    parts_.push_back(part);
  }

  void qualifier(std::string_view token, bool followedByDigit) {
    FlatPart part{partKind::wildcard, 0, false, 1, 0, 0, 0};
    if (!isWildcard(token)) {
      const auto [text, rank] = canonical(token, followedByDigit);
      part.kind = partKind::string;
      part.rank = rank;
      // Copied, because the token views a buffer that the next read overwrites.
      keepText(part, text);
    }
    parts_.push_back(part);
  }

  // Drops null parts from the end of each list, innermost first, looking past a nested list
  // that is not empty; an emptied list goes too. Then lays the chain out.
  void finish(std::vector<FlatPart>& flat) {
    const std::size_t lists = listStarts_.size();
    thread_local std::vector<std::size_t> ends;
    ends.assign(lists, 0);
    std::size_t deepest = 0;  // the innermost list that keeps parts of its own
    // A list's own parts end where the next list's begin. Trimming works on that range alone, so
    // 1.0-alpha loses its 0 although a list follows it.
    for (std::size_t i = lists; i-- > 0;) {
      std::size_t end = i + 1 < lists ? listStarts_[i + 1] : parts_.size();
      while (end > listStarts_[i] && isNull(parts_[end - 1])) --end;
      ends[i] = end;
      // Lists outside the deepest one stay even when emptied, since they hold it: 1-0-alpha keeps
      // three lists, the middle one with nothing but the inner list. If everything is null, only
      // the root remains.
      if (deepest == 0 && end > listStarts_[i]) deepest = i;
    }
    std::size_t total = deepest + 1;
    for (std::size_t i = 0; i <= deepest; ++i) total += ends[i] - listStarts_[i];
    flat.clear();
    flat.reserve(total);
    for (std::size_t i = 0; i <= deepest; ++i) {
      // The nested list is always the last element of its parent, so each list reaches to the end
      // of the array and its size is the total minus its own index. For 1-0-alpha the total is 5
      // and the lists at 0, 2 and 3 get the sizes 5, 3 and 2.
      flat.push_back(
          {partKind::list, 0, false, static_cast<std::uint32_t>(total - flat.size()), 0, 0, 0});
      flat.insert(flat.end(), parts_.begin() + static_cast<std::ptrdiff_t>(listStarts_[i]),
                  parts_.begin() + static_cast<std::ptrdiff_t>(ends[i]));
    }
  }

 private:
  // A wildcard is not null, though it compares equal to an absent part. It therefore survives
  // trimming and shields what precedes it: 1.0.x keeps its 0.
  static bool isNull(const FlatPart& part) {
    return (part.kind == partKind::numeric && !part.big && part.number == 0) ||
           (part.kind == partKind::string && part.rank == releaseRank);
  }

  void keepText(FlatPart& part, std::string_view value) {
    part.offset = static_cast<std::uint32_t>(text_.size());
    part.length = static_cast<std::uint32_t>(value.size());
    text_ += value;
  }

  static std::vector<FlatPart>& partsBuffer() {
    thread_local std::vector<FlatPart> buffer;
    return buffer;
  }
  static std::vector<std::size_t>& listStartsBuffer() {
    thread_local std::vector<std::size_t> buffer;
    return buffer;
  }

  std::vector<FlatPart>& parts_;
  std::vector<std::size_t>& listStarts_;  // where each list's own parts begin in parts_
  std::string& text_;
};

}  // namespace

// Returns null on success. On failure `flat` is left as it was, but partText may already hold text
// of the parts read so far.
const Error* readFlat(std::string_view text, std::vector<FlatPart>& flat, std::string& partText) {
  if (text.find_first_not_of(".-") == std::string_view::npos) return &ErrEmptyVersion;
  // Lower-cased in a reused buffer, in place: every text of a batch passes here.
  thread_local std::string lower;
  lower.assign(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char c) { return text::AsciiLower(c); });

  flatReader reader(partText);
  const std::string_view version = lower;
  // `start` is where the current token begins and `digits` tells its kind. 1-beta2 and 1.beta2
  // both become {1, {beta, {2}}}.
  bool digits = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i < version.size(); ++i) {
    const char c = version[i];
    if (c == '.' || c == '-') {
      // An empty token stands for 0.
      if (digits || i == start) {
        reader.number(version.substr(start, i - start));
      } else {
        reader.qualifier(version.substr(start, i - start), false);
      }
      // `digits` still describes the finished token here. That does no harm: the tests on it also
      // require i > start, and by then the new token's first character has set it.
      start = i + 1;
      if (c == '-' && !reader.openList()) return &ErrVersionTooDeep;
    } else if (isDigit(c)) {
      // After a "-" the current list is still empty and is used as it is; after "1." it is not, so
      // a new one opens. The number then gets a list of its own inside.
      if (!digits && i > start) {
        // A qualifier directly followed by a number starts its own list, as after a "-".
        if (!reader.listEmpty() && !reader.openList()) return &ErrVersionTooDeep;
        reader.qualifier(version.substr(start, i - start), true);
        start = i;
        if (!reader.openList()) return &ErrVersionTooDeep;
      }
      digits = true;
    } else {
      // A letter after digits acts like a "-": 1alpha reads the same as 1-alpha.
      if (digits && i > start) {
        reader.number(version.substr(start, i - start));
        start = i;
        if (!reader.openList()) return &ErrVersionTooDeep;
      }
      digits = false;
    }
  }
  // A text that ends in a separator has no last token. Nothing needs to be added, as a final 0
  // would be trimmed anyway.
  if (start < version.size()) {
    const std::string_view last = version.substr(start);
    if (digits) {
      reader.number(last);
    } else {
      // A qualifier that ends the version after a "." reads as if a "-" stood before it. A
      // wildcard stays in place, so that 1.x stands for any 1.n.
      if (!isWildcard(last) && !reader.listEmpty() && !reader.openList()) {
        return &ErrVersionTooDeep;
      }
      reader.qualifier(last, false);
    }
  }
  reader.finish(flat);
  return nullptr;
}

Expected<Version> Version::Parse(std::string_view text) {
  auto data = std::make_shared<detail::VersionData>();
  if (const Error* error = readFlat(text, data->flat, data->text)) return Unexpected(*error);
  // Keeps the text with its letter case; the parts are made from the lower-cased copy.
  data->original = std::string(text);
  data->lead = findLead(data->flat);
  return Version(std::move(data));
}

const std::string& Version::Original() const noexcept { return data_->original; }

int compareViews(const VersionView& left, const VersionView& right) {
  const LeadNumbers& a = left.lead;
  const LeadNumbers& b = right.lead;
  const std::size_t common = std::min(a.count, b.count);
  // The leading numbers are the first parts of each root list, so a difference here is the answer
  // the full comparison would give: 1.2-alpha against 1.10 ends at 2 < 10.
  for (std::size_t i = 0; i < common; ++i) {
    if (a.values[i] != b.values[i]) return a.values[i] < b.values[i] ? -1 : 1;
  }
  if (a.complete && b.complete) {
    // Only numbers: the longer version's extra numbers decide, each against an absent part.
    const auto& longer = a.count > b.count ? a.values : b.values;
    // For 1 against 1.0.1 the extra 0 is skipped and the extra 1 makes the left side smaller.
    const std::size_t count = std::max(a.count, b.count);
    for (std::size_t i = common; i < count; ++i) {
      if (longer[i] != 0) return a.count > b.count ? 1 : -1;
    }
    return 0;
  }
  // Starts again at the roots; the equal numbers are simply passed over. For 1 against 1-alpha the
  // nested list meets an absent part, and the result is 1.
  return flatOrder{left.flat, left.text, right.flat, right.text}.lists(0, 0);
}

int Version::CompareTo(const Version& other) const {
  return compareViews({data_->lead, data_->flat, data_->text},
                      {other.data_->lead, other.data_->flat, other.data_->text});
}

namespace {

// The printed form of listVersionPart, on the flat layout.
void appendFlat(std::span<const FlatPart> flat, const std::string& text, std::size_t at,
                std::string& out) {
  // Separators depend on what this list has printed, not on the whole output. A list holding only
  // another list thus adds no second dash, and 1-0-alpha prints as 1-alpha.
  const std::size_t start = out.size();
  for (std::size_t i = at + 1, end = at + flat[at].size; i < end; i += flat[i].size) {
    const FlatPart& part = flat[i];
    if (out.size() > start) out += part.kind == partKind::list ? '-' : '.';
    switch (part.kind) {
      case partKind::numeric:
        if (part.big) {
          out.append(text, part.offset, part.length);
        } else {
          out += std::to_string(part.number);
        }
        break;
      case partKind::string:
        out.append(text, part.offset, part.length);
        break;
      case partKind::wildcard:
        // A wildcard written as x prints this way too, so 1.x becomes 1.*.
        out += '*';
        break;
      case partKind::list:
        appendFlat(flat, text, i, out);
        break;
    }
  }
}

}  // namespace

std::string Version::String() const {
  std::string out;
  appendFlat(data_->flat, data_->text, 0, out);
  return out;
}

bool Version::Release() const {
  const std::span<const FlatPart> parts = data_->flat;
  // Only the root's own parts need checking, since a nested list already rules a release out: 1-1
  // is none, while 1-0 is one because its emptied list was dropped. A version with no parts left,
  // such as 0, counts as a release.
  for (std::size_t i = 1; i < parts.size(); i += parts[i].size) {
    if (parts[i].kind != partKind::numeric) return false;
  }
  return true;
}

}  // namespace zodider::maven
