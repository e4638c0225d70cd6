// The name and link patterns of the shared packages, each compiled here once.
#include <gtest/gtest.h>

#include <re2/re2.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "pkg/github/github.h"
#include "pkg/iam/types.h"
#include "pkg/iox/pattern.h"
#include "pkg/issues/api.h"
#include "pkg/maven/maven.h"
#include "pkg/nuget/push.h"
#include "pkg/packageurl/packageurl.h"
#include "pkg/plugins/matching.h"
#include "pkg/python/python.h"
#include "pkg/sourcerepos/analyzer_nuget.h"

namespace {

// One row of the pattern table: texts the pattern must find and texts it must not. `name` only
// labels failure messages.
struct PatternCase {
  const char* name;
  // A function rather than a reference, so that building the table calls no pattern getter; each
  // one runs when the test reaches its row.
  std::function<const re2::RE2&()> pattern;
  std::vector<std::string> matches;
  // A partial hit is enough to fail, so whole-text rules depend on the pattern's own anchors: "2x"
  // is rejected as a package type only because "^" keeps the search from starting at "x".
  std::vector<std::string> rejects;
};

// The rows sit on the edges of the rules. Account names show the length limits: two characters
// fail, 3 and 33 pass, 34 fail. "abc\n" fails too, so a trailing line break is not tolerated.
const PatternCase kPatterns[] = {
    {"account name",
     iam::AccountNamePattern,
     {"abc", "a-b", "0ab", "acme-corp-2", std::string(33, 'a'), "9--"},
     {"ab", std::string(34, 'a'), "-abc", "Acme", "acMe", "ab_c", "abc\n", "ab c"}},
    {"plug-in reference",
     plugins::ReferencePattern,
     {"x", "name@1.0", "name 1.0", "a b c"},
     {"", "\n"}},
    {"specifier operators",
     python::SpecifierOperatorPattern,
     {"requests>=2.0", "x~=1.4", "a!=3", "b<4", "c==1"},
     {"requests", "1.0-beta"}},
    {"name separators", python::NameSeparatorPattern, {"a-b", "a_b", "a.b", "-"}, {"ab", "a b"}},
    {"project element",
     mavenrepo::ProjectElementPattern,
     {"<project>", "<?xml?>\n<project\n  xmlns=\"x\">"},
     {"<projec>", "<project", "project>"}},
    {"timestamped version",
     mavenrepo::TimestampVersionPattern,
     {"1.0-20230101", "-1", "1.2.3-4-SNAPSHOT"},
     {"1.0", "v1.0-1", "1.0-x", "1.0-"}},
    {"version",
     mavenrepo::VersionPattern,
     {"1.0", "1.0-SNAPSHOT", "2.0.0+build_5", "a"},
     {"-1.0", ".1", "1.0 beta", "1.0/2", ""}},
    {"snapshot version",
     mavenrepo::SnapshotVersionPattern,
     {"1.0-SNAPSHOT", "1SNAPSHOT", "1.0-SNAPSHOT-SNAPSHOT"},
     {"1.0", "1.0-snapshot", "1.0-SNAPSHOT.jar", "SNAPSHOT"}},
    {"group id",
     mavenrepo::GroupIdPattern,
     {"org.example", "com.my-corp_x", "a"},
     {"1org", ".org", "org/example", "org+x", ""}},
    {"artifact id",
     mavenrepo::ArtifactIdPattern,
     {"core", "my-lib_2.13", "x"},
     {"2core", "_core", "core+x", "core lib"}},
    {"file name",
     mavenrepo::FileNamePattern,
     {"a-1.0.jar", "a.pom", "a.jar.sha1", "a.jar.sha512", "maven-metadata.xml", "a.module",
      "a.properties", "a.json", "a.aar", "a.war", "a.exe", "a.zip", "a.md5"},
     {".jar", "a.jar.asc", "a.sha", "a.JAR", "a.tar.gz", "jar"}},
    {"package type",
     packageurl::TypePattern,
     {"npm", "maven", "_x", ".a-b", "x2"},
     {"2x", "a/b", "a b", "", "ä"}},
    {"version element",
     []() -> const re2::RE2& { return *nuget::VersionElement().regex; },
     {"<version>1.2.3</version>", "<metadata><version> 1.0 </version></metadata>"},
     {"<version></version>", "<version>1.0", "<Version>1.0</Version>"}},
    {"package id",
     sourcerepos::PackageIdPattern,
     {"Newtonsoft.Json", "System", "."},
     {"Serilog2", "Foo-Bar", "", "a b"}},
    {"issue number reference",
     []() -> const re2::RE2& { return *issues::IssueNumberReference().regex; },
     {"see #12", "#1"},
     {"#", "# 12", "12"}},
};

TEST(Patterns, MatchWhatTheyDescribe) {
  for (const auto& c : kPatterns) {
    const re2::RE2& pattern = c.pattern();
    // RE2 reports no match for a pattern that failed to compile, which would make every reject
    // look right, so the row must not continue past this point.
    ASSERT_TRUE(pattern.ok()) << c.name << ": " << pattern.error();
    for (const auto& text : c.matches) {
      EXPECT_TRUE(re2::RE2::PartialMatch(text, pattern)) << c.name << " should match " << text;
    }
    for (const auto& text : c.rejects) {
      EXPECT_FALSE(re2::RE2::PartialMatch(text, pattern)) << c.name << " should reject " << text;
    }
  }
}

TEST(Patterns, CaptureTheirGroups) {
  struct Split {
    const char* text;
    const char* name;
    const char* version;
  };
  // The name group is lazy but needs one character, so it ends at the first later separator:
  // "a@b@c" gives "a" and "b@c", while the leading "@" of "@scope" becomes the name's first
  // character and no separator follows.
  for (const Split& s :
       {Split{"lodash@4.17.21", "lodash", "4.17.21"}, Split{"tool 1.0 beta", "tool", "1.0 beta"},
        Split{"a@b@c", "a", "b@c"}, Split{"@scope", "@scope", ""}, Split{"solo", "solo", ""}}) {
    std::string name, version;
    // RE2 clears the string of an optional group that took no part, so "solo" leaves `version`
    // empty rather than failing the match.
    ASSERT_TRUE(re2::RE2::FullMatch(s.text, plugins::ReferencePattern(), &name, &version))
        << s.text;
    EXPECT_EQ(name, s.name) << s.text;
    EXPECT_EQ(version, s.version) << s.text;
  }

  std::string element;
  // The pattern's source text is wrapped in brackets to make the whole match group 1. The element
  // spans a line break and must stop at the first ">", before "<x>".
  ASSERT_TRUE(re2::RE2::PartialMatch("<?xml?>\n<project\n a=\"1\">\n<x>y</x></project>",
                                     "(" + mavenrepo::ProjectElementPattern().pattern() + ")",
                                     &element));
  EXPECT_EQ(element, "<project\n a=\"1\">");

  std::string stamp;
  ASSERT_TRUE(
      re2::RE2::PartialMatch("1.0-20230101.123-4", mavenrepo::TimestampVersionPattern(), &stamp));
  EXPECT_EQ(stamp, "1.0-20230101");

  std::string extension;
  // With two extensions in the name, the group holds the last one: "sha256", not "jar.sha256".
  ASSERT_TRUE(re2::RE2::FullMatch("lib-1.0.jar.sha256", mavenrepo::FileNamePattern(), &extension));
  EXPECT_EQ(extension, "sha256");

  const auto& versionElement = nuget::VersionElement();
  EXPECT_EQ(versionElement.version, 3);
  // Slot 0 takes the whole match and slots 1 to 3 the groups, so reading group 3 needs four slots.
  re2::StringPiece groups[4];
  // 38 is the length of the literal, so the search covers all of it: 10 characters of id element,
  // 9 of opening tag, 9 of version and 10 of closing tag.
  ASSERT_TRUE(versionElement.regex->Match("<id>x</id><version>2.1.0-rc1</version>", 0, 38,
                                          re2::RE2::UNANCHORED, groups, 4));
  EXPECT_EQ(groups[versionElement.version], "2.1.0-rc1");
}

// Runs `pattern` over `text` and returns group `index`, or nothing when there is no match.
std::optional<std::string> group(const re2::RE2& pattern, const std::string& text, int index) {
  // One slot more than there are groups, since slot 0 is the whole match. `index` must therefore
  // lie between 0 and the group count.
  std::vector<re2::StringPiece> groups(pattern.NumberOfCapturingGroups() + 1);
  if (!pattern.Match(text, 0, text.size(), re2::RE2::UNANCHORED, groups.data(),
                     static_cast<int>(groups.size()))) {
    return std::nullopt;
  }
  // A group that took no part has length 0 and comes back as an empty string, distinct from the
  // nullopt of a failed match.
  return std::string(groups[index].data(), groups[index].size());
}

// The tests below read captures through these positions. They count opening brackets from the
// left, so a capturing group added in front of another shifts it.
TEST(LinkPatterns, KeepTheirGroupPositions) {
  const auto& link = issues::IssueLink();
  EXPECT_EQ(link.account, 1);
  EXPECT_EQ(link.issueNumber, 2);
  EXPECT_EQ(issues::IssueNumberReference().issueNumber, 1);
  const auto& tracker = github::IssueLink();
  EXPECT_EQ(tracker.login, 1);
  EXPECT_EQ(tracker.repository, 2);
  EXPECT_EQ(tracker.issueNumber, 3);
  const auto& closing = github::ClosingReference();
  EXPECT_EQ(closing.action, 1);
  EXPECT_EQ(closing.account, 2);
  EXPECT_EQ(closing.issueNumber, 3);
  // A name the pattern lacks has no position.
  EXPECT_EQ(iox::GroupIndex(*tracker.regex, "account"), -1);
}

TEST(LinkPatterns, RecogniseServiceIssueLinks) {
  struct Case {
    const char* text;
    const char* account;  // nullptr: no match
    const char* number;
  };
  // The "KORVANTA-" prefix is optional and stays out of the number, so "KORVANTA-42" and a bare
  // "7" both give plain digits. Lower case is refused here, whereas the closing references below
  // accept it.
  const Case cases[] = {
      {"https://acme.korvanta.io/workspace/issues/KORVANTA-42", "acme", "42"},
      {"see http://acme.korvanta.cloud:8443/workspace/issues/7 for details", "acme", "7"},
      {"https://dev-team.korvanta.io/workspace/issues/1001", "dev-team", "1001"},
      // The domains' dots are not escaped, so any character stands in for them.
      {"https://acme.korvantaXio/workspace/issues/5", "acme", "5"},
      {"https://acme-korvanta-cloud/workspace/issues/6", "acme", "6"},
      {"https://acme.korvanta.io/workspace/issues/korvanta-42", nullptr, nullptr},
      {"https://acme.korvanta.io/workspace/issue/42", nullptr, nullptr},
      {"ftp://acme.korvanta.io/workspace/issues/42", nullptr, nullptr},
      {"https://acme.example.com/workspace/issues/42", nullptr, nullptr},
      {"https://korvanta.io/workspace/issues/42", nullptr, nullptr},  // no account
  };
  const auto& link = issues::IssueLink();
  for (const Case& c : cases) {
    auto account = group(*link.regex, c.text, link.account);
    // Must come before the comparisons, which would otherwise read a null string.
    if (c.account == nullptr) {
      EXPECT_FALSE(account.has_value()) << c.text;
      continue;
    }
    ASSERT_TRUE(account.has_value()) << c.text;
    EXPECT_EQ(*account, c.account) << c.text;
    EXPECT_EQ(group(*link.regex, c.text, link.issueNumber), c.number) << c.text;
  }
}

TEST(LinkPatterns, RecogniseTrackerLinksAndClosingReferences) {
  const auto& tracker = github::IssueLink();
  const std::string pull = "merged in https://github.com/korvanta-labs/cli/pull/318 today";
  EXPECT_EQ(group(*tracker.regex, pull, tracker.login), "korvanta-labs");
  EXPECT_EQ(group(*tracker.regex, pull, tracker.repository), "cli");
  EXPECT_EQ(group(*tracker.regex, pull, tracker.issueNumber), "318");
  EXPECT_EQ(group(*tracker.regex, "http://github.com/Acme/Web-App/issues/9", tracker.issueNumber),
            "9");
  // Index 0 asks for the whole match, so no value means no hit anywhere. "githubXcom" shows that
  // the dot is literal here, unlike in the service links.
  for (const char* text :
       {"https://github.com/acme/app/commits/9", "https://githubXcom/a/b/issues/1",
        "https://gitlab.com/a/b/issues/1", "https://github.com/acme/app2/issues/1"}) {
    EXPECT_FALSE(group(*tracker.regex, text, 0).has_value()) << text;
  }

  const auto& closing = github::ClosingReference();
  struct Case {
    const char* text;
    const char* action;
    const char* account;
    const char* number;
  };
  // The action keeps the text's own case and its trailing blank. "fixed" is not one of the
  // accepted words, yet the link behind it still matches, with an empty action, so a match alone
  // does not mean that an issue is closed.
  const Case cases[] = {
      {"Fixes https://acme.korvanta.io/workspace/issues/KORVANTA-12", "Fixes ", "acme", "12"},
      {"this CLOSES HTTPS://ACME.KORVANTA.IO/WORKSPACE/ISSUES/korvanta-3", "CLOSES ", "ACME", "3"},
      {"resolves http://beta.korvanta.cloud:80/workspace/issues/77", "resolves ", "beta", "77"},
      {"see https://acme.korvanta.io/workspace/issues/5", "", "acme", "5"},
      {"fixed https://acme.korvanta.io/workspace/issues/5", "", "acme", "5"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(group(*closing.regex, c.text, closing.action), c.action) << c.text;
    EXPECT_EQ(group(*closing.regex, c.text, closing.account), c.account) << c.text;
    EXPECT_EQ(group(*closing.regex, c.text, closing.issueNumber), c.number) << c.text;
  }
  // A bare number is no closing reference: the pattern needs a full link.
  EXPECT_FALSE(group(*closing.regex, "fixes #12", 0).has_value());
}

}  // namespace
