// Links and references to the service's own issues, as they are recognised in texts: full
// links on the service's domains and "#123" references. Each pattern is compiled once, on first
// use, and read-only afterwards.
#pragma once

#include <memory>
#include <string>

#include <re2/re2.h>

namespace issues {

// The service's two domains, as they stand in issue links. Their dots are left unescaped in
// the pattern, so each matches any character there.
inline constexpr const char* kServiceDomains[] = {"korvanta.io", "korvanta.cloud"};

// The text of a link to an issue of the service: scheme, account, any one character, one of
// the service's domains, an optional port, "/workspace/issues/", an optional "KORVANTA-" and
// the issue number. Groups `account` and `issueNumber`.
std::string IssueLinkText();

struct IssueLinkPattern {
  std::unique_ptr<const re2::RE2> regex;
  int account;      // position of the group `account`
  int issueNumber;  // position of the group `issueNumber`
};

// A link to an issue of the service. Compiled on first use.
const IssueLinkPattern& IssueLink();

struct IssueNumberPattern {
  std::unique_ptr<const re2::RE2> regex;
  int issueNumber;  // position of the group `issueNumber`
};

// A reference to an issue by its number: "#" and digits. Compiled on first use.
const IssueNumberPattern& IssueNumberReference();

}  // namespace issues
