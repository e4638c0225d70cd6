/*
 * Renders small templates with awkward data and compares the result with the exact text expected.
 * Most cases are rows of tables that go through one parameterized test; the separate tests handle
 * markdown, members that are not HTML, very deep data and a template called from two contexts.
 * Sets are built anew for each render, so cases share no templates and can run in any order.
 * Within a set, a member has to be parsed before it is executed, under the same name.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/templates/render/render.h"
#include "pkg/text/text.h"

namespace templates::render {
namespace {

using json = nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

// Errors are returned as text with a prefix that tells parsing from execution, so a failing row
// shows the message where its output should be.
std::string RenderHtml(std::string_view text, const json& data) {
  Set set(Escaping::kHtml);
  auto parsed = set.Parse("page.html", text);
  if (!parsed) return "parse error: " + parsed.error().Message();
  auto out = set.Execute("page.html", data);
  return out ? *out : "exec error: " + out.error().Message();
}

struct Case {
  const char* text;
  // JSON rather than a string, because the type matters in script code: 5, true, null and objects
  // are written as literals, not as quoted text. It also lets a row name several values.
  json data;
  const char* want;
};

class Contexts : public ::testing::TestWithParam<Case> {};

TEST_P(Contexts, EscapeHostileValues) {
  const Case& c = GetParam();
  EXPECT_EQ(RenderHtml(c.text, c.data), c.want) << c.text;
}

const char* const kLineSeparator = "\xE2\x80\xA8";

// In the comment row the dashes stay and only the angle brackets are escaped, which is enough to
// keep --> from closing it. For attribute names the data decides: title is kept, while onclick and
// a value with a blank and '=' are replaced.
INSTANTIATE_TEST_SUITE_P(
    Text, Contexts,
    ::testing::Values(
        Case{"<p>{{.V}}</p>",
             {{"V", "<script>alert(\"x\")</script> & 'y' +1"}},
             "<p>&lt;script&gt;alert(&#34;x&#34;)&lt;/script&gt; &amp; &#39;y&#39; &#43;1</p>"},
        Case{"<title>{{.V}}</title>",
             {{"V", "</title><b>"}},
             "<title>&lt;/title&gt;&lt;b&gt;</title>"},
        Case{"<!-- {{.V}} -->", {{"V", "--><b>"}}, "<!-- --&gt;&lt;b&gt; -->"},
        // A value never takes over the place of an attribute name.
        Case{"<p {{.A}}=\"1\" {{.B}}>",
             {{"A", "onclick"}, {"B", "x onload=alert(1)"}},
             "<p ZgotmplZ=\"1\" ZgotmplZ>"},
        Case{"<p {{.A}}=\"{{.V}}\">",
             {{"A", "title"}, {"V", "\"><b>"}},
             "<p title=\"&#34;&gt;&lt;b&gt;\">"}));

// Both kinds of quote are escaped whichever one surrounds the value. In a style, a plain word such
// as red passes unchanged, but expression(alert(1)) is replaced whole.
INSTANTIATE_TEST_SUITE_P(
    Attributes, Contexts,
    ::testing::Values(Case{"<a title=\"{{.V}}\" alt='{{.V}}'>",
                           {{"V", "\"'><x"}},
                           "<a title=\"&#34;&#39;&gt;&lt;x\" alt='&#34;&#39;&gt;&lt;x'>"},
                      Case{"<a title={{.V}}>", {{"V", "a b=c"}}, "<a title=a&#32;b&#61;c>"},
                      Case{"<a title={{.V}}>", {{"V", ""}}, "<a title=ZgotmplZ>"},
                      Case{"<p style=\"color: {{.C}}\">{{.C}}</p>",
                           {{"C", "red"}},
                           "<p style=\"color: red\">red</p>"},
                      Case{"<p style=\"color: {{.C}}\">",
                           {{"C", "expression(alert(1))"}},
                           "<p style=\"color: ZgotmplZ\">"}));

// Rows of Go 1.19's html/template tables, with the output Go gives.
INSTANTIATE_TEST_SUITE_P(
    GoTables, Contexts,
    ::testing::Values(
        // Branches that stop between a tag's name and its attributes meet in the text after them.
        Case{"<input{{if .T}} checked{{end}} name=n>", {{"T", true}}, "<input checked name=n>"},
        Case{"<input{{if .T}} checked{{end}} name=n>", {{"T", false}}, "<input name=n>"},
        Case{"<input{{if .T}} {{\"checked\"}}{{end}} name=n>",
             {{"T", true}},
             "<input checked name=n>"},
        Case{"<input {{if .T}}{{\"checked\"}} {{end}}name=n>",
             {{"T", true}},
             "<input checked name=n>"},
        Case{"<input {{if .T}}{{\"checked\"}} {{end}}name=n>", {{"T", false}}, "<input name=n>"},
        Case{"<input{{with .T}} checked{{end}}>{{.T}}", {{"T", true}}, "<input checked>true"},
        Case{"<script{{if .T}} async{{end}}>var a = {{.T}};</script>",
             {{"T", true}},
             "<script async>var a =  true ;</script>"},
        // In an event handler a final html is the attribute's own escaping: the value keeps its
        // type. html with arguments prints them, as everywhere.
        Case{"<button onclick='alert({{.A | html}})'>",
             {{"A", {"<a>", "<b>"}}},
             "<button onclick='alert([&#34;\\u003ca\\u003e&#34;,&#34;\\u003cb\\u003e&#34;])'>"},
        Case{"<button onclick='f({{html .N}}, {{.N | html}})'>",
             {{"N", 42}},
             "<button onclick='f(&#34;42&#34;,  42 )'>"}));

// The same characters are treated by their place in the address. As a whole address,
// /relative?x=1&y="2" keeps its '&', written &amp;, and '='; after ?q= the value a&b=c d becomes
// a%26b%3dc%20d, so it cannot add a parameter. Schemes are compared whole, so mailtox: is not
// taken for mailto:.
INSTANTIATE_TEST_SUITE_P(
    Urls, Contexts,
    ::testing::Values(
        Case{"<a href=\"{{.U}}\">", {{"U", "javascript:alert(1)"}}, "<a href=\"#ZgotmplZ\">"},
        Case{"<a href=\"{{.U}}\">", {{"U", " JavaScript:alert(1)"}}, "<a href=\"#ZgotmplZ\">"},
        Case{"<img src=\"{{.U}}\">", {{"U", "data:text/html,<b>"}}, "<img src=\"#ZgotmplZ\">"},
        Case{"<img src={{.U}}>", {{"U", "vbscript:x"}}, "<img src=#ZgotmplZ>"},
        Case{"<a href=\"{{.U}}\">",
             {{"U", "mailto:support@korvanta.io"}},
             "<a href=\"mailto:support@korvanta.io\">"},
        Case{"<a href=\"{{.U}}\">",
             {{"U", "/relative?x=1&y=\"2\""}},
             "<a href=\"/relative?x=1&amp;y=%222%22\">"},
        Case{"<a href=\"{{.Base}}/workspace/issues/{{.Id}}\">{{.Id}}</a>",
             {{"Base", "https://acme.korvanta.io"}, {"Id", "a b<c"}},
             "<a href=\"https://acme.korvanta.io/workspace/issues/a%20b%3cc\">a b&lt;c</a>"},
        // A scheme read as a browser reads it: across the template's text and the value, with
        // tabs and line breaks dropped; a long first segment without ':' is a relative path.
        Case{"<a href=\"java{{.U}}\">", {{"U", "scr\tipt:alert(1)"}}, "<a href=\"java#ZgotmplZ\">"},
        Case{"<a href=\"{{.U}}\">", {{"U", "\n HtTpS:x"}}, "<a href=\"%0a%20HtTpS:x\">"},
        Case{"<a href=\"{{.U}}\">", {{"U", "mailtox:a"}}, "<a href=\"#ZgotmplZ\">"},
        Case{"<a href=\"{{.U}}\">", {{"U", "segment-longer-than-any-scheme/x:y"}},
             "<a href=\"segment-longer-than-any-scheme/x:y\">"},
        // Values that together could make a scheme: the one that would end it is filtered.
        Case{"<a href=\"{{.A}}{{.B}}\">", {{"A", "javascript"}, {"B", ":alert(1)"}},
             "<a href=\"javascript#ZgotmplZ\">"},
        Case{"<a href=\"x{{.N}}.{{.U}}\">", {{"N", "1"}, {"U", "data:text/html,x"}},
             "<a href=\"x1.#ZgotmplZ\">"},
        Case{"<a href=\"{{.A}}/{{.B}} {{.C}}\">",
             {{"A", "https://k.example"}, {"B", "p:q"}, {"C", "x"}},
             "<a href=\"https://k.example/p:q x\">"},
        // However long the template's scheme, a value's ':' would end it.
        Case{"<a href=\"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa{{.U}}\">", {{"U", "b:c"}},
             "<a href=\"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa#ZgotmplZ\">"},
        // A scheme later in the address is only text of the path.
        Case{"<a href=\"/go/{{.U}}\">",
             {{"U", "javascript:alert(1)"}},
             "<a href=\"/go/javascript:alert%281%29\">"},
        // In the query, reserved characters are escaped too.
        Case{"<a href=\"/search?q={{.Q}}&amp;p=1\">",
             {{"Q", "a&b=c d"}},
             "<a href=\"/search?q=a%26b%3dc%20d&amp;p=1\">"}));

// Numbers, booleans and null get a blank on each side, so they cannot run together with a
// neighbouring name or sign: 4 / {{.N}} / 2 gives two blanks around the 2. In an event handler two
// escapings are stacked, script first and attribute second: a"b becomes "a\"b", then
// &#34;a\&#34;b&#34;. The browser undoes them in the reverse order.
INSTANTIATE_TEST_SUITE_P(
    Scripts, Contexts,
    ::testing::Values(
        Case{"<script>var s = {{.S}}; var b = {{.B}}; var n = {{.N}}; var o = {{.O}}; var z = "
             "{{.Z}};</script>",
             {{"S", "</script><b>"},
              {"B", true},
              {"N", 5},
              {"O", {{"k", "v'"}, {"l", {1, 2}}}},
              {"Z", nullptr}},
             "<script>var s = \"\\u003c/script\\u003e\\u003cb\\u003e\"; var b =  true ; var n =  5 "
             "; "
             "var o = {\"k\":\"v'\",\"l\":[1,2]}; var z =  null ;</script>"},
        Case{"<script>var s = \"{{.S}}\", t = '{{.S}}';</script>",
             {{"S", std::string("a\"b'c\\d</script>\n") + kLineSeparator}},
             "<script>var s = \"a\\u0022b\\u0027c\\\\d\\u003c\\/script\\u003e\\n\\u2028\", t = "
             "'a\\u0022b\\u0027c\\\\d\\u003c\\/script\\u003e\\n\\u2028';</script>"},
        Case{"<script>var t = `{{.S}}`;</script>",
             {{"S", "${alert(1)}`"}},
             "<script>var t = `\\u0024\\u007balert(1)\\u007d\\u0060`;</script>"},
        // Values in script comments are left out; the code after the comment is code again.
        Case{"<script>// x: {{.S}}\nvar a = {{.S}}; /* {{.S}} */ var b = {{.S}};</script>",
             {{"S", "v"}},
             "<script>// x: \nvar a = \"v\"; /*  */ var b = \"v\";</script>"},
        Case{"<script>var r = /{{.S}}/; var d = 4 / {{.N}} / 2;</script>",
             {{"S", "a.b/"}, {"N", 2}},
             "<script>var r = /a\\.b\\//; var d = 4 /  2  / 2;</script>"},
        // After the script ends, values are element text again.
        Case{"<script>var a = \"</script>\";</script><p>{{.S}}</p>",
             {{"S", "<b>"}},
             "<script>var a = \"</script>\";</script><p>&lt;b&gt;</p>"},
        Case{"<button onclick=\"go({{.S}}, '{{.S}}')\">",
             {{"S", "a\"b"}},
             "<button onclick=\"go(&#34;a\\&#34;b&#34;, 'a\\u0022b')\">"}));

TEST(Markdown, TrustedInElementTextAndSafeByDefault) {
  json data = {{"M",
                "**bold** <script>alert(1)</script>\n\n[link](javascript:alert(1)) "
                "[ok](https://korvanta.io)\n\n| a | b |\n|---|---|\n| 1 | 2 |\n"}};
  std::string out = RenderHtml("<div>{{.M | markdown}}</div>", data);
  // Only the start of the paragraph is pinned; the lines below check the rest piece by piece, so
  // small changes in markdown's layout do not break the test.
  EXPECT_THAT(out, HasSubstr("<div><p><strong>bold</strong>"));
  EXPECT_THAT(out, HasSubstr("<a href=\"https://korvanta.io\">ok</a>"));
  EXPECT_THAT(out, HasSubstr("<table>"));
  EXPECT_THAT(out, Not(HasSubstr("<script>")));
  EXPECT_THAT(out, Not(HasSubstr("javascript:")));
  // Markup from markdown is escaped like any text where markup is not allowed.
  EXPECT_EQ(RenderHtml("<a title=\"{{markdown .M}}\">", json{{"M", "*x*"}}),
            "<a title=\"&lt;p&gt;&lt;em&gt;x&lt;/em&gt;&lt;/p&gt;\n\">");
  // The HTML that markdown writes moves the context on like the template's own markup.
  EXPECT_EQ(RenderHtml("{{markdown .M}}{{.V}}", json{{"M", "<!-- x"}, {"V", "<b>"}}),
            "<!-- raw HTML omitted -->\n&lt;b&gt;");
}

TEST(Markdown, WritesValidUtf8) {
  // A lead byte before '<', a lone lead byte between blanks, and a four-byte sequence cut after
  // two bytes before a closing '*': in each, the broken bytes stand next to characters that must
  // survive.
  for (const std::string text : {"\xE9<!-- x", "a \xC3 b", "*\xF0\x9F*"}) {
    const std::string html = Markdown(text);
    // Valid text is left unchanged by the replacement, so equality proves validity. The local
    // variable does not hide the namespace text, as a name before :: is looked up among namespaces
    // and types.
    EXPECT_EQ(text::ReplaceInvalidUtf8(html), html) << html;
    // U+FFFD must be present, so dropping the bad bytes silently would fail.
    EXPECT_NE(html.find("\xEF\xBF\xBD"), std::string::npos) << html;
  }
}

TEST(Escaping, TextMembersAreNotEscaped) {
  Set set(EscapingFor("mail.txt"));
  ASSERT_TRUE(set.Parse("mail.txt", "<b>{{.V}}</b> <a href=\"{{.U}}\">"));
  EXPECT_EQ(set.Execute("mail.txt", json{{"V", "<i>&"}, {"U", "javascript:x"}}).value(),
            "<b><i>&</b> <a href=\"javascript:x\">");
  EXPECT_EQ(EscapingFor("comment.tpl.md"), Escaping::kNone);
  EXPECT_EQ(EscapingFor("issue-created.tpl.html"), Escaping::kHtml);
}

TEST(Escaping, DeeplyNestedDataIsCutShortNotOverflowed) {
  json deep = "bottom";
  // Moves the value into each new layer. A copy would walk the whole nesting again, one call per
  // level, and could exhaust the stack before the renderer is reached.
  for (int i = 0; i < 200000; ++i) deep = json::array({std::move(deep)});
  json data = {{"D", std::move(deep)}};
  std::string text = RenderHtml("<p>{{.D}}</p>", data);
  EXPECT_THAT(text, HasSubstr("[[[[..."));
  EXPECT_THAT(text, Not(HasSubstr("bottom")));
  std::string script = RenderHtml("<script>var d = {{.D}};</script>", data);
  // The cut is null here, not dots as in text, so that the script still holds a valid literal.
  EXPECT_THAT(script, HasSubstr("[[[[null]"));
  EXPECT_THAT(script, Not(HasSubstr("bottom")));
}

TEST(Escaping, ContextCarriesIntoCalledTemplates) {
  Set set(Escaping::kHtml);
  // One definition, called inside href and again in element text. If its escaping were fixed once
  // for both calls, one of the two outputs would be wrong: the address needs the scheme replaced,
  // the text shows javascript:x as it is.
  ASSERT_TRUE(set.Parse("page.html",
                        "{{define \"link\"}}{{.}}{{end}}<a href=\"{{template \"link\" .U}}\">"
                        "{{template \"link\" .U}}</a>"));
  EXPECT_EQ(set.Execute("page.html", json{{"U", "javascript:x"}}).value(),
            "<a href=\"#ZgotmplZ\">javascript:x</a>");
}

}  // namespace
}  // namespace templates::render
