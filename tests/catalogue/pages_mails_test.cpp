// The page shells, static pages, error pages and account mails of the store, rendered with the
// renderer the service uses, with the sample data template authors preview them with.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "pkg/templates/fs.h"
#include "pkg/templates/fs_generated.h"
#include "pkg/templates/render/render.h"

namespace {

using nlohmann::json;
using ::testing::ContainsRegex;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

// Every sample file merged into one object: store path (or directory prefix ending in "/")
// to the data of the members under it.
const json& Samples() {
  // Read once, on first use, and shared by all tests afterwards. A missing directory or malformed
  // JSON throws here and so fails the test that asks first.
  static const json samples = [] {
    json merged = json::object();
    for (const auto& entry : std::filesystem::directory_iterator(KORVANTA_SAMPLES_DIR)) {
      if (entry.path().extension() != ".json") continue;
      std::ifstream in(entry.path());
      // Keys already present are overwritten, and the directory's iteration order is unspecified.
      // A key must therefore appear in one file only, or the winner could change between machines.
      // Each file has to hold an object at its top level.
      merged.update(json::parse(in));
    }
    return merged;
  }();
  return samples;
}

// The data of the longest sample key that names the path or one of its directories.
json SampleFor(std::string_view path) {
  // Points into the static samples, so it stays valid after the loop has ended.
  const json* best = nullptr;
  std::size_t bestLength = 0;
  for (const auto& [key, value] : Samples().items()) {
    // A key names a directory only if it ends in "/". Given the keys "/saas/" and "/saas/login/",
    // the path "/saas/login/2fa.html" takes the second, 12 characters against 6. An exact key is
    // as long as the path itself and so beats any directory.
    const bool matches = key == path || (key.ends_with('/') && path.starts_with(key));
    if (matches && key.size() > bestLength) {
      best = &value;
      bestLength = key.size();
    }
  }
  // Returns a copy, so a test can overwrite fields without affecting the others. A path without a
  // sample gets an empty object.
  return best ? *best : json::object();
}

// A failed rendering is recorded and yields an empty string, so checks that a text is absent would
// pass on it; the expectation here is what fails the test. The error is read only in the failure
// message, never for a successful result.
std::string Render(std::string_view path, const json& data) {
  auto rendered = templates::render::RenderMember(templates::TemplateFS, path, data);
  EXPECT_TRUE(rendered.has_value()) << path << ": " << rendered.error().Message();
  return rendered.value_or("");
}

// Store members below the page, error and account-mail directories of both editions: every
// file but the notification and GitHub-comment families.
std::vector<std::string> PageAndMailMembers() {
  std::vector<std::string> paths;
  for (const auto& entry : templates::TemplateFS.Entries()) {
    const std::string_view path = entry.path;
    // Filters by exclusion, so a new file outside these families joins every test that loops over
    // this list and also changes the totals they expect.
    if (entry.info->IsDir() || path.find("/notifications/") != std::string_view::npos ||
        path.starts_with("/saas/github/")) {
      continue;
    }
    paths.emplace_back(path);
  }
  return paths;
}

// The first element that is closed out of order or left open, or "" when every element is
// closed in order. Void elements, self-closed SVG shapes, comments and the raw text of
// script and style elements are skipped.
std::string UnbalancedElement(std::string_view html) {
  static const std::set<std::string, std::less<>> kVoid = {
      "area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "source", "wbr"};
  // Names of the elements still open, innermost last.
  std::vector<std::string> open;
  for (std::size_t at = html.find('<'); at != std::string_view::npos; at = html.find('<', at)) {
    if (html.substr(at, 4) == "<!--") {
      // Moves to the end mark, which contains no "<", so the next search goes on behind the
      // comment. If the mark is missing, the position becomes npos and the loop ends.
      at = html.find("-->", at);
      continue;
    }
    const std::size_t end = html.find('>', at);
    if (end == std::string_view::npos) return "unterminated tag";
    std::string_view tag = html.substr(at + 1, end - at - 1);
    at = end + 1;
    if (tag.starts_with('!')) continue;  // the doctype
    const bool closing = tag.starts_with('/');
    // The slash has to go before the name is cut out, because the name ends at the first slash and
    // would otherwise be empty.
    if (closing) tag.remove_prefix(1);
    const std::string name(tag.substr(0, tag.find_first_of(" \n/")));
    if (closing) {
      // For "<b><i></b>" the list holds b and i when "</b>" arrives; i is innermost, so the result
      // is "</b>".
      if (open.empty() || open.back() != name) return "</" + name + ">";
      open.pop_back();
    } else if (!kVoid.contains(name) && !tag.ends_with('/')) {
      if (name == "script" || name == "style") {
        // Jumps to the closing tag, so that a "<" in a script, as in "i < n", is not read as a
        // tag. The name is still pushed below, and the closing tag then removes it in the usual
        // way.
        at = html.find("</" + name, at);
        if (at == std::string_view::npos) return "<" + name + ">";
      }
      open.push_back(name);
    }
  }
  // Reports the innermost element left open.
  return open.empty() ? "" : "<" + open.back() + ">";
}

TEST(PagesAndMails, EveryMemberRendersItsSampleCompletely) {
  const auto paths = PageAndMailMembers();
  // Guards the filter as well as the store: a page or mail added, removed or no longer matched
  // changes the total of 45 and stops the test.
  ASSERT_EQ(paths.size(), 15u + 30u);
  for (const auto& path : paths) {
    const json data = SampleFor(path);
    EXPECT_FALSE(data.empty()) << path << " has no sample data";
    const std::string out = Render(path, data);
    EXPECT_FALSE(out.empty()) << path;
    // Left-over braces would mean that a template action reached the output unprocessed. ZgotmplZ,
    // checked next, is the marker that Go's html/template puts in place of a value it refuses,
    // such as an address with an unsuitable scheme.
    EXPECT_THAT(out, Not(HasSubstr("{{"))) << path;
    EXPECT_THAT(out, Not(HasSubstr("ZgotmplZ"))) << path << " filtered a sample address";
    if (path.ends_with(".html")) {
      EXPECT_EQ(UnbalancedElement(out), "") << path;
    }
  }
}

TEST(PagesAndMails, ErrorPageShowsTheLinkBoxOnlyForALink) {
  for (const char* path : {"/community/errors/default.html", "/saas/errors/default.html"}) {
    // Fields that the expected strings mention are overwritten below, so those strings do not
    // depend on the sample files.
    json data = SampleFor(path);
    data["Status"] = 403;
    data["Title"] = "Forbidden";
    data["Message"] = "You may not <see> this.";
    data["Link"] = "https://acme.korvanta.io/workspace";
    data["LinkText"] = "Back to your workspace";

    const std::string withLink = Render(path, data);
    EXPECT_THAT(withLink, HasSubstr("<title>Korvanta | Error | Forbidden</title>")) << path;
    EXPECT_THAT(withLink, HasSubstr("<h1 class=\"status\">403 Forbidden</h1>")) << path;
    EXPECT_THAT(withLink, HasSubstr("Forbidden: You may not &lt;see&gt; this.")) << path;
    EXPECT_THAT(withLink, HasSubstr("<a href=\"https://acme.korvanta.io/workspace\">"
                                    "Back to your workspace</a>"))
        << path;
    EXPECT_THAT(withLink, HasSubstr("class=\"link-box\"")) << path;

    // An empty string has to count as no link. LinkText is still set, so its absence from the
    // output shows that the whole box depends on Link.
    data["Link"] = "";
    const std::string withoutLink = Render(path, data);
    EXPECT_THAT(withoutLink, Not(HasSubstr("class=\"link-box\""))) << path;
    EXPECT_THAT(withoutLink, Not(HasSubstr("Back to your workspace"))) << path;
    EXPECT_THAT(withoutLink, HasSubstr("<a class=\"login\" href=\"/\">Go to Login</a>")) << path;
  }
}

TEST(PagesAndMails, CreateUserIsTitledByInvite) {
  struct Case {
    const char* path;
    bool invite;
    const char* title;
  };
  const Case cases[] = {
      {"/community/signup/create-user.html", true, "Korvanta CE - Create User"},
      {"/community/signup/create-user.html", false, "Korvanta CE - Create Administrator"},
      {"/saas/signup/create-user.html", true, "Create a new user"},
      {"/saas/signup/create-user.html", false, "Create administrator for your account"},
  };
  for (const auto& c : cases) {
    json data = SampleFor(c.path);
    // Both the title and the value handed to the script must follow this flag, so each page is
    // rendered once with either setting.
    data["Invite"] = c.invite;
    const std::string out = Render(c.path, data);
    EXPECT_THAT(out, HasSubstr(std::string("<title>") + c.title + "</title>")) << c.path;
    // The pattern allows spaces around the bare value, since the renderer may pad it; a quoted
    // "true" would not match.
    EXPECT_THAT(out,
                ContainsRegex(std::string("invite: *") + (c.invite ? "true" : "false") + " *,"))
        << c.path;
  }
}

// Bare options come out as script values of their own kind, quoted ones as escaped strings.
TEST(PagesAndMails, ShellOptionsAreScriptValuesOfTheirKind) {
  json login = SampleFor("/saas/login/2fa.html");
  login["TOTPEnabled"] = false;
  // The quote would end the script string, and "</script>" closes the element even inside a
  // string, so neither may come out as written.
  login["AccountId"] = "acme\"</script><script>alert(1)//";
  const std::string twoFactor = Render("/saas/login/2fa.html", login);
  EXPECT_THAT(twoFactor, ContainsRegex("TOTPEnabled: *false *,"));
  EXPECT_THAT(twoFactor, Not(HasSubstr("</script><script>alert")));
  // Comes from the sample file, as do the instance id and the account endpoint below; changing
  // those samples means changing these expectations.
  EXPECT_THAT(twoFactor, HasSubstr("UserId: \"u_8d41c7\""));

  json workspace = SampleFor("/saas/workspace/workspace.html");
  workspace["DevMode"] = true;
  const std::string shell = Render("/saas/workspace/workspace.html", workspace);
  EXPECT_THAT(shell, HasSubstr("window.EDITION = \"saas\";"));
  EXPECT_THAT(shell, ContainsRegex("window.DEVELOPER_MODE = *true *;"));
  EXPECT_THAT(shell, HasSubstr("window.PUSHER_INSTANCE_ID = \"5d1c9e0a-"));
  EXPECT_THAT(shell, HasSubstr("accountEndpoint: \"https:"));

  json report = SampleFor("/saas/public/report-landscape.html");
  // An object placed bare in a script must come out as a JSON literal, with its numbers unquoted
  // and no space after the colon.
  report["Report"] = json{{"title", "Q4"}, {"pages", 2}};
  const std::string printable = Render("/saas/public/report-landscape.html", report);
  EXPECT_THAT(printable, HasSubstr("const ReportProps = {"));
  EXPECT_THAT(printable, HasSubstr("\"pages\":2"));
  EXPECT_THAT(printable, HasSubstr("size: A4 landscape;"));
}

// Community shells announce their edition and take icons from the installation; of the saas
// shells only the workspace sets the edition, and icons come from the web site.
TEST(PagesAndMails, ShellsCarryTheirEdition) {
  int shells = 0;
  for (const auto& path : PageAndMailMembers()) {
    const std::string out = Render(path, SampleFor(path));
    // Shells are recognised by their output and not by their path. If this marker changed, the
    // loop would check nothing, which is why the number of shells is compared at the end.
    if (out.find("document.getElementById(") == std::string::npos) continue;  // not a shell
    ++shells;
    const bool community = path.starts_with("/community/");
    const bool setsEdition = out.find("EDITION") != std::string::npos;
    // Comparing two booleans fails in both directions: when an edition is missing, and when a
    // shell sets one unexpectedly.
    EXPECT_EQ(setsEdition, community || path == "/saas/workspace/workspace.html") << path;
    if (community) {
      EXPECT_THAT(out, HasSubstr("window.EDITION = \"community\";")) << path;
      EXPECT_THAT(out, HasSubstr("<link rel=\"icon\" href=\"/static/static/")) << path;
    } else if (!path.starts_with("/saas/public/") && path != "/saas/workspace/report.html") {
      EXPECT_THAT(out, HasSubstr("<link rel=\"icon\" href=\"https://www.korvanta.io/")) << path;
    }
    // The entry function runs after the bundle that defines it has loaded.
    EXPECT_LT(out.find("<script src="), out.find("document.getElementById(")) << path;
  }
  EXPECT_EQ(shells, 6 + 10);

  // The workspace's globals exist before its bundle runs.
  for (const char* path :
       {"/community/workspace/workspace.html", "/saas/workspace/workspace.html"}) {
    const std::string out = Render(path, SampleFor(path));
    // The order is the reverse of the check above: globals first, then the bundle that reads them.
    EXPECT_LT(out.find("window.PUSHER_INSTANCE_ID"), out.find("<script src=")) << path;
  }
}

TEST(PagesAndMails, ExpiredResetOffersANewRequest) {
  for (const char* path : {"/community/password/password-reset-expired.html",
                           "/saas/password/password-reset-expired.html"}) {
    // Only the endpoint is supplied. The link target stays relative to the site, while the visible
    // text joins the endpoint and the path into a full address.
    const std::string out = Render(path, json{{"AccountEndpoint", "https://acme.korvanta.io"}});
    EXPECT_THAT(out, HasSubstr("<a href=\"/change-password\">"
                               "https://acme.korvanta.io/change-password</a>"))
        << path;
  }
}

// Text mails end with the rule and the recipient; the saas ones put the web site between.
TEST(PagesAndMails, TextMailsEndWithTheRecipient) {
  // Needs parentheses: with braces the two values would be taken as characters, giving "<-"
  // instead of sixty hyphens.
  const std::string rule(60, '-');
  for (const auto& path : PageAndMailMembers()) {
    if (!path.ends_with(".txt")) continue;
    json data = SampleFor(path);
    data["Recipient"] = "kim@acme.example";
    // The saas invite-accepted mail is the exception that leaves out the web site line.
    const std::string tail = path.starts_with("/saas/") && !path.ends_with("invite-accepted.txt")
                                 ? rule + "\nhttps://www.korvanta.io\nsent to: kim@acme.example\n"
                                 : rule + "\nsent to: kim@acme.example\n";
    // The tail includes the final newline, so an extra blank line at the end of a template fails
    // too.
    EXPECT_THAT(Render(path, data), EndsWith(tail)) << path;
  }
}

TEST(PagesAndMails, HtmlMailsLinkTheRecipientWhereTheyNameIt) {
  struct Case {
    const char* path;
    // False means that the recipient line must be absent even though the data supplies a
    // recipient.
    bool namesRecipient;
  };
  const Case cases[] = {
      {"/community/mail/invite.html", true},         {"/saas/mail/invite-accepted.html", true},
      {"/saas/mail/report-assessment.html", true},   {"/community/mail/password-reset.html", false},
      {"/saas/mail/email-verification.html", false},
  };
  for (const auto& c : cases) {
    json data = SampleFor(c.path);
    data["Recipient"] = "kim@acme.example";
    const std::string out = Render(c.path, data);
    EXPECT_EQ(out.find("sent to: <a href=\"mailto:kim@acme.example\"") != std::string::npos,
              c.namesRecipient)
        << c.path;
    EXPECT_THAT(out, HasSubstr("width=\"600\"")) << c.path;
  }
}

TEST(PagesAndMails, MailLinksComeFromTheData) {
  // Covers both kinds of escaping in one mail: the sender's angle brackets in the text and the
  // ampersand inside the link's address.
  const std::string invite =
      Render("/saas/mail/invite.html", json{{"Sender", "Dana <Ops>"},
                                            {"InviteLink", "https://acme.korvanta.io/i?a=1&b=2"},
                                            {"Recipient", "kim@acme.example"}});
  EXPECT_THAT(invite, HasSubstr("<strong>Dana &lt;Ops&gt;</strong> is using Korvanta"));
  EXPECT_THAT(invite, HasSubstr("href=\"https://acme.korvanta.io/i?a=1&amp;b=2\""));
  EXPECT_THAT(invite, HasSubstr(">Accept Invite</a>"));

  // A link whose scheme is not a web address never reaches the button.
  const std::string reset = Render("/community/mail/password-reset.html",
                                   json{{"PasswordResetLink", "javascript:alert(1)"}});
  EXPECT_THAT(reset, Not(HasSubstr("href=\"javascript:")));
  EXPECT_THAT(reset, HasSubstr(">javascript:alert(1)</a>"));  // shown as text only

  const std::string assessment = Render(
      "/saas/mail/report-assessment.txt",
      json{{"reportURL", "https://www.korvanta.io/r/1.pdf"}, {"Recipient", "kim@acme.example"}});
  // In the text mail the address must stand alone on its line. The data key is spelled reportURL,
  // unlike the capitalised ones, and JSON keys are case-sensitive.
  EXPECT_THAT(assessment, HasSubstr("\nhttps://www.korvanta.io/r/1.pdf\n"));
}

TEST(PagesAndMails, AnalysisReportListsEachFinding) {
  // The three findings cover the optional fields: one has all of them, one lacks version and path,
  // and one has no package either.
  const json findings = json::array({
      {{"Title", "Prototype pollution"},
       {"Severity", "CRITICAL"},
       {"Package", "lodash.merge"},
       {"Version", "4.6.1"},
       {"Path", "web/package-lock.json"},
       {"Description", "Upgrade to **4.6.2**."}},
      {{"Title", "Deprecated package"},
       {"Severity", "LOW"},
       {"Package", "request"},
       {"Description", "No longer maintained."}},
      {{"Title", "Copyleft license"}, {"Severity", "MODERATE"}, {"Description", "GPL-3.0."}},
  });
  // The double braces around Findings are needed: a single pair in braces would become a JSON
  // array of two elements instead of an object with one key.
  const json data = {{"Recipient", "kim@acme.example"}, {"JobResult", {{"Findings", findings}}}};

  // The version line reads "lodash.merge:4.6.1" with a version, "request" without a colon when it
  // is missing, and disappears when there is no package. The text mail shows no path and leaves
  // the Markdown as written.
  EXPECT_THAT(Render("/saas/mail/analysis-report.txt", data),
              HasSubstr("dependencies.\n\n"
                        "Prototype pollution\nSeverity: CRITICAL\n"
                        "Problematic version: lodash.merge:4.6.1\nUpgrade to **4.6.2**.\n\n"
                        "Deprecated package\nSeverity: LOW\n"
                        "Problematic version: request\nNo longer maintained.\n\n"
                        "Copyleft license\nSeverity: MODERATE\nGPL-3.0.\n\n"
                        "Sign up for Korvanta"));

  const std::string html = Render("/saas/mail/analysis-report.html", data);
  EXPECT_THAT(html, HasSubstr("lodash.merge:4.6.1</code>"));
  EXPECT_THAT(html, HasSubstr("Path: <code"));
  EXPECT_THAT(html, HasSubstr("<strong>4.6.2</strong>"));  // the description is Markdown
  std::size_t paths = 0;
  // Restarts one character after each hit, which moves the search forward and so lets it end at
  // npos.
  for (auto at = html.find("Path: "); at != std::string::npos; at = html.find("Path: ", at + 1)) {
    ++paths;
  }
  EXPECT_EQ(paths, 1u) << "only the finding that has a path shows one";

  // The list is present but empty; both mails must then say so in words. json::array() is explicit
  // because empty braces would give null.
  const json empty = {{"Recipient", "kim@acme.example"},
                      {"JobResult", {{"Findings", json::array()}}}};
  EXPECT_THAT(Render("/saas/mail/analysis-report.html", empty), HasSubstr("no known problems"));
  EXPECT_THAT(Render("/saas/mail/analysis-report.txt", empty), HasSubstr("no known problems"));
}

}  // namespace
