/*
 * Batch rendering is tested on small templates parsed in memory, then the loading and rendering of
 * members from TemplateFS. In the batch tests, Issues builds the data and SmallBatch holds a body
 * set and an item set, which RenderBatch joins: {{...}} prints fields of the data, while [[...]]
 * works on the list of rendered items. The store tests go through LoadMember to see which partials
 * a set defines and through RenderMember to see finished text.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/templates/fs_generated.h"
#include "pkg/templates/render/render.h"

namespace templates::render {
namespace {

using json = nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

// Ids and titles count from 1, so "#16" can only come from the sixteenth item. Each item has its
// own BaseUrl beside the outer one, and a test may change either alone. A count of 0 gives an
// empty array, not a missing key.
json Issues(int count, std::string_view titlePrefix = "Title ") {
  json items = json::array();
  for (int i = 1; i <= count; ++i) {
    items.push_back(
        {{"BaseUrl", "https://k.example"},
         {"Issue",
          {{"Id", std::to_string(i)}, {"Title", std::string(titlePrefix) + std::to_string(i)}}}});
  }
  return {{"BaseUrl", "https://k.example"}, {"AccountId", "acme"}, {"items", items}};
}

// A batch mail in the catalogue's shape, small enough to read at a glance.
struct SmallBatch {
  // Both sets get the same escaping, because the item's finished output is placed in the body as
  // it is.
  Set body;
  Set item;
  explicit SmallBatch(Escaping escaping) : body(escaping), item(escaping) {
    bool html = escaping == Escaping::kHtml;
    // GoogleTest's ASSERT macros can't be used in a constructor, so a failed parse is recorded
    // here and the test goes on.
    EXPECT_TRUE(body.Parse("footer", "{{define \"footer\"}}-- {{.AccountId}}{{end}}"));
    // The line break after [[.]] ends each item's line, and the one before [[end]] belongs to the
    // "There are" sentence. With nothing left over, the footer therefore follows the last item's
    // line directly.
    EXPECT_TRUE(body.Parse(
        "body", std::string(html ? "<table>" : "") +
                    "New issues:\n[[range items 15]][[.]]\n[[end]][[if gt (len (rest 15)) 0]]"
                    "There are [[len (rest 15)]] more new issues, review them here: " +
                    (html ? "<a href=\"{{.BaseUrl}}/workspace/issues?status=OPEN\">list</a>"
                          : "{{.BaseUrl}}/workspace/issues?status=OPEN") +
                    "\n[[end]]{{template \"footer\" .}}" + (html ? "</table>" : "")));
    EXPECT_TRUE(
        item.Parse("item", html ? "<tr><td><a href=\"{{.BaseUrl}}/workspace/issues/{{.Issue.Id}}\">"
                                  "#{{.Issue.Id}} - {{.Issue.Title}}</a></td></tr>"
                                : "#{{.Issue.Id}} - {{.Issue.Title}}"));
  }
  // A failure comes back as text with "error: " in front, so the same string matchers serve good
  // and bad data.
  std::string Render(const json& data) {
    auto out = RenderBatch(body, "body", item, "item", data);
    return out ? *out : "error: " + out.error().Message();
  }
};

TEST(Batch, ShowsAtMostFifteenItemsAndCountsTheRest) {
  SmallBatch batch(Escaping::kNone);
  EXPECT_EQ(batch.Render(Issues(0)), "New issues:\n-- acme");
  // A missing "items" key renders like an empty list.
  EXPECT_EQ(batch.Render(json{{"AccountId", "acme"}}), "New issues:\n-- acme");

  // Fifteen is the last count that fits: rest 15 is empty, so the sentence about more issues must
  // be absent.
  std::string fifteen = batch.Render(Issues(15));
  EXPECT_THAT(fifteen, HasSubstr("#1 - Title 1\n#2 - Title 2\n"));
  EXPECT_THAT(fifteen, HasSubstr("#15 - Title 15\n-- acme"));
  EXPECT_THAT(fifteen, Not(HasSubstr("There are")));

  // One item past the limit: rest 15 holds only the sixteenth, which is counted but not shown.
  std::string sixteen = batch.Render(Issues(16));
  EXPECT_THAT(sixteen, HasSubstr("#15 - Title 15\nThere are 1 more new issues, review them here: "
                                 "https://k.example/workspace/issues?status=OPEN\n-- acme"));
  EXPECT_THAT(sixteen, Not(HasSubstr("#16")));

  // 40 items less the 15 shown leave 25.
  EXPECT_THAT(batch.Render(Issues(40)), HasSubstr("There are 25 more new issues"));
}

TEST(Batch, ItemsAreEscapedOnceAndValuesNeverBecomeActions) {
  SmallBatch batch(Escaping::kHtml);
  // The prefix carries both markup and something that looks like an action; the number follows its
  // final blank, which gives the "1" at the end of the first title.
  json data = Issues(16, "<script>x</script> [[len (rest 0)]] ");
  data["AccountId"] = "a[[.]]b";
  // Only the outer BaseUrl changes. The item links keep the address from Issues, while the link in
  // the body takes this one.
  data["BaseUrl"] = "https://k.example/[[.]]";
  std::string out = batch.Render(data);
  // The "<" of the title must appear as "&lt;"; a second escaping by the body would make it
  // "&amp;lt;". The brackets stay literal text.
  EXPECT_THAT(out, HasSubstr("<tr><td><a href=\"https://k.example/workspace/issues/1\">#1 - "
                             "&lt;script&gt;x&lt;/script&gt; [[len (rest 0)]] 1</a></td></tr>"));
  EXPECT_THAT(out, HasSubstr("There are 1 more new issues, review them here: "
                             "<a href=\"https://k.example/[[.]]/workspace/issues?status=OPEN\">"));
  EXPECT_THAT(out, HasSubstr("-- a[[.]]b</table>"));
}

// Each count gives its own lists, whichever count was asked for first.
TEST(Batch, ListsOfDifferentCountsInOneBody) {
  Set body(Escaping::kNone), item(Escaping::kNone);
  // Several limits are used in one body, with a larger one after a smaller one, so a list kept
  // from an earlier call would show up as wrong output.
  ASSERT_TRUE(body.Parse("body", "[[range items 2]][[.]],[[end]]|[[range rest 3]][[.]],[[end]]|"
                                 "[[len (items 40)]] [[len (rest 40)]] [[len (rest 2)]]|"
                                 "[[range items 3]][[.]],[[end]]"));
  ASSERT_TRUE(item.Parse("item", "{{.Issue.Id}}"));
  auto out = RenderBatch(body, "body", item, "item", Issues(5));
  ASSERT_TRUE(out) << out.error().Message();
  // With five items: items 2 gives 1 and 2, rest 3 gives 4 and 5, items 40 has all 5, rest 40 has
  // 0, rest 2 has 3, and items 3 gives 1 to 3.
  EXPECT_EQ(*out, "1,2,|4,5,|5 0 3|1,2,3,");
}

TEST(Batch, BadItemsAreReportedNotRendered) {
  SmallBatch batch(Escaping::kNone);
  // Unlike a missing key, a value of the wrong type is an error.
  EXPECT_THAT(batch.Render(json{{"items", "nope"}}), HasSubstr("items must be an array"));
  json data = Issues(1);
  // Issue is now a string, so looking up .Issue.Id fails in the item template, and that error has
  // to reach the caller of RenderBatch.
  data["items"][0]["Issue"] = "flat";
  EXPECT_THAT(batch.Render(data), HasSubstr("can't evaluate field Id in type string"));
}

TEST(Store, MailMembersComeWithTheHeaderAndFootersOfTheirVariant) {
  for (std::string_view extension : {".html", ".txt"}) {
    auto set = LoadMember(TemplateFS,
                          "/community/notifications/user-signup-mail" + std::string(extension));
    ASSERT_TRUE(set.has_value()) << set.error().Message();
    // These partials are defined under names that include the extension, such as
    // "mail-header.txt".
    for (std::string_view piece : {"mail-header", "mail-footer", "mail-footer-no-links"}) {
      EXPECT_TRUE(set->Defines(std::string(piece) + std::string(extension))) << piece;
    }
    EXPECT_EQ(set->GetEscaping(), EscapingFor(extension));
  }
  auto out = RenderMember(TemplateFS, "saas/notifications/user-signup-mail.txt",
                          json{{"Subject", "SUBJECT-7"},
                               {"UserInviteEmail", "new@acme.example"},
                               {"InboxLink", "https://acme.example/inbox"},
                               {"NotificationSettingsLink", "https://acme.example/settings"},
                               {"TeamLinkAbsolute", "https://acme.example/team"},
                               {"AccountId", "acme"}});
  ASSERT_TRUE(out.has_value()) << out.error().Message();
  EXPECT_THAT(*out, HasSubstr("SUBJECT-7"));
  EXPECT_THAT(*out, HasSubstr("new@acme.example"));
  EXPECT_THAT(*out, HasSubstr("https://acme.example/inbox"));
}

TEST(Store, IssueMembersComeWithThePartialsOfTheirVariantOnly) {
  auto html = LoadMember(TemplateFS, "/saas/notifications/issues/issue-created.tpl.html");
  ASSERT_TRUE(html.has_value()) << html.error().Message();
  // Here the partials go by bare names, the same in both variants, so loading the wrong variant's
  // files would not show in the name alone.
  for (std::string_view name : {"header", "footer-watcher", "issue-summary", "issue-type"}) {
    EXPECT_TRUE(html->Defines(name)) << name;
  }
  EXPECT_FALSE(html->Defines("issue-summary.tpl.txt"));
  auto text = LoadMember(TemplateFS, "/saas/notifications/issues/issue-created.tpl.txt");
  ASSERT_TRUE(text.has_value()) << text.error().Message();
  EXPECT_TRUE(text->Defines("issue-summary"));
  EXPECT_FALSE(text->Defines("header"));  // an HTML-only partial
  // Inbox members stand alone.
  auto inbox = LoadMember(TemplateFS, "/community/notifications/user-welcome-inbox.md");
  ASSERT_TRUE(inbox.has_value()) << inbox.error().Message();
  EXPECT_FALSE(inbox->Defines("mail-header.txt"));
}

TEST(Store, BatchBodyFromTheStore) {
  // Sixteen items are one more than the stored body shows, so the list and the sentence about the
  // rest are both exercised.
  json data = Issues(16);
  // Severity sits on the item itself, beside Issue; Issues does not set it.
  for (auto& item : data["items"]) item["Severity"] = "HIGH";
  auto out = RenderMember(TemplateFS,
                          "/community/notifications/issues/issue-created.batch.body.tpl.txt", data);
  ASSERT_TRUE(out.has_value()) << out.error().Message();
  EXPECT_THAT(*out, HasSubstr("Title 15"));
  EXPECT_THAT(*out, Not(HasSubstr("Title 16")));
  EXPECT_THAT(*out, HasSubstr("There are 1 more new issues"));
  // A "[[" left in the output would mean that a batch action was printed instead of run.
  EXPECT_THAT(*out, Not(HasSubstr("[[")));
}

TEST(Store, MissingMembersAreReported) {
  // The doubled slash and the missing leading one are deliberate input: the message must name the
  // cleaned path.
  auto set = LoadMember(TemplateFS, "community//nowhere.html");
  ASSERT_FALSE(set.has_value());
  EXPECT_THAT(set.error().Message(), HasSubstr("/community/nowhere.html"));
  EXPECT_THAT(RenderMember(TemplateFS, "/community/notifications", json()).error().Message(),
              HasSubstr("is a directory"));
}

}  // namespace
}  // namespace templates::render
