// Links to the public issue tracker as the service recognises them in issue texts: issue and
// pull-request links, and closing references ("fixes <link>"). Each pattern is compiled once, on
// first use, and read-only afterwards:
//
//   const auto& link = github::IssueLink();
//   if (RE2::PartialMatch(text, *link.regex)) ...
#pragma once

#include <memory>

#include <re2/re2.h>

namespace github {

// The host of the public issue tracker whose links are recognised.
inline constexpr const char* kPublicHost = "github.com";

struct IssueLinkPattern {
  std::unique_ptr<const re2::RE2> regex;
  int login;        // position of the group `login`
  int repository;   // position of the group `repository`
  int issueNumber;  // position of the group `issueNumber`
};

// A link to an issue or pull request on the public tracker: owner (group `login`), repository
// (group `repository`), and number (group `issueNumber`). Compiled on first use.
const IssueLinkPattern& IssueLink();

struct ClosingReferencePattern {
  std::unique_ptr<const re2::RE2> regex;
  int action;       // position of the group `action`
  int account;      // position of the group `account`
  int issueNumber;  // position of the group `issueNumber`
};

// A closing reference, without regard to case: optionally "fixes ", "closes " or "resolves "
// (group `action`), then a link to an issue of the service (groups `account` and
// `issueNumber`). Compiled on first use.
const ClosingReferencePattern& ClosingReference();

}  // namespace github
