// The notification mails, inbox texts, issue notifications and GitHub comments of the store,
// rendered as the service renders them, starting from the embedded sample data.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "pkg/templates/fs_generated.h"
#include "pkg/templates/render/render.h"
#include "pkg/templates/samples/samples.h"

namespace {

using nlohmann::json;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

// A missing sample is recorded as a failure without ending the test, and the caller gets an empty
// object. Reading a key of that object with at() then throws.
json Sample(std::string_view path) {
  auto data = templates::samples::For(path);
  EXPECT_TRUE(data.has_value()) << data.error().Message();
  return data.value_or(json::object());
}

// A failed render is recorded here and gives the empty text. Checks that something is absent pass
// on an empty text, so this expectation is what fails the test in that case.
std::string Render(std::string_view path, const json& data) {
  auto rendered = templates::render::RenderMember(templates::TemplateFS, path, data);
  EXPECT_TRUE(rendered.has_value()) << path << ": " << rendered.error().Message();
  return rendered.value_or("");
}

std::string Trimmed(std::string text) {
  // The emptiness check must come first, because back() on an empty string is undefined. Only the
  // end is stripped; leading space stays.
  while (!text.empty() && std::string_view(" \t\r\n").find(text.back()) != std::string::npos) {
    text.pop_back();
  }
  return text;
}

// The text of an HTML fragment without its tags.
std::string WithoutTags(std::string_view html) {
  std::string text;
  bool inTag = false;
  for (char c : html) {
    // The opening bracket is tested before the character is appended and the closing one after it,
    // so neither reaches the text. Swapping the two tests would leave brackets behind.
    if (c == '<') inTag = true;
    if (!inTag) text += c;
    if (c == '>') inTag = false;
  }
  return text;
}

std::size_t Count(std::string_view text, std::string_view what) {
  std::size_t count = 0;
  // The search resumes one character after the start of the last match, so overlapping matches
  // count too: "aa" is found twice in "aaa".
  for (auto at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) {
    ++count;
  }
  return count;
}

// Renders each embedded file with the sample found under the same path, so a template whose sample
// is missing or does not fit it fails here. Double braces or double square brackets in the result
// count as template syntax that was not carried out.
TEST(NotificationsTest, EveryMemberRendersWithItsSampleData) {
  std::size_t files = 0;
  for (const auto& entry : templates::TemplateFS.Entries()) {
    if (entry.info->IsDir()) continue;
    ++files;
    const std::string text = Render(entry.path, Sample(entry.path));
    EXPECT_THAT(text, Not(HasSubstr("{{"))) << entry.path;
    EXPECT_THAT(text, Not(HasSubstr("[["))) << entry.path;
  }
  // The exact number catches a walk that skips files or finds none, which the loop alone would let
  // pass. It has to change whenever an embedded file is added or removed.
  EXPECT_EQ(files, 164u);
}

TEST(NotificationsTest, FootersWithoutLinks) {
  // Community: the no-links footers are empty definitions.
  for (std::string_view member : {"/community/notifications/user-signup-mail.html",
                                  "/community/notifications/user-signup-mail.txt"}) {
    // Loading the set, rather than rendering the member, lets one named definition run alone, so
    // that its own output can be compared with the empty string.
    auto set = templates::render::LoadMember(templates::TemplateFS, member);
    ASSERT_TRUE(set.has_value()) << set.error().Message();
    const std::string name =
        member.ends_with(".html") ? "mail-footer-no-links.html" : "mail-footer-no-links.txt";
    auto footer = set->Execute(name, Sample(member));
    ASSERT_TRUE(footer.has_value()) << footer.error().Message();
    EXPECT_EQ(*footer, "") << name;
  }

  // Saas: account-closed ends with the workspace sentence and carries no footer links.
  for (std::string_view member : {"/saas/notifications/account-closed-mail.html",
                                  "/saas/notifications/account-closed-mail.txt"}) {
    json data = Sample(member);
    // Both links are put into the data so that their absence from the text is the template's doing
    // and not a gap in the sample.
    data["InboxLink"] = "https://acme.korvanta.io/workspace/inbox";
    data["NotificationSettingsLink"] = "https://acme.korvanta.io/workspace/user";
    const std::string text = Render(member, data);
    EXPECT_THAT(text, Not(HasSubstr("/workspace/inbox"))) << member;
    EXPECT_THAT(text, Not(HasSubstr("/workspace/user"))) << member;
    EXPECT_THAT(text, Not(HasSubstr("Manage notifications settings"))) << member;
    // The last occurrence marks the closing sentence. Only the text from there on must be without
    // anchors; a link further up in the mail is allowed.
    const std::size_t sentence = text.rfind("as part of notifications for the");
    ASSERT_NE(sentence, std::string::npos) << member;
    const std::string after = text.substr(sentence);
    EXPECT_THAT(after, HasSubstr("acme")) << member;
    EXPECT_THAT(after, Not(HasSubstr("<a "))) << member;
    if (member.ends_with(".txt")) {
      // Only the text mail is held to ending with the sentence itself; trailing line breaks do not
      // matter.
      EXPECT_THAT(Trimmed(text), EndsWith("acme workspace."));
    }
  }
}

// A batch of `count` distinct issues, from the sample's first item.
json Batch(std::string_view path, int count) {
  json data = Sample(path);
  // The item is copied out before the list is replaced, since the next line discards the original.
  // A sample with no items makes at() throw.
  const json item = data.at("items").at(0);
  data["items"] = json::array();
  for (int i = 0; i < count; ++i) {
    json issue = item;
    // Ids run from 5000 upwards, so for up to 100 issues each one starts with "50". The batch test
    // counts "#50" and relies on this.
    issue["Issue"]["Id"] = std::to_string(5000 + i);
    data["items"].push_back(issue);
  }
  return data;
}

// Checks the limit from both sides: 15 issues are all listed with no extra line, while 16 list 15
// and report 16 - 15 = 1 left out. With 40 issues the line reports 25, and an empty batch still
// renders its opening sentence and settings link.
TEST(NotificationsTest, BatchListsAtMostFifteenIssues) {
  struct Case {
    int issues;
    int listed;
    std::string more;  // the line about issues left out, or "" for none
  };
  const Case cases[] = {{0, 0, ""},
                        {15, 15, ""},
                        {16, 15, "There are 1 more new issues"},
                        {40, 15, "There are 25 more new issues"}};
  for (std::string_view path : {"/community/notifications/issues/issue-created.batch.body.tpl.html",
                                "/community/notifications/issues/issue-created.batch.body.tpl.txt",
                                "/saas/notifications/issues/issue-created.batch.body.tpl.html",
                                "/saas/notifications/issues/issue-created.batch.body.tpl.txt"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(path) + " with " + std::to_string(c.issues));
      const std::string text = Render(path, Batch(path, c.issues));
      EXPECT_THAT(text, HasSubstr("that need to be reviewed:"));
      EXPECT_THAT(text, HasSubstr("Manage notifications settings"));
      // Each listed issue has to contribute exactly one "#50", so a template that prints an id
      // twice breaks this count.
      EXPECT_EQ(Count(text, "#50"), static_cast<std::size_t>(c.listed));
      if (c.listed > 0) {
        // With ids starting at 5000, the fifteenth issue is 5014 and the sixteenth would be 5015.
        // Together the two checks show that the first fifteen are kept, not some other fifteen.
        EXPECT_THAT(text, HasSubstr("#5014 - "));
      }
      EXPECT_THAT(text, Not(HasSubstr("#5015 - ")));
      if (c.more.empty()) {
        EXPECT_EQ(Count(text, "There are "), 1u);  // the opening sentence only
      } else {
        EXPECT_THAT(text, HasSubstr(c.more));
        EXPECT_THAT(text, HasSubstr("status=OPEN"));
      }
    }
  }
}

// Runs every status with a named author and with an empty author object, which must be shown as
// the automation. ARCHIVED stands for a status without a verb of its own.
TEST(NotificationsTest, StatusChangeSentence) {
  struct Case {
    std::string status;
    std::string verb;  // "" when no verb may stand
  };
  const Case cases[] = {
      {"OPEN", "re-opened"}, {"CLOSED", "closed"}, {"IGNORED", "ignored"}, {"ARCHIVED", ""}};
  for (std::string_view path : {"/community/notifications/issues/issue-status-changed.tpl.txt",
                                "/saas/notifications/issues/issue-status-changed.tpl.txt",
                                "/community/notifications/issues/issue-status-changed.tpl.html",
                                "/saas/notifications/issues/issue-status-changed.tpl.html"}) {
    for (const Case& c : cases) {
      for (bool automated : {false, true}) {
        SCOPED_TRACE(std::string(path) + " " + c.status + (automated ? " automated" : ""));
        json data = Sample(path);
        data["Issue"]["Status"] = c.status;
        data["Author"] = automated ? json::object() : json{{"Name", "Dana Whitfield"}};
        const std::string text = Render(path, data);
        const std::size_t start = text.find("Issue has been");
        ASSERT_NE(start, std::string::npos);
        // The sentence runs to the end of its line. If no line break follows, the length is larger
        // than what remains and substr stops at the end of the text. Tags are removed so that
        // markup between "by" and the name does not break the match.
        const std::string sentence =
            WithoutTags(text.substr(start, text.find('\n', start) - start));
        const std::string actor = automated ? "Korvanta (automation)" : "Dana Whitfield";
        EXPECT_THAT(sentence, HasSubstr("by " + actor));
        if (automated) {
          EXPECT_THAT(text, Not(HasSubstr("Dana Whitfield")));
        }
        for (std::string_view verb : {"re-opened", "closed", "ignored"}) {
          // Each verb must be present exactly when it belongs to the case. For ARCHIVED the
          // expected verb is empty and equals none of the three, so all of them must be absent.
          EXPECT_EQ(sentence.find(verb) != std::string::npos, verb == c.verb) << sentence;
        }
      }
    }
  }
}

TEST(NotificationsTest, BadgesOnlyForListedValues) {
  // Pairs each value with the colour that identifies its badge. An empty colour marks a value that
  // must get no badge.
  const std::vector<std::pair<std::string, std::string>> severities = {
      {"LOW", "rgb(22, 189, 202)"},
      {"MODERATE", "rgb(255, 138, 76)"},
      {"HIGH", "rgb(240, 82, 82)"},
      {"CRITICAL", "rgb(139, 92, 246)"},
      {"SEVERE", ""},
      {"", ""}};
  const std::vector<std::pair<std::string, std::string>> types = {
      {"USER", "rgb(6, 148, 162)"},      {"DEPRECATION", "rgb(245, 158, 11)"},
      {"LICENSE", "rgb(236, 72, 153)"},  {"ADVISORY", "rgb(99, 102, 241)"},
      {"UPSTREAM", "rgb(16, 185, 129)"}, {"MALWARE", ""}};
  for (std::string_view path : {"/community/notifications/issues/issue-created.tpl.html",
                                "/saas/notifications/issues/issue-created.tpl.html"}) {
    for (const auto& [severity, colour] : severities) {
      json data = Sample(path);
      data["Severity"] = severity;
      const std::string text = Render(path, data);
      for (const auto& [other, otherColour] : severities) {
        // An empty colour would be found in any text, so it cannot be searched for.
        if (otherColour.empty()) continue;
        // Only the colour of the current value may occur: HIGH allows its own and rules out the
        // other three. For SEVERE and the empty severity no listed colour matches, so all four
        // must be missing.
        EXPECT_EQ(text.find(otherColour) != std::string::npos, otherColour == colour)
            << path << " severity " << severity << " colour of " << other;
      }
    }
    for (const auto& [type, colour] : types) {
      json data = Sample(path);
      data["Issue"]["Type"] = type;
      const std::string text = Render(path, data);
      for (const auto& [other, otherColour] : types) {
        if (otherColour.empty()) continue;
        EXPECT_EQ(text.find(otherColour) != std::string::npos, otherColour == colour)
            << path << " type " << type << " colour of " << other;
      }
      if (colour.empty()) {
        // A type without a badge must not show up as plain text either. The severities get no such
        // check; one of them is the empty string, which every text contains.
        EXPECT_THAT(text, Not(HasSubstr(type)));
      }
    }
  }
}

TEST(NotificationsTest, GithubStatusCommentNamesItsActor) {
  constexpr std::string_view kPath = "/saas/github/status-change.comment.tpl.md";
  json data = Sample(kPath);
  data["Issue"]["Status"] = "CLOSED";
  const std::string workspace = data.at("Workspace");

  // The three variants are copied after the status is set, so they differ only in the user. A
  // GitHub name gives a mention, an empty one falls back to a link to the user's workspace page,
  // and no user at all gives the automation.
  json mention = data;
  mention["User"]["ProfileSettings"]["GitHubUser"] = "dwhitfield";
  json linked = data;
  linked["User"]["ProfileSettings"]["GitHubUser"] = "";
  json automation = data;
  automation.erase("User");

  const struct {
    // A reference, so the variants above must outlive the table.
    const json& data;
    std::string actor;
  } cases[] = {
      {mention, "@dwhitfield closed"},
      {linked, "[@" + data["User"]["Name"].get<std::string>() + "](" + workspace + "/users/" +
                   data["User"]["Id"].get<std::string>() + ") closed"},
      {automation, "Korvanta (automation) closed"},
  };
  for (const auto& c : cases) {
    const std::string text = Render(kPath, c.data);
    EXPECT_THAT(text, HasSubstr(c.actor));
    EXPECT_THAT(text, HasSubstr("the linked Korvanta issue [#"));
  }
  // A mention replaces the profile link; the two must not appear together.
  EXPECT_THAT(Render(kPath, mention), Not(HasSubstr("/users/")));
}

TEST(NotificationsTest, UserNamedByAddressAloneWithoutAName) {
  for (std::string_view edition : {"/community", "/saas"}) {
    for (std::string_view event : {"user-change-role", "user-change-status"}) {
      for (std::string_view suffix : {"-inbox.md", "-mail.html", "-mail.txt"}) {
        const std::string path =
            std::string(edition) + "/notifications/" + std::string(event) + std::string(suffix);
        json data = Sample(path);
        const std::string email = data.at("UserEmail");
        const std::string name = data.at("UserName");
        // The first rendering proves that the template shows the name at all. Without it, the
        // checks on the nameless text could pass for a template that never used the name.
        const std::string withName = Render(path, data);
        EXPECT_THAT(withName, HasSubstr(name)) << path;
        data["UserName"] = "";
        const std::string without = Render(path, data);
        EXPECT_THAT(without, HasSubstr(email)) << path;
        // Nothing of the name's frame is left: no empty emphasis and no brackets round the address.
        for (const std::string& leftover : std::vector<std::string>{
                 "()", "____", "<strong></strong>", "(__", "(<strong>", std::string("(") + email}) {
          EXPECT_THAT(without, Not(HasSubstr(leftover))) << path;
        }
      }
    }
  }
}

TEST(NotificationsTest, SubscriptionLinkOnlyForBilling) {
  for (std::string_view member : {"subscription-updated-inbox.md", "subscription-updated-mail.html",
                                  "subscription-updated-mail.txt"}) {
    const std::string path = "/saas/notifications/" + std::string(member);
    for (bool billing : {true, false}) {
      json data = Sample(path);
      // A braced list of plain strings becomes a JSON array, so a single role is still a list with
      // one entry.
      data["Iam"]["Roles"] = billing ? json{"admin", "billing"} : json{"admin"};
      const std::string text = Render(path, data);
      // The inbox text carries the relative link and the mails the absolute one. Link and wording
      // must both appear with the billing role and both vanish without it.
      const std::string link = member.ends_with(".md") ? data.at("SubscriptionLinkRelative")
                                                       : data.at("SubscriptionLinkAbsolute");
      EXPECT_EQ(text.find(link) != std::string::npos, billing) << path;
      EXPECT_EQ(text.find("Manage your subscription") != std::string::npos, billing) << path;
    }
  }
}

TEST(NotificationsTest, RoleChangeTargetByReadOnly) {
  for (std::string_view edition : {"/community", "/saas"}) {
    for (std::string_view suffix : {"-inbox.md", "-mail.html", "-mail.txt"}) {
      const std::string path =
          std::string(edition) + "/notifications/user-change-role-target" + std::string(suffix);
      for (bool readOnly : {true, false}) {
        json data = Sample(path);
        // The role list and its printed form are separate fields, so both are set to keep the data
        // consistent.
        data["NewRoles"] = readOnly ? json{"read-only"} : json{"admin", "billing"};
        data["RolesString"] = readOnly ? "read-only" : "admin, billing";
        const std::string text = Render(path, data);
        // A greeting belongs to the read-only text and "Attention" to the other, so exactly one of
        // them may appear. Both spellings are accepted because a name may or may not follow "Hi".
        const bool greeted =
            text.find("Hi ") != std::string::npos || text.find("Hi,") != std::string::npos;
        EXPECT_EQ(greeted, readOnly) << path;
        EXPECT_EQ(text.find("Attention") != std::string::npos, !readOnly) << path;
        if (!readOnly) {
          EXPECT_THAT(text, HasSubstr("admin, billing")) << path;
        }
        EXPECT_THAT(text, HasSubstr("Explore your dashboard")) << path;
        // The absolute dashboard link is expected in all three formats, the inbox text included.
        EXPECT_THAT(text, HasSubstr(data.at("DashboardLinkAbsolute").get<std::string>())) << path;
      }
    }
  }
}

}  // namespace
