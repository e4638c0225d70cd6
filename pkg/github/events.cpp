/*
 * Builds the pattern for issue and pull-request links on the public host once, and finds its
 * groups by name.
 */
#include <string>

#include "pkg/github/github.h"
#include "pkg/iox/pattern.h"

namespace github {

const IssueLinkPattern& IssueLink() {
  static const IssueLinkPattern pattern = [] {
    std::string host = kPublicHost;
    std::string escapedHost;
    for (char c : host) {
      // A bare dot would match any character, so github.com becomes github\.com in the pattern.
      if (c == '.') escapedHost += '\\';
      escapedHost += c;
    }
    auto regex = iox::MustCompile(
        "https?://" + escapedHost +
        R"(/(?P<login>[a-zA-Z-]+)/(?P<repository>[a-zA-Z-]+)/(?:issues|pull)/(?P<issueNumber>\d+))");
    int login = iox::GroupIndex(*regex, "login");
    int repository = iox::GroupIndex(*regex, "repository");
    int issueNumber = iox::GroupIndex(*regex, "issueNumber");
    return IssueLinkPattern{std::move(regex), login, repository, issueNumber};
  }();
  return pattern;
}

}  // namespace github
