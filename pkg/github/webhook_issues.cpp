/*
 * Compiles the closing-reference pattern once, by putting an optional action word before the
 * service's own issue link text.
 */
#include "pkg/github/github.h"
#include "pkg/iox/pattern.h"
#include "pkg/issues/api.h"

namespace github {

const ClosingReferencePattern& ClosingReference() {
  static const ClosingReferencePattern pattern = [] {
    auto regex =
        iox::MustCompile("(?i)(?P<action>fixes |closes |resolves )?" + issues::IssueLinkText());
    int action = iox::GroupIndex(*regex, "action");
    // The groups account and issueNumber must come from issues::IssueLinkText.
    int account = iox::GroupIndex(*regex, "account");
    int issueNumber = iox::GroupIndex(*regex, "issueNumber");
    return ClosingReferencePattern{std::move(regex), action, account, issueNumber};
  }();
  return pattern;
}

}  // namespace github
