/*
 * Assembles the issue patterns and stores each regex with its group positions, so captures can be
 * picked without a lookup by name.
 */
#include "pkg/issues/api.h"

#include "pkg/iox/pattern.h"

namespace issues {

std::string IssueLinkText() {
  std::string domains;
  for (const char* domain : kServiceDomains) {
    if (!domains.empty()) domains += '|';
    domains += domain;
  }
  // The first literal opens a non-capturing group and the second closes it, which confines the "|"
  // between domains to the host part.
  return R"(https?://(?P<account>[\w/\-?=%.]+).(?:)" + domains +
         R"()(?::\d+)?/workspace/issues/(?:KORVANTA-)?(?P<issueNumber>\d+))";
}

const IssueLinkPattern& IssueLink() {
  static const IssueLinkPattern pattern = [] {
    auto regex = iox::MustCompile(IssueLinkText());
    int account = iox::GroupIndex(*regex, "account");
    int issueNumber = iox::GroupIndex(*regex, "issueNumber");
    // The positions are looked up first, because the move leaves regex empty.
    return IssueLinkPattern{std::move(regex), account, issueNumber};
  }();
  return pattern;
}

const IssueNumberPattern& IssueNumberReference() {
  static const IssueNumberPattern pattern = [] {
    auto regex = iox::MustCompile(R"(#(?P<issueNumber>[0-9]+))");
    int issueNumber = iox::GroupIndex(*regex, "issueNumber");
    return IssueNumberPattern{std::move(regex), issueNumber};
  }();
  return pattern;
}

}  // namespace issues
