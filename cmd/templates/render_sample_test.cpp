// render without --data: the member's embedded sample data stands in.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/templates/render_command.h"
#include "pkg/templates/fs_generated.h"

namespace cmd::templates_tool {
namespace {

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// The input stream is empty, so a command that wrongly read its data from there would fail to
// parse it.
Outcome Render(std::vector<std::string_view> args) {
  std::istringstream in;
  std::ostringstream out, err;
  int status = RunRender(::templates::TemplateFS, args, in, out, err);
  return {status, out.str(), err.str()};
}

TEST(RenderSampleTest, SampleDataStandsInWithoutData) {
  const Outcome implicit = Render({"/saas/github/issue-cloned.comment.tpl.md"});
  const Outcome named = Render({"/saas/github/issue-cloned.comment.tpl.md", "--sample"});
  EXPECT_EQ(implicit.status, 0) << implicit.err;
  // Both spellings must give the same text, since --sample only states the default.
  EXPECT_EQ(implicit.out, named.out);
  // The sample's workspace address ends up in the links.
  EXPECT_NE(implicit.out.find("/issues/"), std::string::npos) << implicit.out;
  // A leftover "{{" would mean that an action was copied to the output instead of being evaluated.
  EXPECT_EQ(implicit.out.find("{{"), std::string::npos);
}

TEST(RenderSampleTest, SampleAndDataExcludeEachOther) {
  // x.json does not have to exist: the conflict is refused before a data file is opened, hence
  // status 2 and not 1.
  const Outcome both = Render({"/saas/github/comment.tpl.md", "--sample", "--data", "x.json"});
  EXPECT_EQ(both.status, 2);
  EXPECT_NE(both.err.find("usage: korvanta-templates render"), std::string::npos) << both.err;
}

}  // namespace
}  // namespace cmd::templates_tool
