/*
 * Checks the built-in template catalogue from its tree shape down to its bytes and timestamps. The
 * expected directories are written out in kTree, whose name lists are split up and compared with
 * what Readdir and Lookup return. Contents are compared with the source files below
 * KORVANTA_CATALOGUE_DIR, so that directory must be readable while the tests run. The tests only
 * read the constant TemplateFS and leave nothing behind for one another, so their order does not
 * matter.
 */
#include <gtest/gtest.h>
#include <libdeflate.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "pkg/templates/fs_generated.h"
#include "tests/support/compress.h"
#include "tests/support/files.h"

namespace templates {
namespace {

using namespace std::chrono;

// Every directory of the catalogue with its entries in stored order; "/" marks a directory.
const std::vector<std::pair<std::string, std::string>> kTree = {
    {"/", "community/ saas/"},
    {"/community", "errors/ login/ mail/ notifications/ password/ signup/ workspace/"},
    {"/community/errors", "default.html"},
    {"/community/login", "2fa.html login.html"},
    {"/community/mail",
     "invite-accepted.html invite-accepted.txt invite.html invite.txt password-reset.html "
     "password-reset.txt"},
    {"/community/notifications",
     "issues/ mail-footer-no-links.html mail-footer-no-links.txt mail-footer.html mail-footer.txt "
     "mail-header.html mail-header.txt user-change-role-inbox-summary.md user-change-role-inbox.md "
     "user-change-role-mail.html user-change-role-mail.txt "
     "user-change-role-target-inbox-summary.md user-change-role-target-inbox.md "
     "user-change-role-target-mail.html user-change-role-target-mail.txt "
     "user-change-status-inbox-summary.md user-change-status-inbox.md user-change-status-mail.html "
     "user-change-status-mail.txt user-request-invite-inbox-summary.md "
     "user-request-invite-inbox.md user-request-invite-mail.html user-request-invite-mail.txt "
     "user-signup-inbox-summary.md user-signup-inbox.md user-signup-mail.html user-signup-mail.txt "
     "user-welcome-inbox-summary.md user-welcome-inbox.md"},
    {"/community/notifications/issues",
     "issue-comment.tpl.html issue-comment.tpl.txt issue-created.batch.body.tpl.html "
     "issue-created.batch.body.tpl.txt issue-created.batch.item.tpl.html "
     "issue-created.batch.item.tpl.txt issue-created.tpl.html issue-created.tpl.txt "
     "issue-severity-changed.tpl.html issue-severity-changed.tpl.txt issue-status-changed.tpl.html "
     "issue-status-changed.tpl.txt partials/"},
    {"/community/notifications/issues/partials",
     "comment.tpl.html footer-watcher.tpl.html footer-watcher.tpl.txt footer.tpl.html "
     "footer.tpl.txt header.tpl.html issue-severity.tpl.html issue-status.tpl.html "
     "issue-summary-variant-3.tpl.html issue-summary.tpl.html issue-summary.tpl.txt "
     "issue-type.tpl.html"},
    {"/community/password",
     "password-reset-expired.html password-reset-obsolete.html password-reset-request.html "
     "password-reset-submit.html"},
    {"/community/signup", "create-user.html"},
    {"/community/workspace", "workspace.html"},
    {"/saas",
     "errors/ github/ login/ mail/ notifications/ password/ public/ signup/ verification/ "
     "workspace/"},
    {"/saas/errors", "default.html"},
    {"/saas/github", "comment.tpl.md issue-cloned.comment.tpl.md status-change.comment.tpl.md"},
    {"/saas/login", "2fa.html login.html select-workspace.html"},
    {"/saas/mail",
     "analysis-report.html analysis-report.txt email-verification.html email-verification.txt "
     "invite-accepted.html invite-accepted.txt invite.html invite.txt "
     "notification-email-verification.html notification-email-verification.txt password-reset.html "
     "password-reset.txt report-assessment.html report-assessment.txt"},
    {"/saas/notifications",
     "account-closed-mail.html account-closed-mail.txt issues/ mail-footer-no-links.html "
     "mail-footer-no-links.txt mail-footer.html mail-footer.txt mail-header.html mail-header.txt "
     "subscription-updated-inbox-summary.md subscription-updated-inbox.md "
     "subscription-updated-mail.html subscription-updated-mail.txt "
     "user-change-role-inbox-summary.md user-change-role-inbox.md user-change-role-mail.html "
     "user-change-role-mail.txt user-change-role-target-inbox-summary.md "
     "user-change-role-target-inbox.md user-change-role-target-mail.html "
     "user-change-role-target-mail.txt user-change-status-inbox-summary.md "
     "user-change-status-inbox.md user-change-status-mail.html user-change-status-mail.txt "
     "user-request-invite-inbox-summary.md user-request-invite-inbox.md "
     "user-request-invite-mail.html user-request-invite-mail.txt "
     "user-role-upgrade-request-inbox-summary.md user-role-upgrade-request-inbox.md "
     "user-role-upgrade-request-mail.html user-role-upgrade-request-mail.txt "
     "user-signup-inbox-summary.md user-signup-inbox.md user-signup-mail.html user-signup-mail.txt "
     "user-welcome-inbox-summary.md user-welcome-inbox.md"},
    {"/saas/notifications/issues",
     "issue-comment.tpl.html issue-comment.tpl.txt issue-created.batch.body.tpl.html "
     "issue-created.batch.body.tpl.txt issue-created.batch.item.tpl.html "
     "issue-created.batch.item.tpl.txt issue-created.tpl.html issue-created.tpl.txt "
     "issue-severity-changed.tpl.html issue-severity-changed.tpl.txt issue-status-changed.tpl.html "
     "issue-status-changed.tpl.txt partials/"},
    {"/saas/notifications/issues/partials",
     "comment.tpl.html footer-watcher.tpl.html footer-watcher.tpl.txt footer.tpl.html "
     "footer.tpl.txt header.tpl.html issue-severity.tpl.html issue-status.tpl.html "
     "issue-summary-variant-1.tpl.html issue-summary-variant-2.tpl.html "
     "issue-summary-variant-3.tpl.html issue-summary.tpl.html issue-summary.tpl.txt "
     "issue-type.tpl.html"},
    {"/saas/password",
     "password-reset-expired.html password-reset-obsolete.html password-reset-request.html "
     "password-reset-submit.html"},
    {"/saas/public", "report-landscape.html"},
    {"/saas/signup", "create-account.html create-user.html"},
    {"/saas/verification",
     "email-verification-expired.html email-verification-finish.html "
     "email-verification-obsolete.html"},
    {"/saas/workspace", "report.html workspace.html"},
};

// Extraction skips whitespace, so an empty list gives an empty vector. The lists in kTree are
// adjacent string literals that the language joins without a separator: a piece that lacks its
// trailing blank would merge two names into one and fail the entry count.
std::vector<std::string> split(const std::string& names) {
  std::vector<std::string> out;
  std::istringstream in(names);
  for (std::string name; in >> name;) out.push_back(name);
  return out;
}

// Catalogue paths begin with "/", so they are appended to the directory as they are. A file that
// cannot be read comes back as an empty text, which the caller must reject.
std::string sourceText(std::string_view path) {
  return test_support::readFile(std::string(KORVANTA_CATALOGUE_DIR) + std::string(path))
      .value_or("");
}

// Adding nanoseconds to a whole day gives a time point in nanoseconds, which is the precision of
// the stored times.
TimePoint utc(sys_days day, nanoseconds timeOfDay) { return TimePoint{day + timeOfDay}; }
// A whole second; the tests add the fraction, so that 941646399ns stands for 08:40:03.941646399 on
// that day.
const TimePoint kWrittenAt = utc(2023y / 6 / 16, 8h + 40min + 3s);

TEST(CatalogueTest, ShapeNamesAndEntryOrder) {
  std::size_t directories = 0;
  std::size_t files = 0;
  for (const PathEntry& entry : TemplateFS.Entries()) {
    (entry.info->IsDir() ? directories : files) += 1;
  }
  // The three totals belong together, 24 + 164 = 188. Adding or removing a template changes them
  // along with kTree.
  EXPECT_EQ(TemplateFS.Entries().size(), 188u);
  EXPECT_EQ(directories, 24u);
  EXPECT_EQ(files, 164u);

  // With equal sizes and distinct paths in kTree, opening each of them below leaves no directory
  // of the catalogue unvisited.
  ASSERT_EQ(kTree.size(), directories);
  for (const auto& [path, names] : kTree) {
    auto opened = TemplateFS.Open(path);
    ASSERT_TRUE(opened) << path;
    // The root is named "/", another directory by its last element: in "/saas/mail" the last slash
    // is at 5, so the name starts at 6 and is "mail".
    EXPECT_EQ((*opened)->Stat().Name(), path == "/" ? "/" : path.substr(path.rfind('/') + 1));
    // A count of 0 asks for everything that is left, which is the whole directory on a fresh
    // handle.
    const ReaddirResult listing = (*opened)->Readdir(0);
    const std::vector<std::string> expected = split(names);
    // This has to stop the test, because the loop below indexes the listing with positions of the
    // expected names.
    ASSERT_EQ(listing.entries.size(), expected.size()) << path;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      const EntryInfo* entry = listing.entries[i];
      // The mark is not part of the stored name: "issues/" means a directory whose record is
      // called "issues".
      const bool isDir = expected[i].ends_with('/');
      const std::string name = isDir ? expected[i].substr(0, expected[i].size() - 1) : expected[i];
      EXPECT_EQ(entry->Name(), name) << path;
      EXPECT_EQ(entry->IsDir(), isDir) << path << " " << name;
      // Each listed record is the very one stored under its path.
      EXPECT_EQ(TemplateFS.Lookup((path == "/" ? "" : path) + "/" + name), entry) << name;
    }
  }
}

// These expectations are spelled out without kTree and split, so a mistake in the table or in its
// parsing cannot hide here.
TEST(CatalogueTest, SpotChecksOfTheListings) {
  auto root = std::move(*TemplateFS.Open("/"));
  const ReaddirResult top = root->Readdir(0);
  ASSERT_EQ(top.entries.size(), 2u);
  EXPECT_EQ(top.entries[0]->Name(), "community");
  EXPECT_EQ(top.entries[1]->Name(), "saas");

  // Neither the missing leading slash nor the trailing one is in the stored path; Open has to
  // clean this to "/saas/notifications".
  auto notifications = std::move(*TemplateFS.Open("saas/notifications/"));
  const ReaddirResult listing = notifications->Readdir(0);
  // Index 2 is used next, so a shorter listing must end the test here. The two account-closed
  // mails come before "issues" in stored order.
  ASSERT_EQ(listing.entries.size(), 39u);
  EXPECT_EQ(listing.entries[2]->Name(), "issues");
  EXPECT_TRUE(listing.entries[2]->IsDir());
}

// Each text is held as a gzip member exactly when that member is smaller than the text, and
// reading it back through the store gives the source text.
TEST(CatalogueTest, EveryFileMatchesItsSourceAndTheHoldingRule) {
  // One compressor serves the whole loop, as its setup does not depend on the text.
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(12);
  ASSERT_NE(compressor, nullptr);
  std::size_t textBytes = 0;
  for (const PathEntry& entry : TemplateFS.Entries()) {
    if (entry.info->IsDir()) continue;
    const std::string text = sourceText(entry.path);
    // An unreadable source also arrives here as an empty text, and going on would compare the
    // record with nothing.
    ASSERT_FALSE(text.empty()) << entry.path;
    textBytes += text.size();
    // The size is that of the readable text for both kinds, even where the record holds a shorter
    // gzip member.
    EXPECT_EQ(entry.info->Size(), static_cast<std::int64_t>(text.size())) << entry.path;

    // The bound is the worst case for this length, so the compression cannot run out of room; the
    // resize then cuts the string to the bytes really written.
    std::string member(libdeflate_gzip_compress_bound(compressor, text.size()), '\0');
    member.resize(libdeflate_gzip_compress(compressor, text.data(), text.size(), member.data(),
                                           member.size()));
    const HasGzipBytes* gzip = AsGzipBytes(*entry.info);
    // The comparison is strict: a 300-byte text whose member also takes 300 bytes must be held
    // plain.
    EXPECT_EQ(gzip != nullptr, member.size() < text.size()) << entry.path;
    // The two capabilities exclude each other, and a file must offer one of them.
    EXPECT_EQ(AsNotWorthGzipCompressing(*entry.info) != nullptr, gzip == nullptr) << entry.path;
    if (gzip != nullptr) {
      // The stored member is judged by its own length and by what it expands to. Its bytes are not
      // compared with the member made here, since different compressors may encode one text
      // differently.
      EXPECT_LT(gzip->GzipBytes().size(), text.size()) << entry.path;
      EXPECT_TRUE(test_support::gunzipped(gzip->GzipBytes()) == text) << entry.path;
    }

    auto file = std::move(*TemplateFS.Open(entry.path));
    std::string read;
    // A buffer smaller than many texts forces repeated reads: 2500 bytes arrive as 1000, 1000 and
    // 500.
    char buffer[1000];
    for (ReadResult result; !result.error;) {
      result = file->Read(buffer);
      // The bytes are taken before the error is looked at, because an inflating reader may return
      // its last bytes together with the end of the data.
      read.append(buffer, result.count);
      ASSERT_TRUE(!result.error || result.error == EndOfData()) << result.error.Message();
    }
    // Comparing inside EXPECT_TRUE makes a mismatch print the path instead of two whole templates.
    EXPECT_TRUE(read == text) << entry.path;
    // Success is an empty Error, which converts to false.
    EXPECT_FALSE(file->Close()) << entry.path;
  }
  libdeflate_free_compressor(compressor);
  // Fails if the loop met no file at all and therefore checked nothing.
  EXPECT_GT(textBytes, 0u);
}

// The zero flag and time bytes mean that a member carries neither a file name nor a build time, so
// its start is the same for every template.
TEST(CatalogueTest, MembersCarryTheFixedGzipHeader) {
  const unsigned char header[10] = {0x1f, 0x8b, 0x08, 0, 0, 0, 0, 0, 2, 255};
  std::size_t members = 0;
  for (const PathEntry& entry : TemplateFS.Entries()) {
    const HasGzipBytes* gzip = AsGzipBytes(*entry.info);
    if (gzip == nullptr) continue;
    ++members;
    const std::string_view bytes = gzip->GzipBytes();
    // A gzip member has a 10-byte header and an 8-byte trailer, so one with any compressed data is
    // longer than 18 bytes. This also keeps substr within the text.
    ASSERT_GT(bytes.size(), 18u);
    // The length is given explicitly because the header contains zero bytes, at which a plain C
    // string would end.
    EXPECT_EQ(bytes.substr(0, 10), std::string_view(reinterpret_cast<const char*>(header), 10))
        << entry.path;
  }
  // Without a single gzip-held file the loop would pass without testing anything.
  EXPECT_GT(members, 0u);
}

TEST(CatalogueTest, ModificationTimes) {
  const TimePoint workspaceChanged = utc(2023y / 11 / 21, 10h + 25min + 7s);
  // These records are checked to the nanosecond; the rest only have to fall within the range
  // below.
  const std::map<std::string_view, TimePoint> fixed = {
      {"/", kWrittenAt + 941646399ns},
      {"/saas", kWrittenAt + 964210088ns},
      {"/saas/workspace", workspaceChanged + 738514906ns},
      {"/saas/workspace/workspace.html", workspaceChanged + 738691017ns},
  };
  for (const PathEntry& entry : TemplateFS.Entries()) {
    const TimePoint time = entry.info->ModTime();
    if (const auto found = fixed.find(entry.path); found != fixed.end()) {
      EXPECT_EQ(time, found->second) << entry.path;
    } else {
      // Both ends are inclusive and lie about 36.7 milliseconds apart.
      EXPECT_GE(time, kWrittenAt + 927947649ns) << entry.path;
      EXPECT_LE(time, kWrittenAt + 964631465ns) << entry.path;
    }
  }
  // The two editions' identical texts are still separate records.
  const EntryInfo* community = TemplateFS.Lookup("/community/mail/invite-accepted.txt");
  const EntryInfo* saas = TemplateFS.Lookup("/saas/mail/invite-accepted.txt");
  // Both lookups must succeed before the records are dereferenced for their times.
  ASSERT_NE(community, nullptr);
  ASSERT_NE(saas, nullptr);
  EXPECT_NE(community, saas);
  EXPECT_NE(community->ModTime(), saas->ModTime());
}

}  // namespace
}  // namespace templates
