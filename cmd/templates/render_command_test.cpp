/*
 * Calls the render and render-file commands in-process and checks what a caller sees: exit status,
 * output text and error text. The fixture writes input files into its temporary directory, then
 * passes the arguments and an in-memory standard input to RunRender or RunRenderFile. Render works
 * on the generated TemplateFS, while RenderFile reads the template files that a test has written.
 * The tests cover both data sources, escaping, delimiters and the form of failures.
 */
#include "cmd/templates/render_command.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "pkg/templates/fs_generated.h"
#include "pkg/text/text.h"
#include "tests/support/files.h"

namespace cmd::templates_tool {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

class RenderCommandTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const std::string& text) {
    const std::string path = dir_ / name;
    test_support::writeFile(path, text);
    return path;
  }

  Outcome Render(std::vector<std::string> args, const std::string& input = "") {
    // The views point into args, which is taken by value so that its strings live until the
    // command has returned.
    std::vector<std::string_view> views(args.begin(), args.end());
    std::istringstream in(input);
    std::ostringstream out, err;
    int status = RunRender(::templates::TemplateFS, views, in, out, err);
    return {status, out.str(), err.str()};
  }

  Outcome RenderFile(std::vector<std::string> args, const std::string& input = "") {
    std::vector<std::string_view> views(args.begin(), args.end());
    std::istringstream in(input);
    std::ostringstream out, err;
    int status = RunRenderFile(views, in, out, err);
    return {status, out.str(), err.str()};
  }

  // GoogleTest makes a new fixture object for each test, so tests that reuse a name such as
  // page.html write through different TempDir objects.
  test_support::TempDir dir_{"render"};
};

TEST_F(RenderCommandTest, RendersStoreMembersWithDataFromAFileOrStandardInput) {
  Outcome piped = Render({"/saas/github/issue-cloned.comment.tpl.md", "--data", "-"},
                         R"({"IssueId": "77", "CloneIssueId": "78",
                             "Workspace": "https://acme.korvanta.io"})");
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_THAT(piped.out, HasSubstr("78"));
  EXPECT_THAT(piped.out, HasSubstr("https://acme.korvanta.io/issues/77"));

  std::string data = Write("batch.json", [] {
    std::string items;
    // Sixteen items are one more than the body shows: T15 appears, T16 does not, and the remainder
    // 16 - 15 = 1 is the count in the closing sentence. A different number of items changes the
    // expectations below.
    for (int i = 1; i <= 16; ++i) {
      items += std::string(i > 1 ? "," : "") + R"({"Issue": {"Id": ")" + std::to_string(i) +
               R"(", "Title": "T)" + std::to_string(i) + R"(<b>", "Type": "USER"},
                   "Severity": "LOW", "BaseUrl": "https://k.example"})";
    }
    return R"({"BaseUrl": "https://k.example", "AccountId": "acme", "items": [)" + items + "]}";
  }());
  Outcome batch =
      Render({"community/notifications/issues/issue-created.batch.body.tpl.html", "--data", data});
  EXPECT_EQ(batch.status, 0) << batch.err;
  EXPECT_THAT(batch.out, HasSubstr("T15&lt;b&gt;"));
  EXPECT_THAT(batch.out, Not(HasSubstr("T16")));
  EXPECT_THAT(batch.out, HasSubstr("There are 1 more new issues"));
}

TEST_F(RenderCommandTest, RendersFilesWithTheirDefinitionsAndDelimiters) {
  std::string page = Write("page.html", "<p title=\"{{.T}}\">{{template \"part\" .}}</p>");
  std::string part = Write("part.tpl.html", "{{define \"part\"}}<b>{{.T}}</b>{{end}}");
  Outcome html = RenderFile({page, part, "--data", "-"}, R"({"T": "a\"<"})");
  EXPECT_EQ(html.status, 0) << html.err;
  // The quote and the less-than sign in T are escaped in the attribute and in the element text
  // alike, so the definition from the second file is escaped as part of the page.
  EXPECT_EQ(html.out, "<p title=\"a&#34;&lt;\"><b>a&#34;&lt;</b></p>");

  std::string text = Write("body.txt", "{{.T}} [[.T]]");
  // With the brackets as delimiters the braces are plain text and pass through. The file name ends
  // in .txt, so the value is written without HTML escaping.
  Outcome brackets = RenderFile({text, "--delims", "[[", "]]", "--data", "-"}, R"({"T": "<x>"})");
  EXPECT_EQ(brackets.status, 0) << brackets.err;
  EXPECT_EQ(brackets.out, "{{.T}} <x>");

  // Without data, fields are simply absent.
  Outcome empty = RenderFile({text});
  EXPECT_EQ(empty.status, 0) << empty.err;
  EXPECT_EQ(empty.out, " [[.T]]");
}

TEST_F(RenderCommandTest, HtmlThatCannotBeEscapedIsRefusedBeforeAnythingIsWritten) {
  // Whether T lands in the path or in the query of the URL depends on X, so no single escaping
  // fits it. The first line would render, yet the output must stay empty. The reported 2:29 is the
  // dot of the last action, counting columns from 1.
  std::string page = Write("page.html", "<p>{{.T}}</p>\n<a href=\"{{if .X}}?{{end}}{{.T}}\">");
  Outcome refused = RenderFile({page, "--data", "-"}, R"({"T": "x"})");
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err,
            "korvanta-templates: template: page.html:2:29: an action in an ambiguous part of a "
            "URL\n");

  std::string hostile = Write("hostile.html", "<p><{{.T}}></p><a href=\" {{.U}}\">");
  Outcome escaped =
      RenderFile({hostile, "--data", "-"},
                 R"json({"T": "img src=x onerror=alert(1)", "U": "javascript:x"})json");
  EXPECT_EQ(escaped.status, 0) << escaped.err;
  // A less-than sign directly before an action does not open a tag: it is escaped as text, so the
  // value cannot become an element. The javascript: URL is replaced by the #ZgotmplZ marker.
  EXPECT_EQ(escaped.out, "<p>&lt;img src=x onerror=alert(1)></p><a href=\" #ZgotmplZ\">");
}

TEST_F(RenderCommandTest, BadInputGivesOneLineAndAFailureStatus) {
  std::string broken = Write("broken.txt", "line one\n{{if .X}");
  std::string good = Write("good.txt", "{{.X}}");
  struct Case {
    Outcome outcome;
    int status;
    const char* message;
  };
  // The commands run while this table is built, before the loop checks anything. Status 1 marks
  // input that failed, status 2 a wrong command line. The cases with "/a", which is not in the
  // store, still give 2, so the arguments are judged before the store is opened.
  const Case cases[] = {
      {RenderFile({broken}), 1, "template: broken.txt:2:"},
      {RenderFile({good, "--data", "-"}, "{\"X\": 1,}"), 1,
       "standard input: parse error at line 1"},
      {RenderFile({good, "--data", "-"}, "{\"X\": \"\xff\"}"), 1, "standard input: parse error"},
      {RenderFile({good, "--data", "-"}, "{\"X\": 6e333333}"), 1,
       "standard input: number overflow parsing '6e333333'"},
      {RenderFile({(dir_ / "absent.txt").string()}), 1, "open "},
      {RenderFile({good, "--data"}), 2, "--data needs a file name"},
      {RenderFile({good, "--delims", "<<"}), 2, "--delims needs"},
      {RenderFile({}), 2, "usage: korvanta-templates render-file"},
      {Render({"/community/nowhere.txt"}), 1, "open /community/nowhere.txt"},
      {Render({"/a", "/b"}), 2, "usage: korvanta-templates render"},
      {Render({"/a", "--verbose"}), 2, "unknown flag --verbose"},
      {Render({"/a", "--verbose\xc9"}), 2, "unknown flag --verbose\\xc9"},
      {RenderFile({good, "--data", (dir_ / "no\x01ne.json").string()}), 1, "no\\x01ne.json"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.outcome.status, c.status) << c.message;
    EXPECT_THAT(c.outcome.err, HasSubstr(c.message));
    // Exactly one newline means that the usage errors are a single line here too.
    EXPECT_EQ(std::count(c.outcome.err.begin(), c.outcome.err.end(), '\n'), 1) << c.outcome.err;
    // The data's bytes are quoted escaped, never raw.
    EXPECT_EQ(text::ReplaceInvalidUtf8(c.outcome.err), c.outcome.err) << c.outcome.err;
    EXPECT_EQ(c.outcome.out, "");
  }
}

}  // namespace
}  // namespace cmd::templates_tool
