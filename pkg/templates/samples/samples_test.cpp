#include "pkg/templates/samples/samples.h"

#include <gtest/gtest.h>

#include <string>

#include "pkg/templates/fs_generated.h"

namespace templates::samples {
namespace {

// A key that names nothing in the store would silently leave its members without data.
TEST(SamplesTest, EveryKeyNamesAMemberOrADirectoryOfTheStore) {
  ASSERT_FALSE(Files().empty());
  for (const SampleFile& file : Files()) {
    const auto data = nlohmann::json::parse(file.text, nullptr, false);
    ASSERT_TRUE(data.is_object()) << file.name;
    for (const auto& [key, value] : data.items()) {
      const bool directory = key.ends_with('/');
      const EntryInfo* entry = TemplateFS.Lookup(directory ? key.substr(0, key.size() - 1) : key);
      ASSERT_NE(entry, nullptr) << file.name << ": " << key;
      EXPECT_EQ(entry->IsDir(), directory) << file.name << ": " << key;
      EXPECT_TRUE(value.is_object()) << file.name << ": " << key;
    }
  }
}

TEST(SamplesTest, TheLongestMatchingKeyWins) {
  // An exact key over its directory's key, whatever the spelling of the path.
  auto closed = For("saas//notifications/./account-closed-mail.txt");
  auto footer = For("/saas/notifications/mail-footer.txt");
  ASSERT_TRUE(closed && footer);
  EXPECT_NE(*closed, *footer);
  EXPECT_EQ(*closed, *For("/saas/notifications/account-closed-mail.txt"));

  // A member below several directory keys takes the deepest one's data.
  auto item = For("/community/notifications/issues/partials/footer.tpl.txt");
  ASSERT_TRUE(item);
  EXPECT_TRUE(item->contains("Issue"));
  EXPECT_TRUE(
      For("/community/notifications/issues/issue-created.batch.body.tpl.html")->contains("items"));

  auto nothing = For("/elsewhere/file.txt");
  ASSERT_TRUE(nothing);
  EXPECT_EQ(*nothing, nlohmann::json::object());
}

}  // namespace
}  // namespace templates::samples
