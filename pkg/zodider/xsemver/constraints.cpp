/*
 * Reads constraint text into alternatives, each a list of operator-and-version pairs, and tests
 * versions against them. ParseConstraints cuts the text at "||", parseAlternative splits each
 * piece into tokens and matches them against RE2 expressions, and makeConstraint turns the
 * captured groups into a record plus the check that operatorTable gives for its operator. Segments
 * left open are stored as "0" and marked by the record's dirty flags, so a check must read the
 * flags before it trusts a zero. Constraints::Check then runs the stored checks without parsing
 * again.
 */
#include "pkg/zodider/xsemver/constraints.h"

#include <initializer_list>
#include <stdexcept>

#include "pkg/text/text.h"
#include "pkg/zodider/xsemver/constraints_internal.h"
#include "pkg/zodider/xsemver/version_internal.h"

namespace zodider::xsemver {
namespace {

// The empty alternative stands for a version without operator. In a full match the order of
// alternatives does no harm: ">=1" cannot be read as ">" because "=1" is no version.
constexpr std::string_view kOperatorAlternatives = R"(=||!=|>|<|>=|=>|<=|=<|~|~>|\^)";
constexpr std::string_view kConstraintVersionPattern =
    R"(v?(0|[1-9|x|X|\*]\d*)(\.(0|[1-9|x|X|\*]\d*))?(\.(0|[1-9|x|X|\*]\d*))?)"
    R"((\.(0|[1-9|x|X|\*]\d*))?)"
    R"((?:-((?:0|[1-9|x|X|\*]\d*|\d*[a-zA-Z-][0-9a-zA-Z-]*))"
    R"((?:\.(?:0|[1-9]\d*|\d*[a-zA-Z-][0-9a-zA-Z-]*))*))?)"
    R"((?:\+([0-9a-zA-Z-]+(?:\.[0-9a-zA-Z-]+)*))?)";

// Group offsets inside one filled constraintVersionPattern, from the group holding the version.
constexpr int kMajorOffset = 1;
// Minor, patch and revision each sit inside an optional group that also takes the dot, so their
// offsets go up by two. The pre-release and build use non-capturing outer groups and go up by one.
constexpr int kMinorOffset = 3;
constexpr int kPatchOffset = 5;
constexpr int kRevisionOffset = 7;
constexpr int kPrereleaseOffset = 8;
constexpr int kBuildOffset = 9;
constexpr int kVersionGroups = 9;
// The largest parsed expression is a range: two versions of 1 + 9 groups each, plus the whole
// match, makes 21.
constexpr int kMaxGroups = 2 * (kVersionGroups + 1) + 1;

// The same five characters that \s matches in RE2, so a token cut at them holds nothing the
// expressions would take for white space.
constexpr std::string_view kBlanks = " \t\n\f\r";

// Replaces each "%s" of the template, in order, with the next text.
std::string fill(std::string_view pattern, std::initializer_list<std::string_view> texts) {
  // Inserted text is not scanned again, so a "%s" within it stays as it is. Once the texts run
  // out, further "%s" are copied literally.
  std::string result;
  auto text = texts.begin();
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern.substr(i, 2) == "%s" && text != texts.end()) {
      result += *text++;
      ++i;
    } else {
      result += pattern[i];
    }
  }
  return result;
}

// Each call allocates another expression that is kept for good, so callers hold the result in a
// function-local static and compile a pattern once, even when several threads arrive together.
const RE2& compile(const std::string& pattern) {
  // Intentionally never destroyed: the expressions are read until the process ends.
  const auto* regex = new RE2(pattern, RE2::Quiet);
  // The patterns are built from constants alone, so a failure here is a mistake in this source and
  // not in a user's constraint.
  if (!regex->ok()) throw std::logic_error("xsemver: a constraint expression does not compile");
  return *regex;
}

std::string format(std::string_view message, std::string_view first, std::string_view second = {}) {
  return fill(message, {first, second});
}

CheckResult satisfied() { return {true, std::nullopt}; }

// The message takes the version first and the constraint's version text second; the operator is
// not shown.
CheckResult unsatisfied(std::string_view message, const Version& version, const constraint& c) {
  return {false, Error(format(message, version.String(), c.orig))};
}

// A pre-release version only matches a constraint that names a pre-release itself.
std::optional<CheckResult> prereleaseGuard(const Version& version, const constraint& c) {
  // An empty result means "go on". The checks call this before comparing, so even "!=1.0.0"
  // refuses 2.0.0-rc, while ">=1.0.0-0" lets it through to the comparison.
  if (!version.Prerelease().empty() && c.con.Prerelease().empty()) {
    return CheckResult{false, Error(format("%s is a prerelease version and the constraint is only "
                                           "looking for release versions",
                                           version.String()))};
  }
  return std::nullopt;
}

// Compares bytes, not values. That is enough for numbers without leading zeros: "1" and "10" sort
// after "0", while "0" and the empty text do not.
bool sortsAfterZero(const std::string& segment) { return segment.compare("0") > 0; }

}  // namespace

// Needs no flags, because an open segment stored as 0 is already the right bound: "<1.2" compares
// with 1.2.0 and so refuses 1.2.5.
CheckResult constraintLessThan(const Version& version, const constraint& c) {
  if (auto guard = prereleaseGuard(version, c)) return *guard;
  if (version.CompareTo(c.con) < 0) return satisfied();
  return unsatisfied("%s is greater than or equal to %s", version, c);
}

CheckResult constraintGreaterThanEqual(const Version& version, const constraint& c) {
  if (auto guard = prereleaseGuard(version, c)) return *guard;
  if (version.CompareTo(c.con) >= 0) return satisfied();
  return unsatisfied("%s is less than %s", version, c);
}

CheckResult constraintGreaterThan(const Version& version, const constraint& c) {
  if (auto guard = prereleaseGuard(version, c)) return *guard;
  bool ok;
  // An open segment covers its whole range, and a version must lie beyond it. ">1" refuses 1.9.9
  // and takes 2.0.0; ">1.2" refuses 1.2.9 and takes 1.3.0. A plain comparison with 1.2.0 would let
  // 1.2.9 in.
  if (!c.dirty) {
    ok = version.CompareTo(c.con) > 0;
  } else if (const int major = compareSegment(version.Major(), c.con.Major()); major != 0) {
    ok = major > 0;
  } else if (c.minorDirty) {
    ok = false;
  } else if (c.patchDirty) {
    ok = compareSegment(version.Minor(), c.con.Minor()) > 0;
  } else {
    ok = version.CompareTo(c.con) > 0;
  }
  if (ok) return satisfied();
  return unsatisfied("%s is less than or equal to %s", version, c);
}

CheckResult constraintLessThanEqual(const Version& version, const constraint& c) {
  if (auto guard = prereleaseGuard(version, c)) return *guard;
  bool ok;
  if (!c.dirty) {
    ok = version.CompareTo(c.con) <= 0;
  } else if (compareSegment(version.Major(), c.con.Major()) > 0) {
    ok = false;
  } else if (version.Major() != c.con.Major()) {
    ok = true;
  } else {
    // Majors are equal here. "<=1" takes every 1.y.z, and "<=1.2" takes 1.2.9 but not 1.3.0; the
    // patch is not compared because it is open whenever the minor is not.
    ok = !(compareSegment(version.Minor(), c.con.Minor()) > 0 && !c.minorDirty);
  }
  if (ok) return satisfied();
  return unsatisfied("%s is greater than %s", version, c);
}

CheckResult constraintNotEqual(const Version& version, const constraint& c) {
  if (auto guard = prereleaseGuard(version, c)) return *guard;
  bool ok;
  // With open segments the whole range counts as equal: "!=1" refuses 1.7.0 and "!=1.2" refuses
  // 1.2.5, though neither equals the stored 1.0.0 or 1.2.0.
  if (!c.dirty) {
    ok = c.con.CompareTo(version) != 0;
  } else if (version.Major() != c.con.Major()) {
    ok = true;
  } else if (version.Minor() != c.con.Minor() && !c.minorDirty) {
    ok = true;
  } else if (c.minorDirty) {
    ok = false;
  } else if (version.Patch() != c.con.Patch() && !c.patchDirty) {
    ok = true;
  } else if (!c.patchDirty) {
    ok = c.con.CompareTo(version) != 0;
  } else if (version.Prerelease().empty() && c.con.Prerelease().empty()) {
    ok = false;
  } else {
    // Reached when major and minor agree, the patch is open and a pre-release is named. "!=1.2-rc"
    // refuses 1.2.5-rc, whatever the patch, and takes 1.2.5-beta.
    ok = comparePrerelease(version.Prerelease(), c.con.Prerelease(),
                           version.CaseInsensitivePrereleases()) != 0;
  }
  if (ok) return satisfied();
  return unsatisfied("%s is equal to %s", version, c);
}

CheckResult constraintTilde(const Version& version, const constraint& c) {
  if (auto guard = prereleaseGuard(version, c)) return *guard;
  if (version.CompareTo(c.con) < 0) return unsatisfied("%s is less than %s", version, c);
  // A fully written "~0.0.0" has no upper bound, so 5.1.0 satisfies it. The flags keep "~0" and
  // "~0.0" out, which store the same zeros but stay within 0.y.z and 0.0.z.
  if (c.con.Major() == "0" && c.con.Minor() == "0" && c.con.Patch() == "0" && !c.minorDirty &&
      !c.patchDirty) {
    return satisfied();
  }
  if (version.Major() != c.con.Major()) {
    return unsatisfied("%s does not have same major version as %s", version, c);
  }
  if (version.Minor() != c.con.Minor() && !c.minorDirty) {
    return unsatisfied("%s does not have same major and minor version as %s", version, c);
  }
  return satisfied();
}

CheckResult constraintTildeOrEqual(const Version& version, const constraint& c) {
  if (auto guard = prereleaseGuard(version, c)) return *guard;
  // A partial version is a range, so "=1.2" and a bare "1.2" act as "~1.2" and take 1.2.9; a full
  // version must compare equal.
  if (c.dirty) return constraintTilde(version, c);
  if (c.con.CompareTo(version) == 0) return satisfied();
  return unsatisfied("%s is not equal to %s", version, c);
}

CheckResult constraintCaret(const Version& version, const constraint& c) {
  if (auto guard = prereleaseGuard(version, c)) return *guard;
  if (version.CompareTo(c.con) < 0) return unsatisfied("%s is less than %s", version, c);
  // "^1.2.3" takes anything from 1.2.3 up to the next major, and "^0" takes all of 0.y.z because
  // its minor is open.
  if (sortsAfterZero(c.con.Major()) || c.minorDirty) {
    if (version.Major() == c.con.Major()) return satisfied();
    return unsatisfied("%s does not have same major version as %s", version, c);
  }
  // Must come before the minor is compared: otherwise 1.2.3 would satisfy "^0.2.3", being higher
  // and having the same minor.
  if (c.con.Major() == "0" && sortsAfterZero(version.Major())) {
    return unsatisfied("%s does not have same major version as %s", version, c);
  }
  // Under major 0 the minor marks compatibility: "^0.2.3" takes 0.2.9 but not 0.3.0, and "^0.0"
  // takes 0.0.9 since its patch is open.
  if (sortsAfterZero(c.con.Minor()) || c.patchDirty) {
    if (version.Minor() == c.con.Minor()) return satisfied();
    return unsatisfied(
        "%s does not have same minor version as %s. Expected minor versions to match when "
        "constraint major version is 0",
        version, c);
  }
  // Major and minor of the constraint are 0 here: only the same 0.0.z is compatible.
  if (version.Minor() == c.con.Minor() && version.Patch() == c.con.Patch()) return satisfied();
  return unsatisfied(
      "%s does not equal %s. Expect version and constraint to equal when major and minor "
      "versions are 0",
      version, c);
}

// The empty text is an entry of the table, so it yields a check and not null.
cfunc findOperator(std::string_view text) {
  for (const OperatorEntry& entry : operatorTable) {
    if (entry.text == text) return entry.check;
  }
  return nullptr;
}

// For an operator and a version in separate tokens, hence \s+ between them. Group 1 is the
// operator and group 2 the version, the same layout as singleConstraintPattern, so both are read
// with base 2.
const RE2& namedPairPattern() {
  static const RE2& regex = compile(fill(
      R"((?P<op>=||!=|>|<|>=|=>|<=|=<|~|~>|\^)\s+(?P<version>%s))", {kConstraintVersionPattern}));
  return regex;
}

// Groups 1 to 10 belong to the first version and 11 to 20 to the second.
const RE2& bareRangePattern() {
  static const RE2& regex =
      compile(fill(R"((%s)\s+-\s+(%s))", {kConstraintVersionPattern, kConstraintVersionPattern}));
  return regex;
}

const RE2& singleConstraintPattern() {
  static const RE2& regex =
      compile(fill(R"(^\s*(%s)\s*(%s)\s*$)", {kOperatorAlternatives, kConstraintVersionPattern}));
  return regex;
}

const RE2& hyphenRangePattern() {
  static const RE2& regex = compile(
      fill(R"(\s*(%s)\s+-\s+(%s)\s*)", {kConstraintVersionPattern, kConstraintVersionPattern}));
  return regex;
}

const RE2& constraintPairPattern() {
  static const RE2& regex =
      compile(fill(R"((%s)\s*(%s))", {kOperatorAlternatives, kConstraintVersionPattern}));
  return regex;
}

// A group inside a repetition keeps only its last match, so the captures give the last pair of the
// list, not all of them.
const RE2& constraintListPattern() {
  static const RE2& regex = compile(
      fill(R"(^(\s*(%s)\s*(%s)\s*\,?)+$)", {kOperatorAlternatives, kConstraintVersionPattern}));
  return regex;
}

namespace {

using Groups = std::array<re2::StringPiece, kMaxGroups>;

// The groups are views into `text`, which must outlive their use. Only groups that `regex` itself
// has may be read afterwards.
bool fullMatch(const RE2& regex, std::string_view text, Groups& groups) {
  const int count = 1 + regex.NumberOfCapturingGroups();
  if (count > kMaxGroups)
    throw std::logic_error("xsemver: a constraint expression has too many groups");
  // Anchoring at both ends makes leftover characters a failure, also for expressions without ^ and
  // $ of their own.
  return regex.Match(re2::StringPiece(text.data(), text.size()), 0, text.size(), RE2::ANCHOR_BOTH,
                     groups.data(), count);
}

std::string_view groupText(const Groups& groups, int position) {
  return std::string_view(groups[position].data(), groups[position].size());
}

// RE2 gives a group that took no part in the match null data, which tells an absent segment from
// an empty match.
bool present(const Groups& groups, int position) { return groups[position].data() != nullptr; }

// A short printable text is shown as it is; anything else is described by its place.
std::string describe(std::string_view text) {
  constexpr std::size_t kShown = 40;
  bool printable = text.size() <= kShown;
  for (const char c : text) printable = printable && c >= ' ' && c < 0x7f;
  return printable ? ::text::Concat({"\"", text, "\""}) : "a part";
}

// Builds one pair from an operator and the version whose whole text is group `base`.
Result<detail::ParsedConstraint> makeConstraint(std::string_view op, const Groups& groups,
                                                int base) {
  const std::string_view major = groupText(groups, base + kMajorOffset);
  const bool majorOpen = isWildcard(major);
  // Openness passes down: in "1.x.3" the minor is a wildcard, so the patch counts as open too and
  // the stored version is 1.0.0.
  const bool minorOpen = majorOpen || !present(groups, base + kMinorOffset) ||
                         isWildcard(groupText(groups, base + kMinorOffset));
  const bool patchOpen = minorOpen || !present(groups, base + kPatchOffset) ||
                         isWildcard(groupText(groups, base + kPatchOffset));
  // A wildcard revision pins nothing more than an absent one does.
  const std::string_view revision = groupText(groups, base + kRevisionOffset);
  const bool revisionGiven =
      !patchOpen && present(groups, base + kRevisionOffset) && !isWildcard(revision);

  detail::ParsedConstraint parsed;
  constraint& record = parsed.record;
  record.orig = groupText(groups, base);
  record.origfunc = op;
  // Absent pre-release and build groups become empty strings. A pre-release is kept even when
  // segments are open, as in "1.2-rc".
  record.con = detail::VersionAccess::Make(
      std::string(groupText(groups, base)), majorOpen ? "0" : std::string(major),
      minorOpen ? "0" : std::string(groupText(groups, base + kMinorOffset)),
      patchOpen ? "0" : std::string(groupText(groups, base + kPatchOffset)),
      revisionGiven ? std::string(revision) : "",
      std::string(groupText(groups, base + kPrereleaseOffset)),
      std::string(groupText(groups, base + kBuildOffset)), false);
  parsed.check = findOperator(op);
  // `op` was matched by an expression or passed as a literal, so null means that the expressions
  // and the table disagree.
  if (parsed.check == nullptr) throw std::logic_error("xsemver: operator missing from the table");

  if (majorOpen) {
    // Every release satisfies a wildcard major; only ">", "<" and "!=" would make it empty.
    if (op == ">" || op == "<" || op == "!=") {
      return Failure(
          Error("operator \"" + std::string(op) + "\" cannot take a wildcard major version"));
    }
    // Replaces the operator's own check, so "^*", "~x" and "<=x" all mean the same. The flags stay
    // false, and "*" still refuses 1.0.0-rc through the pre-release guard.
    parsed.check = &constraintGreaterThanEqual;
    return parsed;
  }
  // At most one of the two flags is set: "1" sets minorDirty, "1.2" sets patchDirty, "1.2.3"
  // neither. The checks rely on `dirty` being their disjunction.
  record.minorDirty = minorOpen;
  record.patchDirty = patchOpen && !minorOpen;
  record.dirty = record.minorDirty || record.patchDirty;
  return parsed;
}

// Half-open byte offsets into the alternative's text, so that several tokens can be matched as one
// span with the blanks between them.
struct Token {
  std::size_t begin;
  std::size_t end;
  bool commaBefore;
};

Result<std::vector<Token>> tokenize(std::string_view text) {
  std::vector<Token> tokens;
  bool comma = false;
  for (std::size_t position = 0; position < text.size();) {
    const char c = text[position];
    if (kBlanks.find(c) != std::string_view::npos) {
      ++position;
    } else if (c == ',') {
      // A comma needs a token before it and no other comma in between: ", 1" and "1,,2" fail. One
      // after the last token is accepted.
      if (tokens.empty() || comma) return Failure(Error("misplaced comma"));
      comma = true;
      ++position;
    } else {
      const std::size_t end = std::min(text.find_first_of(" \t\n\f\r,", position), text.size());
      tokens.push_back({position, end, comma});
      comma = false;
      position = end;
    }
  }
  return tokens;
}

Result<std::vector<detail::ParsedConstraint>> parseAlternative(std::string_view text) {
  const auto tokens = tokenize(text);
  if (!tokens) return Failure(tokens.error());
  if (tokens->empty()) return Failure(Error("empty constraint"));

  std::vector<detail::ParsedConstraint> pairs;
  const auto word = [&](std::size_t i) {
    const Token& token = (*tokens)[i];
    return text.substr(token.begin, token.end - token.begin);
  };
  const auto span = [&](std::size_t first, std::size_t last) {
    return text.substr((*tokens)[first].begin, (*tokens)[last].end - (*tokens)[first].begin);
  };
  // Also checks that token i exists, so it has to be asked before word(i) looks at a following
  // token.
  const auto joined = [&](std::size_t i) {  // token i follows token i-1 without a comma
    return i < tokens->size() && !(*tokens)[i].commaBefore;
  };
  Groups groups;
  for (std::size_t i = 0; i < tokens->size();) {
    // Taken when the operator stands alone, as in ">= 1.2"; ">=1.2" is one token and goes to the
    // last branch. A comma after the operator leaves it without a version.
    if (word(i) != "" && findOperator(word(i)) != nullptr) {
      if (!joined(i + 1)) {
        return Failure(Error("operator \"" + std::string(word(i)) + "\" has no version"));
      }
      if (!fullMatch(namedPairPattern(), span(i, i + 1), groups)) {
        return Failure(Error(describe(span(i, i + 1)) + " is not an operator and version"));
      }
      auto pair = makeConstraint(groupText(groups, 1), groups, 2);
      if (!pair) return Failure(pair.error());
      pairs.push_back(std::move(*pair));
      i += 2;
    } else if (joined(i + 1) && word(i + 1) == "-" && joined(i + 2)) {
      if (!fullMatch(bareRangePattern(), span(i, i + 2), groups)) {
        return Failure(Error("a range \"A - B\" needs a version without operator on each side"));
      }
      // "1.2 - 1.4" becomes ">=1.2" and "<=1.4", so 1.4.9 is still inside. The second version's
      // text is group 11.
      auto low = makeConstraint(">=", groups, 1);
      auto high = makeConstraint("<=", groups, kVersionGroups + 2);
      if (!low || !high) return Failure(low ? high.error() : low.error());
      pairs.push_back(std::move(*low));
      pairs.push_back(std::move(*high));
      i += 3;
    } else if (word(i) == "-") {
      // Also catches "1.2 -": the range branch finds no third token, "1.2" is read as a pair of
      // its own, and the next round meets the lone "-".
      return Failure(Error("a range \"A - B\" needs a version on each side of \"-\""));
    } else {
      // A range needs blanks around its hyphen: "1.2-1.4" is a single token and reads as version
      // 1.2 with pre-release "1.4".
      if (!fullMatch(singleConstraintPattern(), word(i), groups)) {
        return Failure(Error(describe(word(i)) + " is not an operator and version"));
      }
      auto pair = makeConstraint(groupText(groups, 1), groups, 2);
      if (!pair) return Failure(pair.error());
      pairs.push_back(std::move(*pair));
      i += 1;
    }
  }
  return pairs;
}

}  // namespace

const std::string& Constraints::Text() const { return groups_->text; }

Result<void> Constraints::Check(const Version& version) const {
  std::optional<Error> firstReason;
  for (const auto& alternative : groups_->alternatives) {
    std::optional<Error> reason;
    for (const auto& pair : alternative) {
      auto [ok, error] = pair.check(version, pair.record);
      if (!ok) {
        // The missing reason is what marks an alternative as satisfied below, so a check that
        // answers false must always supply an error.
        reason = std::move(error);
        break;
      }
    }
    if (!reason) return {};
    if (!firstReason) firstReason = std::move(reason);
  }
  // Holds a value because ParseConstraints stores at least one alternative, and getting here means
  // that each of them gave a reason.
  return Failure(*firstReason);
}

Result<Constraints> ParseConstraints(std::string_view text) {
  auto groups = std::make_shared<detail::ConstraintGroups>();
  // Copied, as the caller's text may be gone by the time the constraints are used; the records own
  // their strings for the same reason.
  groups->text = text;
  std::size_t start = 0;
  while (true) {
    const std::size_t bar = text.find("||", start);
    const std::string_view alternative =
        text.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start);
    // Tested before parsing so that the message can name the "||". In "1.2 ||" the start reaches
    // the end of the text, giving an empty last alternative that is refused here.
    if (alternative.find_first_not_of(kBlanks) == std::string_view::npos) {
      return Failure(Error(text.find("||") == std::string_view::npos
                               ? "empty constraint"
                               : "empty alternative beside \"||\""));
    }
    auto pairs = parseAlternative(alternative);
    if (!pairs) return Failure(pairs.error());
    groups->alternatives.push_back(std::move(*pairs));
    if (bar == std::string_view::npos) break;
    start = bar + 2;
  }
  // From here on the groups are reachable only as const, and copies of the Constraints share them.
  return Constraints(std::move(groups));
}

}  // namespace zodider::xsemver
