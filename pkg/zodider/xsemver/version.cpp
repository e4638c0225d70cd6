/*
 * Reads version texts into string fields, orders versions and makes edited copies of them.
 * ParseVersion tries a hand-written scan first and falls back on an RE2 pattern, then copies the
 * parts into a Version. Segments stay text throughout, so their length is not bound by an integer
 * type; comparison goes through compareOrderFields, segments first and pre-release last. Edits
 * validate their input, change a copy and rebuild its original text from the fields. The shared
 * state is the fixed errors and the two patterns, each built on first use.
 */
#include "pkg/zodider/xsemver/version.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

#include "pkg/text/text.h"
#include "pkg/zodider/xsemver/version_internal.h"

namespace zodider::xsemver {
namespace {

constexpr std::string_view kDigits = "0123456789";
constexpr std::string_view kIdentifierCharacters =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-0123456789";

// The body carries no anchors; VersionPattern adds them. The numeric alternatives refuse leading
// zeros, so "01" is no identifier, while "0a" matches through the alternative that needs a letter
// or "-".
constexpr std::string_view kStrictBody =
    R"(v?(?P<major>0|[1-9]\d*)(\.(?P<minor>0|[1-9]\d*))?(\.(?P<patch>0|[1-9]\d*))?)"
    R"((\.(?P<revision>0|[1-9]\d*))?)"
    R"((?:-(?P<prerelease>(?:0|[1-9]\d*|\d*[a-zA-Z-][0-9a-zA-Z-]*))"
    R"((?:\.(?:0|[1-9]\d*|\d*[a-zA-Z-][0-9a-zA-Z-]*))*))?)"
    R"((?:\+(?P<build>[0-9a-zA-Z-]+(?:\.[0-9a-zA-Z-]+)*))?)";

// Inside the brackets "|" is an ordinary character, not an alternation, so "|3" and "x3" are
// segments here. segmentEnd has to take the same leading characters, or the scan and the pattern
// would disagree.
constexpr std::string_view kLooseBody =
    R"(v?(?P<major>0|[1-9|x|X|\*]\d*)(\.(?P<minor>0|[1-9|x|X|\*]\d*))?)"
    R"((\.(?P<patch>0|[1-9|x|X|\*]\d*))?(\.(?P<revision>0|[1-9|x|X|\*]\d*))?)"
    R"((?:-(?P<prerelease>(?:0|[1-9]\d*|\d*[a-zA-Z-][0-9a-zA-Z-]*))"
    R"((?:\.(?:0|[1-9]\d*|\d*[a-zA-Z-][0-9a-zA-Z-]*))*))?)"
    R"((?:\+(?P<build>[0-9a-zA-Z-]+(?:\.[0-9a-zA-Z-]+)*))?)";

// Enough submatches for either version pattern (the constructor checks).
constexpr int kMaxGroups = 12;

// The parts are views into `text`. Empty parts are kept: "rc..1" gives "rc", "" and "1", and the
// empty text gives one empty part.
std::vector<std::string_view> splitDots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t dot; (dot = text.find('.', start)) != std::string_view::npos; start = dot + 1) {
    parts.push_back(text.substr(start, dot - start));
  }
  parts.push_back(text.substr(start));
  return parts;
}

// Gives nothing for empty text, for a character that is not a digit and for a value beyond 64
// bits, such as 18446744073709551616. Leading zeros are accepted.
std::optional<std::uint64_t> readUint64(std::string_view text) {
  if (text.empty() || text.find_first_not_of(kDigits) != std::string_view::npos) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

int sign(int value) { return (value > 0) - (value < 0); }

// Only the leading "v" is taken over from the source; the rest is rebuilt, so "v1.2" given the
// pre-release "rc.1" becomes "v1.2.0-rc.1". The fields of `edited` must be set before this call.
std::string withOriginalPrefix(const Version& source, const Version& edited) {
  const bool prefixed = !source.Original().empty() && source.Original().front() == 'v';
  return text::Concat({prefixed ? "v" : "", edited.String()});
}

}  // namespace

// The local static gives one object for the life of the program, which is why the validators can
// return pointers to these errors.
const Error& SegmentStartsWithZeroError() {
  static const Error error("Version segment starts with 0");
  return error;
}

const Error& InvalidPrereleaseError() {
  static const Error error("Invalid Prerelease string");
  return error;
}

const Error& InvalidMetadataError() {
  static const Error error("Invalid Metadata string");
  return error;
}

const Error& InvalidVersionError() {
  static const Error error("expected [v]MAJOR[.MINOR[.PATCH[.REVISION]]][-PRERELEASE][+METADATA]");
  return error;
}

const Error& InvalidPatchNumberError() {
  static const Error error("patch segment is not an unsigned 64-bit decimal number");
  return error;
}

const Error& PatchOverflowError() {
  static const Error error("patch segment is the largest unsigned 64-bit number");
  return error;
}

bool isWildcard(std::string_view segment) {
  return segment == "x" || segment == "X" || segment == "*";
}

// Empty text passes, and the validators below therefore accept empty parts. Whole code points are
// compared, so a multi-byte character cannot match by one of its bytes.
bool containsOnly(std::string_view text, std::string_view characters) {
  for (std::size_t position = 0; position < text.size();) {
    const auto [wanted, length] = text::DecodeRune(text.substr(position));
    position += length;
    bool found = false;
    for (std::size_t at = 0; at < characters.size() && !found;) {
      const auto [allowed, allowedLength] = text::DecodeRune(characters.substr(at));
      found = allowed == wanted;
      at += allowedLength;
    }
    if (!found) return false;
  }
  return true;
}

// Decimal segments without leading zeros order by length first and by text at equal length, so 10
// follows 9 and numbers of any size compare without conversion. Only `a` is tested for a wildcard:
// "x" against "5" gives 0, "5" against "x" gives -1.
int compareSegment(std::string_view a, std::string_view b) {
  if (isWildcard(a)) return 0;
  // An empty segment counts as "0", which makes 1.0.0 equal to 1.0.0.0. With both empty, the two
  // replacements happen one after the other and end in 0.
  if (a.empty()) return compareSegment("0", b);
  if (b.empty()) return compareSegment(a, "0");
  if (a.size() != b.size()) {
    // The sizes are made signed before subtracting, since 1 - 3 in an unsigned type would wrap to
    // a huge value. Clamping keeps the sign when the result narrows to int.
    const auto difference = static_cast<long long>(a.size()) - static_cast<long long>(b.size());
    constexpr long long kMax = std::numeric_limits<int>::max();
    return static_cast<int>(std::clamp(difference, -kMax, kMax));
  }
  return sign(a.compare(b));
}

// Empty parts come first, then numbers by value, then everything else by bytes: "2" precedes "10",
// and "10" precedes "alpha". A digit string beyond 64 bits has no number value here, so it ranks
// as text, after every number that fits.
int comparePrePart(std::string_view a, std::string_view b, bool caseInsensitive) {
  if (caseInsensitive) {
    return comparePrePart(text::AsciiLower(a), text::AsciiLower(b), false);
  }
  if (a == b) return 0;
  if (a.empty()) return -1;
  if (b.empty()) return 1;
  const auto numberA = readUint64(a);
  const auto numberB = readUint64(b);
  if (numberA && !numberB) return -1;
  if (!numberA && numberB) return 1;
  if (numberA && numberB) return *numberA > *numberB ? 1 : -1;
  return a > b ? 1 : -1;
}

namespace {

// Hands out the parts of a dot-separated text in order without collecting them: a text has one
// part more than it has dots (so the empty text has one), and an exhausted list gives empty parts.
class DotParts {
 public:
  explicit DotParts(std::string_view text) : rest_(text) {}
  bool More() const { return more_; }
  std::string_view Next() {
    if (!more_) return {};
    const std::size_t dot = rest_.find('.');
    const std::string_view part = rest_.substr(0, dot);
    if (dot == std::string_view::npos) {
      more_ = false;
    } else {
      // What is left may now be empty while more_ stays true, so "a." still yields a final empty
      // part.
      rest_.remove_prefix(dot + 1);
    }
    return part;
  }

 private:
  std::string_view rest_;
  bool more_ = true;
};

}  // namespace

// Runs until both lists are used up, the shorter one supplying empty parts. "rc" against "rc.1"
// ties on the first part, then "" against "1" gives -1; "rc" against "rc." gives 0.
int comparePrerelease(std::string_view a, std::string_view b, bool caseInsensitive) {
  DotParts partsA(a), partsB(b);
  while (partsA.More() || partsB.More()) {
    const std::string_view partA = partsA.Next();
    const std::string_view partB = partsB.Next();
    if (const int result = comparePrePart(partA, partB, caseInsensitive); result != 0) {
      return result;
    }
  }
  return 0;
}

// The first failing part decides the error. A lone "0" passes and "01" does not; "0a" is not all
// digits, so the zero rule does not reach it.
const Error* validatePrerelease(std::string_view prerelease) {
  for (std::string_view part : splitDots(prerelease)) {
    if (containsOnly(part, kDigits)) {
      if (part.size() > 1 && part.front() == '0') return &SegmentStartsWithZeroError();
    } else if (!containsOnly(part, kIdentifierCharacters)) {
      return &InvalidPrereleaseError();
    }
  }
  return nullptr;
}

// Leading zeros are allowed here, unlike in a pre-release: "001" passes.
const Error* validateMetadata(std::string_view metadata) {
  for (std::string_view part : splitDots(metadata)) {
    if (!containsOnly(part, kIdentifierCharacters)) return &InvalidMetadataError();
  }
  return nullptr;
}

int compareOrderFields(const OrderFields& left, const OrderFields& right, bool caseInsensitive) {
  // The first segment that differs settles the order; the pre-release counts only when all four
  // tie.
  for (std::size_t i = 0; i < left.segments.size(); ++i) {
    if (const int result = compareSegment(left.segments[i], right.segments[i]); result != 0) {
      return result;
    }
  }
  // A release follows every pre-release of its segments.
  if (left.prerelease.empty() || right.prerelease.empty()) {
    // The flags subtract as integers: 1.0.0 against 1.0.0-rc.1 gives 1 - 0 = 1, and two releases
    // give 0.
    return left.prerelease.empty() - right.prerelease.empty();
  }
  return comparePrerelease(left.prerelease, right.prerelease, caseInsensitive);
}

// The case rule comes from this version alone, so swapping operands with different rules can
// change more than the sign. Metadata is not passed on and never affects the result.
int Version::CompareTo(const Version& other) const {
  return compareOrderFields(
      {{major_, minor_, patch_, revision_}, pre_},
      {{other.major_, other.minor_, other.patch_, other.revision_}, other.pre_},
      caseInsensitivePrereleases_);
}

std::string Version::String() const {
  std::string text = major_ + "." + minor_ + "." + patch_;
  if (!revision_.empty()) text += "." + revision_;
  if (!pre_.empty()) text += "-" + pre_;
  if (!metadata_.empty()) text += "+" + metadata_;
  return text;
}

// A pre-release already comes before its own release, so 1.2.3-rc.1 becomes 1.2.3, while 1.2.3+b
// becomes 1.2.4.
VersionResult Version::IncPatch() const {
  Version next = *this;
  next.pre_.clear();
  next.metadata_.clear();
  // This has to read the source's own field, as the one in `next` has just been cleared.
  if (pre_.empty()) {
    const auto patch = readUint64(patch_);
    // Reached for a patch such as "x" or "|3". The copy returned has lost its metadata but still
    // carries the source's original text.
    if (!patch) return {next, InvalidPatchNumberError()};
    // The successor must stay in 64 bits; wrapping to 0 would order before the version itself.
    if (*patch == std::numeric_limits<std::uint64_t>::max()) return {next, PatchOverflowError()};
    next.patch_ = std::to_string(*patch + 1);
  }
  next.original_ = withOriginalPrefix(*this, next);
  return {next, std::nullopt};
}

VersionResult Version::SetPrerelease(std::string_view prerelease) const {
  if (!prerelease.empty()) {
    if (const Error* error = validatePrerelease(prerelease)) return {*this, *error};
  }
  Version next = *this;
  next.pre_ = prerelease;
  next.original_ = withOriginalPrefix(*this, next);
  return {next, std::nullopt};
}

VersionResult Version::SetMetadata(std::string_view metadata) const {
  if (!metadata.empty()) {
    if (const Error* error = validateMetadata(metadata)) return {*this, *error};
  }
  Version next = *this;
  next.metadata_ = metadata;
  next.original_ = withOriginalPrefix(*this, next);
  return {next, std::nullopt};
}

// Throws std::logic_error when the pattern does not compile, has too many groups or lacks a named
// one. The group count leaves out the whole match, so it must stay below kMaxGroups for both to
// fit the array in matchVersionGroups.
VersionPattern::VersionPattern(std::string_view body)
    : regex(text::Concat({"^", body, "$"}), RE2::Quiet) {
  if (!regex.ok() || regex.NumberOfCapturingGroups() >= kMaxGroups) {
    throw std::logic_error("xsemver: a version pattern does not compile");
  }
  const auto& groups = regex.NamedCapturingGroups();
  const auto position = [&](const char* name) {
    const auto found = groups.find(name);
    if (found == groups.end()) throw std::logic_error("xsemver: a version pattern lacks a group");
    return found->second;
  };
  // Positions are looked up by name because the unnamed groups around the dots are numbered too:
  // minor is group 3, not 2.
  major = position("major");
  minor = position("minor");
  patch = position("patch");
  revision = position("revision");
  prerelease = position("prerelease");
  build = position("build");
}

// Initialisation of a local static is thread-safe and happens once; if the constructor throws, the
// next call tries again.
const VersionPattern& strictVersionPattern() {
  static const VersionPattern pattern(kStrictBody);
  return pattern;
}

const VersionPattern& looseVersionPattern() {
  static const VersionPattern pattern(kLooseBody);
  return pattern;
}

// The returned parts are views into `text`, which must outlive them.
std::optional<VersionFields> matchVersionGroups(const VersionPattern& pattern,
                                                std::string_view text) {
  std::array<re2::StringPiece, kMaxGroups> groups;
  // Slot 0 receives the whole match, so the stored group positions index the array directly.
  if (!pattern.regex.Match(re2::StringPiece(text.data(), text.size()), 0, text.size(),
                           RE2::ANCHOR_BOTH, groups.data(),
                           1 + pattern.regex.NumberOfCapturingGroups())) {
    return std::nullopt;
  }
  const auto group = [&](int position) -> std::optional<std::string_view> {
    const re2::StringPiece& piece = groups[position];
    // A group that took no part in the match has a null pointer, which tells an absent part from
    // an empty one.
    if (piece.data() == nullptr) return std::nullopt;
    return std::string_view(piece.data(), piece.size());
  };
  return VersionFields{*group(pattern.major),   group(pattern.minor),      group(pattern.patch),
                       group(pattern.revision), group(pattern.prerelease), group(pattern.build)};
}

// Does no checking of its own: the text must already have been accepted by a pattern, otherwise
// the parts are meaningless.
VersionFields splitAcceptedVersion(std::string_view text) {
  VersionFields fields;
  if (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  // Segments hold neither "-" nor "+", and a pre-release holds no "+".
  if (const std::size_t plus = text.find('+'); plus != std::string_view::npos) {
    fields.build = text.substr(plus + 1);
    text = text.substr(0, plus);
  }
  // Cutting at the first dash keeps later ones in the pre-release, so "1.0-a-b" gives "a-b".
  if (const std::size_t dash = text.find('-'); dash != std::string_view::npos) {
    fields.prerelease = text.substr(dash + 1);
    text = text.substr(0, dash);
  }
  std::optional<std::string_view>* later[] = {&fields.minor, &fields.patch, &fields.revision};
  std::size_t dot = text.find('.');
  fields.major = text.substr(0, dot);
  for (auto* segment : later) {
    // Segments after the last dot stay empty optionals, which storedSegments later replaces with
    // defaults.
    if (dot == std::string_view::npos) break;
    text = text.substr(dot + 1);
    dot = text.find('.');
    *segment = text.substr(0, dot);
  }
  return fields;
}

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Bytes of multi-byte characters fall outside these ranges, so the scan refuses them.
bool isIdentifierCharacter(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// The end of the segment that starts at `at`, or npos when none starts there: "0", or a leading
// character (a digit 1 to 9; loosely also x, X, * and |) followed by digits.
std::size_t segmentEnd(std::string_view text, std::size_t at, bool strict) {
  if (at >= text.size()) return std::string_view::npos;
  const char lead = text[at];
  // A zero ends its segment at once. In "01" the "1" is left over, and the caller refuses it
  // because no delimiter stands there.
  if (lead == '0') return at + 1;
  const bool leads = (lead >= '1' && lead <= '9') ||
                     (!strict && (lead == 'x' || lead == 'X' || lead == '*' || lead == '|'));
  if (!leads) return std::string_view::npos;
  std::size_t end = at + 1;
  while (end < text.size() && isDigit(text[end])) ++end;
  return end;
}

// The end of the dot-separated identifier list that starts at `at`, or npos when it has an empty
// part, a character outside letters, digits and "-" before `stop` or the end, or (for a
// pre-release) a numeric part with a leading zero.
std::size_t identifiersEnd(std::string_view text, std::size_t at, char stop, bool numericRule) {
  std::size_t partStart = at;
  bool allDigits = true;
  for (std::size_t i = at;; ++i) {
    // The end of the text is tested first, so text[i] is not read past it.
    const bool partEnds = i == text.size() || text[i] == '.' || text[i] == stop;
    if (partEnds) {
      const std::size_t length = i - partStart;
      // Covers "1.0-" with nothing after the dash as well as doubled and trailing dots.
      if (length == 0) return std::string_view::npos;
      if (numericRule && allDigits && length > 1 && text[partStart] == '0') {
        return std::string_view::npos;
      }
      if (i == text.size() || text[i] == stop) return i;
      partStart = i + 1;
      allDigits = true;
    } else if (isIdentifierCharacter(text[i])) {
      allDigits = allDigits && isDigit(text[i]);
    } else {
      return std::string_view::npos;
    }
  }
}

}  // namespace

// `at` marks the first character not yet taken. For "v1.2-rc.1+b" it moves from 1 to 2 and 4 over
// the segments, to 9 after the pre-release and to 11, the length, after the metadata.
std::optional<VersionFields> scanVersionFields(std::string_view text, bool strict) {
  constexpr std::size_t npos = std::string_view::npos;
  std::size_t at = !text.empty() && text.front() == 'v' ? 1 : 0;
  std::size_t end = segmentEnd(text, at, strict);
  if (end == npos) return std::nullopt;
  VersionFields fields;
  fields.major = text.substr(at, end - at);
  at = end;
  for (auto* segment : {&fields.minor, &fields.patch, &fields.revision}) {
    if (at == text.size() || text[at] != '.') break;
    end = segmentEnd(text, at + 1, strict);
    if (end == npos) return std::nullopt;
    *segment = text.substr(at + 1, end - at - 1);
    at = end;
  }
  if (at < text.size() && text[at] == '-') {
    end = identifiersEnd(text, at + 1, '+', true);
    if (end == npos) return std::nullopt;
    fields.prerelease = text.substr(at + 1, end - at - 1);
    at = end;
  }
  if (at < text.size() && text[at] == '+') {
    // The metadata runs to the end: a second "+" is outside its characters.
    end = identifiersEnd(text, at + 1, '+', false);
    // One test covers both failures: npos for a bad part, and an earlier position where a second
    // "+" stopped the list.
    if (end != text.size()) return std::nullopt;
    fields.build = text.substr(at + 1);
    at = end;
  }
  // Refuses leftovers, such as the fifth segment of "1.2.3.4.5" or the second digit of "01".
  if (at != text.size()) return std::nullopt;
  return fields;
}

std::optional<VersionFields> readVersionFields(std::string_view text, bool strict) {
  // Well-formed texts are read by hand; the pattern decides every text the scan does not take.
  // Once it accepts, the parts sit between fixed delimiters, and reading them there costs a
  // fraction of asking the pattern for its groups (see matchVersionGroups).
  if (auto scanned = scanVersionFields(text, strict)) return scanned;
  // A refusal by the scan is not final, so a text that is no version costs both the scan and a
  // pattern match.
  const VersionPattern& pattern = strict ? strictVersionPattern() : looseVersionPattern();
  if (!RE2::FullMatch(re2::StringPiece(text.data(), text.size()), pattern.regex)) {
    return std::nullopt;
  }
  return splitAcceptedVersion(text);
}

// The revision stays empty instead of "0" so that String() can leave it out; compareSegment treats
// the two alike.
std::array<std::string_view, 4> storedSegments(const VersionFields& fields) {
  return {fields.major, fields.minor.value_or("0"), fields.patch.value_or("0"),
          fields.revision.value_or("")};
}

Result<Version> ParseVersion(std::string_view text, ParseOptions options) {
  const auto fields = readVersionFields(text, options.strict);
  if (!fields) return Failure(InvalidVersionError());
  const auto segments = storedSegments(*fields);
  // The fields are views into `text` up to here; Copy stores them as strings, so the version does
  // not depend on the caller's buffer.
  return detail::VersionAccess::Copy(text, segments[0], segments[1], segments[2], segments[3],
                                     fields->prerelease.value_or(""), fields->build.value_or(""),
                                     options.caseInsensitivePrereleases);
}

}  // namespace zodider::xsemver
