// Templates that cannot be escaped safely are refused when they are prepared, with one line,
// whatever the data, and nothing is written.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "pkg/templates/render/render.h"

namespace templates::render {
namespace {

using json = nlohmann::json;

// One page source and the exact error line that preparing it must give. Lines and columns count
// from one, and an action is placed at its first character after "{{": in "<a {{if" the braces
// take columns 4 and 5, so the message says 1:6.
struct Refused {
  const char* text;
  const char* message;
};

class Refusals : public ::testing::TestWithParam<Refused> {};

TEST_P(Refusals, BeforeAnythingIsWritten) {
  const Refused& row = GetParam();
  // Each row gets a new set, so that a template defined by one row, such as "t" or "r", cannot
  // answer a call in another.
  Set set(Escaping::kHtml);
  // Parsing has to succeed, otherwise the row would show a syntax error and not a refusal that
  // comes from following contexts.
  ASSERT_TRUE(set.Parse("page.html", row.text)) << row.text;
  auto prepared = set.Prepare("page.html");
  ASSERT_FALSE(prepared.has_value()) << row.text;
  EXPECT_EQ(prepared.error().Message(), row.message);
  // The refusal does not depend on the data or on which branch would be taken.
  for (const json& data : {json::object(), json{{"X", true}, {"L", {1, 2}}, {"Y", "y"}}}) {
    // The first data lack X and L and the second set both, so between them they would take either
    // side of the branches.
    auto out = set.Execute("page.html", data);
    // The output is streamed only when the assertion fails, which is when out holds a value to
    // dereference.
    ASSERT_FALSE(out.has_value()) << row.text << " rendered " << *out;
    EXPECT_EQ(out.error().Message(), row.message);
  }
}

// Paths that meet in different contexts are reported at the branch's keyword; a character that
// reads differently by path is reported at that character. In "{{if .X}}a{{else}}+{{end}}/b/" the
// slash at column 35 divides after "a" but opens a regular expression after "+". In the href row
// "?" may or may not have been written, so .Y lies in the query or before it.
INSTANTIATE_TEST_SUITE_P(
    Branches, Refusals,
    ::testing::Values(
        Refused{"<a {{if .X}}title=\"{{end}}\">",
                "template: page.html:1:6: {{if}} branches end in different contexts: an "
                "attribute value and a tag"},
        Refused{"<p>{{with .X}}<script>{{else}}<b>{{end}}</p>",
                "template: page.html:1:6: {{with}} branches end in different contexts: JS "
                "code in a script element and text"},
        Refused{"{{range .L}}<a href=\"{{end}}\">",
                "template: page.html:1:3: {{range}} body changes the context it loops in: it "
                "ends in the start of a URL in an attribute, not in text"},
        Refused{"<p>{{range .L}}{{if .}}{{break}}{{end}}<!--{{end}}</p>",
                "template: page.html:1:6: {{range}} body changes the context it loops in: it "
                "ends in an HTML comment, not in text"},
        Refused{"<script>{{if .X}}a{{else}}+{{end}}/b/</script>",
                "template: page.html:1:35: '/' could start a division or a regular expression"},
        // '?', "??" and "?." only follow an operand.
        Refused{"<script>x = 1;\nif (a) ? b : c</script>",
                "template: page.html:2:8: '?' where an operand is expected"},
        Refused{"<b onclick=\"else ?? {{.Y}}\">",
                "template: page.html:1:13: '?' where an operand is expected in an attribute "
                "value"},
        // Statements never stand inside an expression; a function's body follows its head.
        Refused{"<script>f(if (a) {{.Y}})</script>",
                "template: page.html:1:11: 'if' where an expression is expected"},
        Refused{"<script>x = [1, return {{.Y}}]</script>",
                "template: page.html:1:17: 'return' where an expression is expected"},
        Refused{"<script>f(l: {{.Y}})</script>",
                "template: page.html:1:12: ':' where an expression goes on"},
        Refused{"<script>x = function () y</script>",
                "template: page.html:1:25: a function's parameters without its body after them"},
        Refused{"<a href=\"{{if .X}}?{{end}}{{.Y}}\">",
                "template: page.html:1:29: an action in an ambiguous part of a URL"},
        // The value may be "javascript": the template's ':' would end its scheme.
        Refused{"<a href=\"{{.S}}://example.com\">",
                "template: page.html:1:16: a ':' after an action at a URL's start would end a "
                "scheme it began in an attribute value"},
        // Branches that stop between attributes must meet in the text after them.
        Refused{"<input {{if .X}}x {{end}}={{.Y}}>",
                "template: page.html:1:10: {{if}} branches end in different places in a tag: "
                "after an attribute name and before an attribute name"},
        Refused{"<scrip{{if .X}} a{{end}}t>{{.Y}}",
                "template: page.html:1:9: {{if}} branches end in different contexts: an "
                "attribute name and a tag's name"},
        Refused{"<input{{if .X}} x{{end}}{{.Y}}>",
                "template: page.html:1:9: {{if}} branches end in different contexts: an "
                "attribute name and a tag's name"},
        Refused{"<a title={{if .X}}\"{{else}}'{{end}}>",
                "template: page.html:1:12: {{if}} branches end in different places in an "
                "attribute value: in double quotes and in single quotes"},
        // As in Go's html/template: a '<' in an attribute name, "<a=foo>".
        Refused{"<div{{template \"y\"}}>{{define \"y\"}} foo<b{{end}}",
                "template: page.html:1:40: in \"y\": '<' in an attribute name"},
        Refused{"<div foo<b>", "template: page.html:1:9: '<' in an attribute name"},
        Refused{"<a=foo>", "template: page.html:1:3: '=' in a tag's name"},
        // The value's last candidate may end in its address or in its descriptors.
        Refused{"<img srcset=\"{{.Y}}/a.png 2x\">",
                "template: page.html:1:20: srcset candidates printed by an action go on "
                "without a blank or ',' in an attribute value"},
        Refused{"<a =foo>", "template: page.html:1:4: an attribute name starts with '='"}));

// A page that runs out is placed one past its last character: '<p title="x' has 11 characters and
// the message says 1:12. An element or value that closes too soon is placed at the character that
// closes it, as with the '>' of "</script>" at column 27 or the closing quote at column 20.
INSTANTIATE_TEST_SUITE_P(
    Endings, Refusals,
    ::testing::Values(
        Refused{"<p title=\"x", "template: page.html:1:12: ends inside an attribute value"},
        Refused{"<p class=\"a\"", "template: page.html:1:13: ends inside a tag"},
        Refused{"<script>var a = {{.Y}};",
                "template: page.html:1:24: ends inside JS code in a script element"},
        Refused{"<script>var r = /a</script>",
                "template: page.html:1:27: the script element ends inside a JS regular "
                "expression"},
        Refused{"<a onclick=\"x = /[a\">",
                "template: page.html:1:20: the attribute value ends inside a JS regular "
                "expression"},
        Refused{"<style>p { content: \"\\</style>",
                "template: page.html:1:30: the style element ends after an unfinished CSS "
                "escape"}));

// Places where a value or a branch would change how the text around it is read. After "\7" a
// branch that adds "5" gives the CSS escape "\75", a "u", so the name before '(' would be "url" on
// one path only. After "&#3" a value that starts with "9" would complete "&#39", an apostrophe
// that ends the JS string. "&#58;" stands for ':', so that row still has a javascript: scheme.
INSTANTIATE_TEST_SUITE_P(
    Actions, Refusals,
    ::testing::Values(
        Refused{"<a title=a=b>", "template: page.html:1:11: '=' in an unquoted attribute value"},
        Refused{"<a title=a`b>", "template: page.html:1:11: '`' in an unquoted attribute value"},
        Refused{"<a title=a\"b>", "template: page.html:1:11: '\"' in an unquoted attribute value"},
        Refused{"<script>var s = \"\\{{.X}}\";</script>",
                "template: page.html:1:21: an action follows an unfinished escape in a JS "
                "string"},
        Refused{"<style>p { content: \"\\{{.X}}\" }</style>",
                "template: page.html:1:25: an action follows an unfinished CSS escape"},
        Refused{"<style>p { x: \\7{{if .X}}5{{end}}rl(a) }</style>",
                "template: page.html:1:36: a branch or an action cuts the CSS name before '('"},
        Refused{"<style>p { {{if .X}}a{{end}}url(x) }</style>",
                "template: page.html:1:32: a branch or an action cuts the CSS name before '('"},
        Refused{"<p>{{.X | html | print}}</p>",
                "template: page.html:1:11: html may only be the last command of a pipeline"},
        Refused{"<a href=\"{{urlquery .X | print}}\">",
                "template: page.html:1:12: urlquery may only be the last command of a "
                "pipeline"},
        Refused{"<script>x = \"</{{.X}}\";</script>",
                "template: page.html:1:18: an action follows '<' in a JS string in a script "
                "element"},
        Refused{"<a on{{.X}}=\"1\">", "template: page.html:1:8: an action in an attribute name"},
        Refused{"<a {{.X}}x=\"1\">",
                "template: page.html:1:10: an attribute name continues after an action"},
        Refused{"<a href=\"javascript:{{.X}}\">",
                "template: page.html:1:23: an action in a javascript: URL"},
        Refused{"<a href=\" JavaScript&#58;void(0);{{.X}}\">",
                "template: page.html:1:36: an action in a javascript: URL"},
        Refused{"<a href=\"&{{.X}}\">",
                "template: page.html:1:13: an action follows an unfinished character "
                "reference"},
        Refused{"<a onclick=\"f('&#3{{.X}}')\">",
                "template: page.html:1:21: an action follows an unfinished character "
                "reference"}));

// An error in a called body is placed in that body and names it, so 1:17 is the .X inside the
// define of "t" and not the call that led there. The recursive row is placed at the inner call:
// "r" called in JS code goes on to write a double quote and ends in a JS string, not where it
// began.
INSTANTIATE_TEST_SUITE_P(
    Calls, Refusals,
    ::testing::Values(
        Refused{"{{template \"nope\" .}}", "template: page.html:1:3: no such template \"nope\""},
        Refused{"{{define \"t\"}}{{.X}}{{end}}<{{template \"t\" .}}>",
                "template: page.html:1:17: in \"t\": an action in a tag's name"},
        Refused{"{{define \"r\"}}<script>{{template \"r\" .}}\"{{end}}{{template \"r\" .}}"
                "</script>",
                "template: page.html:1:25: in \"r\": the output context of template \"r\" "
                "cannot be computed: it calls itself and ends in a JS string in a script "
                "element, not in JS code in a script element"}));

TEST(Prepare, TemplatesAreEscapedForEveryContextTheyAreCalledIn) {
  Set set(Escaping::kHtml);
  // "v" is a bare {{.}} called in four contexts: at a URL's start, in a quoted JS string inside an
  // event handler, in element text and as a JS value in a script.
  ASSERT_TRUE(set.Parse("page.html",
                        "{{define \"v\"}}{{.}}{{end}}<a href=\"{{template \"v\" .U}}\" "
                        "onclick=\"f('{{template \"v\" .U}}')\">{{template \"v\" .U}}</a>"
                        "<script>var u = {{template \"v\" .U}};</script>"));
  EXPECT_EQ(set.Execute("page.html", json{{"U", "javascript:'x'"}}).value(),
            "<a href=\"#ZgotmplZ\" onclick=\"f('javascript:\\u0027x\\u0027')\">"
            "javascript:&#39;x&#39;</a><script>var u = \"javascript:'x'\";</script>");
}

TEST(Prepare, RecursionThatReturnsToItsContextIsPrepared) {
  Set set(Escaping::kHtml);
  // "list" is called in element text, calls itself in element text and ends there, so the
  // recursion settles on one context, unlike "r" above.
  ASSERT_TRUE(set.Parse("page.html",
                        "{{define \"list\"}}<ul>{{range .}}<li title=\"{{.N}}\">{{template "
                        "\"list\" .C}}</li>{{end}}</ul>{{end}}{{template \"list\" .}}"));
  // The outer item has one child whose C is null. Ranging over null runs no round, which ends the
  // recursion and leaves the innermost "<ul></ul>".
  json tree = json::array({{{"N", "a\""}, {"C", json::array({{{"N", "<b>"}, {"C", nullptr}}})}}});
  EXPECT_EQ(set.Execute("page.html", tree).value(),
            "<ul><li title=\"a&#34;\"><ul><li title=\"&lt;b&gt;\"><ul></ul></li></ul></li></ul>");
}

TEST(Prepare, DeclarationsPrintNothingAndTheirVariablesAreEscapedWhereTheyArePrinted) {
  Set set(Escaping::kHtml);
  // $u is set twice in text and printed once in the href, where its scheme is checked, and once in
  // text, where HTML escaping is enough.
  ASSERT_TRUE(set.Parse("page.html", "{{$u := .U}}<a href=\"{{$u}}\">{{$u = \"<b>\"}}{{$u}}</a>"));
  EXPECT_EQ(set.Execute("page.html", json{{"U", "javascript:x"}}).value(),
            "<a href=\"#ZgotmplZ\">&lt;b&gt;</a>");
}

TEST(Prepare, ALaterParseIsPreparedAgain) {
  Set set(Escaping::kHtml);
  // The page may call "part" before that is parsed: the call is looked up when the page is
  // prepared.
  ASSERT_TRUE(set.Parse("page.html", "<a href=\"{{template \"part\" .}}\">"));
  ASSERT_TRUE(set.Parse("part", "{{define \"part\"}}{{.}}{{end}}"));
  // "part" prints at the URL's start, so its value could choose the scheme and is filtered.
  EXPECT_EQ(set.Execute("page.html", json("javascript:x")).value(), "<a href=\"#ZgotmplZ\">");
  ASSERT_TRUE(set.Parse("part", "{{define \"part\"}}/p/{{.}}{{end}}"));
  // The literal "/p/" now comes first, so the same value lies in the path and can no longer begin
  // a scheme. Keeping the preparation from the earlier run would still treat it as the URL's
  // start.
  EXPECT_EQ(set.Execute("page.html", json("javascript:x")).value(), "<a href=\"/p/javascript:x\">");
}

// An explicit escaper that the context's own escaping covers runs as print: once escaped.
struct Once {
  const char* text;
  const char* want;
};

class ExplicitEscapers : public ::testing::TestWithParam<Once> {};

TEST_P(ExplicitEscapers, EscapeOnce) {
  Set set(Escaping::kHtml);
  ASSERT_TRUE(set.Parse("page.html", GetParam().text));
  // All rows share these data: C holds characters that the escapers write differently, and N is a
  // number for the row that prints .N.
  EXPECT_EQ(set.Execute("page.html", json{{"C", "<b> &'"}, {"N", 5}}).value(), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    Folded, ExplicitEscapers,
    ::testing::Values(
        Once{"<p>{{.C | html}}</p>", "<p>&lt;b&gt; &amp;&#39;</p>"},
        Once{"<p>{{html .C}}</p>", "<p>&lt;b&gt; &amp;&#39;</p>"},
        Once{"<p title=\"{{.C | html}}\">", "<p title=\"&lt;b&gt; &amp;&#39;\">"},
        Once{"<textarea>{{.C | html}}</textarea>", "<textarea>&lt;b&gt; &amp;&#39;</textarea>"},
        Once{"<script>var s = \"{{.C | html}}\";</script>",
             "<script>var s = \"\\u003cb\\u003e \\u0026\\u0027\";</script>"},
        Once{"<a href=\"/q?x={{.C | urlquery}}\">", "<a href=\"/q?x=%3cb%3e%20%26%27\">"},
        Once{"<script>var s = '{{.C | js}}';</script>",
             "<script>var s = '\\u003cb\\u003e \\u0026\\u0027';</script>"},
        Once{"<script>var n = {{.N | js}};</script>", "<script>var n = \"5\";</script>"},
        Once{"<a onclick=\"f('{{js .C}}')\">",
             "<a onclick=\"f('\\u003cb\\u003e \\u0026\\u0027')\">"},
        // Right after '=', the value is an unquoted attribute value of its own.
        Once{"<a onclick={{.C | js}}>",
             "<a onclick=(&#34;\\u003cb\\u003e&#32;\\u0026&#39;&#34;)>"}));

// Where the context does not cover them, they do what they say, and the context escapes what
// they return.
INSTANTIATE_TEST_SUITE_P(
    Applied, ExplicitEscapers,
    ::testing::Values(Once{"<p>{{.C | urlquery}}</p>", "<p>%3Cb%3E%20%26%27</p>"},
                      Once{"<p>{{.C | js}}</p>", "<p>\\u003Cb\\u003E \\u0026\\&#39;</p>"},
                      Once{"<a href=\"/p/{{.C | urlquery}}\">",
                           "<a href=\"/p/%3Cb%3E%20%26%27\">"}));

}  // namespace
}  // namespace templates::render
