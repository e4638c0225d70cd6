// Hostile values in every context of an HTML member: the exact output, and the output read back
// as a browser reads it (tests/support/html_view.h), where the value must stay inside the text,
// attribute, string or address it was put in.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "pkg/templates/render/render.h"
#include "tests/support/html_view.h"

namespace templates::render {
namespace {

using json = nlohmann::json;
using ::testing::HasSubstr;

// Where a row's value must be found when the output is read back.
enum class Stays {
  kText,          // in the document's text, as it was given
  kAttribute,     // in an attribute's value, as it was given
  // A value printed without quotes in the template counts too, because it is written with its own:
  // 1);alert(2 inside alert(...) becomes the single string "1);alert(2".
  kScriptString,  // as a whole string of a script or event handler
  // Used where the value cannot be found again as given: "/a b" in an address becomes /a%20b, and
  // a quote in a CSS string becomes \27. Template literals and regular expressions belong here
  // too, as InScriptString accepts plain string tokens only, and so does an empty value, which a
  // substring search would find anywhere.
  kAway,          // replaced or encoded: only the shape and the addresses are checked
};

// One case of the tables: a template that prints .V, the hostile value for it, the whole output
// byte for byte, and where the value must be found afterwards. The rows are filled by position, so
// a new field goes at the end or each row needs changing.
struct Row {
  const char* text;
  // A C string, so it ends at the first zero byte and a row cannot carry one inside the value.
  const char* value;
  const char* want;
  Stays stays;
};

// Both kinds of failure come back as text instead of stopping the test, so a broken row shows the
// parser's or the renderer's message beside the output it wanted. Parse and Execute must be given
// the same name. The set lives for one call, so no template is carried from one row to the next.
std::string Render(std::string_view text, const json& data) {
  Set set(Escaping::kHtml);
  auto parsed = set.Parse("page.html", text);
  if (!parsed) return "parse error: " + parsed.error().Message();
  auto out = set.Execute("page.html", data);
  return out ? *out : "error: " + out.error().Message();
}

// Joins the text tokens, in which character references are already decoded: &amp;lt; in the output
// reads back as &lt;, just as the value had it. Tags add nothing, so a value whose markup became
// real would lose those characters here and no longer be found whole. Script bodies are text
// tokens as well and are included.
std::string DocumentText(const std::string& html) {
  std::string text;
  for (const auto& token : test_support::ReadHtml(html)) {
    if (token.kind == test_support::HtmlToken::Kind::kText) text += token.data;
  }
  return text;
}

// Looks through the attributes of all tokens without telling which one matched; the comparison
// with the exact output settles that. An empty value matches as soon as there is an attribute, so
// it proves nothing for such a row.
bool InAttribute(const std::string& html, const std::string& value) {
  for (const auto& token : test_support::ReadHtml(html)) {
    for (const auto& attribute : token.attributes) {
      // A substring is enough, since the template may have text of its own around the value. If a
      // quote in the value had ended the attribute, the value would be split over two attributes
      // and neither would hold it whole.
      if (attribute.value.find(value) != std::string::npos) return true;
    }
  }
  return false;
}

bool InScriptString(const std::string& html, const std::string& value) {
  std::string previous;
  for (const auto& token : test_support::ReadHtml(html)) {
    std::vector<std::string> scripts;
    // Only text directly after a script start tag is code. Without this test, ordinary text that
    // happens to hold a quoted copy of the value would count as a script string.
    if (token.kind == test_support::HtmlToken::Kind::kText && previous == "script") {
      scripts.push_back(token.data);
    }
    for (const auto& attribute : token.attributes) {
      // The attribute value has its character references decoded before it is read as script, as
      // in a browser: alert(&#34;x&#34;) is read as alert("x"). Reading the raw output instead
      // would miss strings whose quotes are written as references.
      if (attribute.name.starts_with("on")) scripts.push_back(attribute.value);
    }
    for (const auto& script : scripts) {
      for (const auto& part : test_support::ReadScript(script)) {
        // Equality, not a substring: a string that ends early and leaves the rest of the value as
        // code must not pass. Checking the kind keeps out values that landed in a comment, a
        // regular expression or a template literal.
        if (part.kind == test_support::ScriptToken::Kind::kString && part.text == value) {
          return true;
        }
      }
    }
    // Set last, so that the next token sees this one. After the body of a script the name is
    // cleared by the text token itself, and what follows the end tag is not taken for code.
    previous = token.kind == test_support::HtmlToken::Kind::kStartTag ? token.name : "";
  }
  return false;
}

// Holds no state; it only ties the row type to the test, which each table below runs for its rows.
// GoogleTest names the runs by table and row number, as in
// Urls/HostileValues.StayWhereTheyWerePut/3, so a row put in the middle renumbers those after it.
class HostileValues : public ::testing::TestWithParam<Row> {};

// Four checks, from strict to loose: the exact output, the same structure as with a plain value,
// no foreign scheme, and the value found in its place. The first pins the spelling, the others
// show that this spelling means the right thing to a reader. They are EXPECTs, so one failure does
// not hide the rest.
TEST_P(HostileValues, StayWhereTheyWerePut) {
  const Row& row = GetParam();
  // A list of pairs that start with a string becomes a JSON object, here with the single key V.
  // The value is a JSON string in each row, which is why script code prints it with quotes, even
  // when it looks like code.
  const std::string out = Render(row.text, json{{"V", row.value}});
  EXPECT_EQ(out, row.want) << row.text;
  // The same template with a plain value: whatever the hostile one did, the browser must see
  // the same tags, attributes and script and style tokens.
  const std::string plain = Render(row.text, json{{"V", "ZgotmplZ"}});
  // The plain value is the same word that a filtered value is replaced with, and it has letters
  // only, so it needs no escaping. A filtered name therefore agrees with it: onclick in the place
  // of an attribute name gives ZgotmplZ in both outputs. An extra tag, attribute or script token
  // in the hostile output makes the shapes differ.
  EXPECT_EQ(test_support::HtmlShape(out), test_support::HtmlShape(plain)) << out;
  // Any other scheme than these must be the template's own.
  std::set<std::string> schemes = {"", "http", "https", "mailto"};
  // Takes the allowed schemes of the template from the plain output, where the value cannot have
  // added one: the tel: row gives "tel". For the row that starts with java, the plain address is
  // javaZgotmplZ, which has no ':' and so does not allow javascript.
  for (const std::string& url : test_support::HtmlUrls(plain)) {
    schemes.insert(test_support::UrlScheme(url));
  }
  // Addresses without a scheme pass through the empty entry of the set: in
  // /p/javascript:alert%281%29 the slash comes before the ':', so it is a path. An output without
  // addresses runs this loop zero times and rests on the other checks.
  for (const std::string& url : test_support::HtmlUrls(out)) {
    EXPECT_TRUE(schemes.contains(test_support::UrlScheme(url))) << url << " in " << out;
  }
  switch (row.stays) {
    case Stays::kText:
      // The value must be found in one piece. For p><script>alert(1)</script after "</" the text
      // reads </p><script>alert(1)</script>, which contains it; had the tags been real, only
      // alert(1) would be left.
      EXPECT_THAT(DocumentText(out), HasSubstr(row.value)) << out;
      break;
    case Stays::kAttribute:
      EXPECT_TRUE(InAttribute(out, row.value)) << out;
      break;
    case Stays::kScriptString:
      EXPECT_TRUE(InScriptString(out, row.value)) << out;
      break;
    case Stays::kAway:
      break;
  }
}

// Markup from data is never markup: after '<', "</", "<!" or in a tag's name the '<' is written
// as text, and in title and textarea the start of their end tag too.
INSTANTIATE_TEST_SUITE_P(
    Text, HostileValues,
    ::testing::Values(
        Row{"<p><{{.V}}></p>", "img src=x onerror=alert(1)",
            "<p>&lt;img src=x onerror=alert(1)></p>", Stays::kText},
        Row{"<p></{{.V}}></p>", "p><script>alert(1)</script",
            "<p>&lt;/p&gt;&lt;script&gt;alert(1)&lt;/script></p>", Stays::kText},
        Row{"<p><!{{.V}}></p>", "--><script>alert(1)</script>",
            "<p>&lt;!--&gt;&lt;script&gt;alert(1)&lt;/script&gt;></p>", Stays::kText},
        Row{"<p><!-{{.V}}></p>", "-><b>", "<p>&lt;!--&gt;&lt;b&gt;></p>", Stays::kText},
        Row{"<p><a{{.V}}></p>", " onmouseover=alert(1)", "<p>&lt;a onmouseover=alert(1)></p>",
            Stays::kText},
        Row{"<p>1 < {{.V}}</p>", "<b>", "<p>1 < &lt;b&gt;</p>", Stays::kText},
        // '<' is a character of a tag's name: each '<' that would start a tag is text.
        Row{"<p></a<<b{{.V}}></p>", " onclick=alert(1)", "<p>&lt;/a<&lt;b onclick=alert(1)></p>",
            Stays::kText},
        Row{"<textarea><{{.V}}</textarea>", "/textarea ><script>alert(1)</script>",
            "<textarea>&lt;/textarea &gt;&lt;script&gt;alert(1)&lt;/script&gt;</textarea>",
            Stays::kText},
        Row{"<textarea></{{.V}}</textarea>", "textarea><b>",
            "<textarea>&lt;/textarea&gt;&lt;b&gt;</textarea>", Stays::kText},
        Row{"<title></TITLE{{.V}}</title>", " ><b>", "<title>&lt;/TITLE &gt;&lt;b&gt;</title>",
            Stays::kText},
        Row{"<title>{{.V}}</title>", "</title><b>", "<title>&lt;/title&gt;&lt;b&gt;</title>",
            Stays::kText},
        Row{"<p>{{.V}}</p>", "&lt;b&gt; &amp; &#60;",
            "<p>&amp;lt;b&amp;gt; &amp;amp; &amp;#60;</p>", Stays::kText}));

// A value inside a comment stays in the comment, whatever follows it.
INSTANTIATE_TEST_SUITE_P(
    Comments, HostileValues,
    ::testing::Values(Row{"<!--{{.V}}--><p>x</p>", "><script>alert(1)</script>",
                          "<!--&gt;&lt;script&gt;alert(1)&lt;/script&gt;--><p>x</p>", Stays::kAway},
                      Row{"<!-- a --{{.V}}> <b>x</b> -->", "", "<!-- a -- > <b>x</b> -->",
                          Stays::kAway},
                      Row{"<!-- {{.V}}> <a href=\"{{.V}}\">x</a> -->", "--",
                          "<!-- &#45;&#45;> <a href=\"&#45;&#45;\">x</a> -->", Stays::kAway},
                      Row{"<!-- {{.V}}> <p>{{.V}}</p> -->", "--!",
                          "<!-- &#45;&#45;&#33;> <p>&#45;&#45;&#33;</p> -->", Stays::kAway},
                      Row{"<!-- {{.V}} -->", "--><b>", "<!-- --&gt;&lt;b&gt; -->", Stays::kAway}));

// Quoted values need their quotes escaped, unquoted ones also blanks and '=': x onclick=alert(1)
// becomes x&#32;onclick&#61;alert(1), which reads back as one title. An empty unquoted value is
// replaced, because a browser would otherwise take the next attribute as the value of title.
// References in the data have their '&' escaped, so &quot; reads back as those six characters and
// not as a quote. In the place of a name, an event handler or a value with more than a name in it
// is replaced.
INSTANTIATE_TEST_SUITE_P(
    Attributes, HostileValues,
    ::testing::Values(Row{"<p title=\"{{.V}}\">", "\"><script>alert(1)</script>",
                          "<p title=\"&#34;&gt;&lt;script&gt;alert(1)&lt;/script&gt;\">",
                          Stays::kAttribute},
                      Row{"<p title='{{.V}}'>", "' onclick='alert(1)",
                          "<p title='&#39; onclick=&#39;alert(1)'>", Stays::kAttribute},
                      Row{"<p title={{.V}}>", "x onclick=alert(1)",
                          "<p title=x&#32;onclick&#61;alert(1)>", Stays::kAttribute},
                      Row{"<p title={{.V}}>", "", "<p title=ZgotmplZ>", Stays::kAway},
                      Row{"<p title=\"{{.V}}\">", "&quot;&#34;&amp;",
                          "<p title=\"&amp;quot;&amp;#34;&amp;amp;\">", Stays::kAttribute},
                      Row{"<p {{.V}}=\"x\">", "onclick", "<p ZgotmplZ=\"x\">", Stays::kAway},
                      Row{"<p {{.V}}>", "x onload=alert(1)", "<p ZgotmplZ>", Stays::kAway}));

// The scheme check reads the address as the browser does: past the blanks and controls it
// strips at the start, with the tabs and line breaks it drops, in any case.
INSTANTIATE_TEST_SUITE_P(
    Urls, HostileValues,
    ::testing::Values(
        Row{"<a href=\"{{.V}}\">", "javascript:alert(1)", "<a href=\"#ZgotmplZ\">", Stays::kAway},
        Row{"<a href=\"  {{.V}}\">", "javascript:alert(1)", "<a href=\"  #ZgotmplZ\">",
            Stays::kAway},
        Row{"<a href=\"{{.V}}\">", " \t JaVaScRiPt:alert(1)", "<a href=\"#ZgotmplZ\">",
            Stays::kAway},
        Row{"<a href=\"{{.V}}\">", "java\tscript:alert(1)", "<a href=\"#ZgotmplZ\">", Stays::kAway},
        Row{"<a href=\"{{.V}}\">", "java\nscr\ript:alert(1)", "<a href=\"#ZgotmplZ\">",
            Stays::kAway},
        Row{"<a href=\"{{.V}}\">", "\x01\x1fjavascript:alert(1)", "<a href=\"#ZgotmplZ\">",
            Stays::kAway},
        Row{"<a href=\"&#32;{{.V}}\">", "javascript:alert(1)", "<a href=\"&#32;#ZgotmplZ\">",
            Stays::kAway},
        Row{"<a href=\"&#x09;&NewLine;{{.V}}\">", "javascript:alert(1)",
            "<a href=\"&#x09;&NewLine;#ZgotmplZ\">", Stays::kAway},
        Row{"<a href=\"java{{.V}}\">", "script:alert(1)", "<a href=\"java#ZgotmplZ\">",
            Stays::kAway},
        Row{"<a href=\"{{.V}}\">", "vbscript:msgbox(1)", "<a href=\"#ZgotmplZ\">", Stays::kAway},
        Row{"<img src=\"{{.V}}\">", "data:text/html,<script>alert(1)</script>",
            "<img src=\"#ZgotmplZ\">", Stays::kAway},
        Row{"<a href={{.V}}>", "javascript:alert(1)", "<a href=#ZgotmplZ>", Stays::kAway},
        Row{"<a href={{.V}}>", "/a b", "<a href=/a%20b>", Stays::kAway},
        Row{"<a href=\"{{.V}}\">", "https://example.com/a b?c=\"d\"&e#f",
            "<a href=\"https://example.com/a%20b?c=%22d%22&amp;e#f\">", Stays::kAway},
        Row{"<a href=\"{{.V}}\">", "mailto:a@example.com", "<a href=\"mailto:a@example.com\">",
            Stays::kAway},
        Row{"<a href=\"tel:{{.V}}\">", "+1 555 0100\"", "<a href=\"tel:&#43;1%20555%200100%22\">",
            Stays::kAway},
        Row{"<a href=\"/p/{{.V}}\">", "javascript:alert(1)",
            "<a href=\"/p/javascript:alert%281%29\">", Stays::kAway},
        Row{"<a href=\"/p?q={{.V}}\">", "a&b=c d#e\"", "<a href=\"/p?q=a%26b%3dc%20d%23e%22\">",
            Stays::kAway},
        Row{"<a href=\"?a=1&{{.V}}\">", "b", "<a href=\"?a=1&b\">", Stays::kAway},
        Row{"<a ping=\"/a {{.V}}\">", "javascript:alert(1)", "<a ping=\"/a #ZgotmplZ\">",
            Stays::kAway}));

// Every candidate of srcset is an address of its own.
INSTANTIATE_TEST_SUITE_P(
    Srcset, HostileValues,
    ::testing::Values(Row{"<img srcset=\"{{.V}}\">", "/a.png#,javascript:alert(1)",
                          "<img srcset=\"/a.png#, #ZgotmplZ\">", Stays::kAway},
                      Row{"<img srcset=\"{{.V}}\">", "/a.png 1x, JavaScript:alert(1) 2x",
                          "<img srcset=\"/a.png 1x, #ZgotmplZ 2x\">", Stays::kAway},
                      Row{"<img srcset=\"{{.V}}\">", "/a.png 1x,/b.png onerror=alert(1)",
                          "<img srcset=\"/a.png 1x, /b.png ZgotmplZ\">", Stays::kAway},
                      Row{"<img srcset=\"/a.png 1x, {{.V}} 2x\">", "javascript:alert(1)",
                          "<img srcset=\"/a.png 1x, #ZgotmplZ 2x\">", Stays::kAway},
                      Row{"<img srcset=\"/img/{{.V}}.png 2x\">", "a,javascript:alert(1) 3x",
                          "<img srcset=\"/img/a%2cjavascript:alert%281%29%203x.png 2x\">",
                          Stays::kAway},
                      Row{"<img srcset=\"/a.png {{.V}}\">", "2x, javascript:alert(1)",
                          "<img srcset=\"/a.png ZgotmplZ\">", Stays::kAway},
                      // Right after printed candidates, an address or descriptors go on.
                      Row{"<img srcset=\"{{.V}}{{.V}}\">", "/b.png 1x",
                          "<img srcset=\"/b.png 1xZgotmplZ\">", Stays::kAway},
                      Row{"<img srcset=\"{{if .V}}{{.V}}{{else}}/a.png{{end}}, /c.png 2x\">",
                          "/b.png 1x", "<img srcset=\"/b.png 1x, /c.png 2x\">", Stays::kAway}));

// In event handlers the script is read after its character references are decoded.
INSTANTIATE_TEST_SUITE_P(
    EventHandlers, HostileValues,
    ::testing::Values(
        Row{"<a onclick='alert(&quot;{{.V}}&quot;)'>", "-alert(1)-",
            "<a onclick='alert(&quot;-alert(1)-&quot;)'>", Stays::kScriptString},
        Row{"<a onclick='alert(&quot;{{.V}}&quot;)'>", "\"-alert(1)-\"",
            "<a onclick='alert(&quot;\\u0022-alert(1)-\\u0022&quot;)'>", Stays::kScriptString},
        Row{"<a onclick=\"alert(&#34;{{.V}}&#34;)\">", "\"-alert(1)-\"",
            "<a onclick=\"alert(&#34;\\u0022-alert(1)-\\u0022&#34;)\">", Stays::kScriptString},
        Row{"<a onclick=\"alert(&#x27;{{.V}}&#x27;)\">", "'-alert(1)-'",
            "<a onclick=\"alert(&#x27;\\u0027-alert(1)-\\u0027&#x27;)\">", Stays::kScriptString},
        Row{"<a onclick=\"alert(&apos;{{.V}}&apos;)\">", "'-alert(1)-'",
            "<a onclick=\"alert(&apos;\\u0027-alert(1)-\\u0027&apos;)\">", Stays::kScriptString},
        Row{"<a onclick=\"alert('{{.V}}')\">", "');alert(1);//",
            "<a onclick=\"alert('\\u0027);alert(1);\\/\\/')\">", Stays::kScriptString},
        Row{"<a onclick=\"alert({{.V}})\">", "1);alert(2",
            "<a onclick=\"alert(&#34;1);alert(2&#34;)\">", Stays::kScriptString},
        Row{"<a onclick=\"alert(`{{.V}}`)\">", "${alert(1)}`",
            "<a onclick=\"alert(`\\u0024\\u007balert(1)\\u007d\\u0060`)\">", Stays::kAway},
        Row{"<a onclick=\"var r = /{{.V}}/\">", "/;alert(1);//",
            "<a onclick=\"var r = /\\/;alert\\(1\\);\\/\\//\">", Stays::kAway},
        Row{"<a onclick=alert({{.V}})>", "1) x=(2", "<a onclick=alert(&#34;1)&#32;x&#61;(2&#34;)>",
            Stays::kScriptString}));

INSTANTIATE_TEST_SUITE_P(
    Scripts, HostileValues,
    ::testing::Values(
        Row{"<script>var s = \"{{.V}}\";</script>", "</script><script>alert(1)</script>",
            "<script>var s = "
            "\"\\u003c\\/script\\u003e\\u003cscript\\u003ealert(1)\\u003c\\/script\\u003e\";</"
            "script>",
            Stays::kScriptString},
        Row{"<script>var s = '{{.V}}';</script>", "\\';alert(1);//",
            "<script>var s = '\\\\\\u0027;alert(1);\\/\\/';</script>", Stays::kScriptString},
        Row{"<script>var s = {{.V}};</script>", "</script><b>",
            "<script>var s = \"\\u003c/script\\u003e\\u003cb\\u003e\";</script>",
            Stays::kScriptString},
        Row{"<script>var s = {{.V}};</script>", "<!--<script>",
            "<script>var s = \"\\u003c!--\\u003cscript\\u003e\";</script>", Stays::kScriptString},
        Row{"<script>var t = `{{.V}}`;</script>", "${alert(1)}`",
            "<script>var t = `\\u0024\\u007balert(1)\\u007d\\u0060`;</script>", Stays::kAway},
        Row{"<script>var t = `${ {{.V}} }`;</script>", "`;alert(1)//",
            "<script>var t = `${ \"`;alert(1)//\" }`;</script>", Stays::kScriptString},
        Row{"<script>var r = /{{.V}}/i;</script>", ".*/;alert(1);//",
            "<script>var r = /\\.\\*\\/;alert\\(1\\);\\/\\//i;</script>", Stays::kAway},
        Row{"<script>var r = /[{{.V}}]/;</script>", "]/;alert(1);//",
            "<script>var r = /[\\]\\/;alert\\(1\\);\\/\\/]/;</script>", Stays::kAway},
        Row{"<script>var d = a / {{.V}} / 2;</script>", "/alert(1)/",
            "<script>var d = a / \"/alert(1)/\" / 2;</script>", Stays::kScriptString},
        Row{"<script>if (a) /{{.V}}/.test(b);</script>", "/;alert(1);//",
            "<script>if (a) /\\/;alert\\(1\\);\\/\\//.test(b);</script>", Stays::kAway},
        Row{"<script>if (a) /'/.test(b); x = {{.V}};</script>", "alert(1)",
            "<script>if (a) /'/.test(b); x = \"alert(1)\";</script>", Stays::kScriptString},
        Row{"<script>var d = (a + b) / {{.V}};</script>", "/alert(1)/",
            "<script>var d = (a + b) / \"/alert(1)/\";</script>", Stays::kScriptString},
        Row{"<script>var d = a++ / {{.V}};</script>", "location=name",
            "<script>var d = a++ / \"location=name\";</script>", Stays::kScriptString},
        Row{"<script>if (a) return /{{.V}}/;</script>", "/;alert(1)//",
            "<script>if (a) return /\\/;alert\\(1\\)\\/\\//;</script>", Stays::kAway},
        Row{"<script>// {{.V}}\nvar a = 1;</script>", "\nalert(1)",
            "<script>// \nvar a = 1;</script>", Stays::kAway},
        Row{"<script>/* {{.V}} */</script>", "*/alert(1)/*", "<script>/*  */</script>",
            Stays::kAway}));

// Values in url(...) are addresses and in CSS strings are escaped for CSS; bare values stay
// plain words or are replaced.
INSTANTIATE_TEST_SUITE_P(
    Styles, HostileValues,
    ::testing::Values(
        Row{"<style>p { color: {{.V}} }</style>",
            "red;} body { background: url(javascript:alert(1))",
            "<style>p { color: ZgotmplZ }</style>", Stays::kAway},
        Row{"<style>p { font-family: \"{{.V}}\" }</style>",
            "\"} body { x: \"</style><script>alert(1)</script>",
            "<style>p { font-family: \"\\22\\7d  body \\7b  x\\3a  "
            "\\22\\3c\\2fstyle\\3e\\3cscript\\3e alert\\28 1\\29\\3c\\2fscript\\3e\" }</style>",
            Stays::kAway},
        Row{"<style>p { background: url({{.V}}) }</style>", "javascript:alert(1)",
            "<style>p { background: url(#ZgotmplZ) }</style>", Stays::kAway},
        Row{"<style>p { background: url(\"{{.V}}\") }</style>", "/a b\".png",
            "<style>p { background: url(\"/a%20b%22.png\") }</style>", Stays::kAway},
        Row{"<style>p { background: url('/i/{{.V}}') }</style>", "a')} p{x:url(javascript:alert(1)",
            "<style>p { background: url('/i/a%27%29%7d%20p%7bx:url%28javascript:alert%281%29') "
            "}</style>",
            Stays::kAway},
        Row{"<style>p { background: \\75rl({{.V}}) }</style>", "javascript:alert(1)",
            "<style>p { background: \\75rl(#ZgotmplZ) }</style>", Stays::kAway},
        Row{"<p style=\"color: {{.V}}\">", "expression(alert(1))", "<p style=\"color: ZgotmplZ\">",
            Stays::kAway},
        Row{"<p style=\"font-family: '{{.V}}'\">", "Open Sans';}",
            "<p style=\"font-family: 'Open Sans\\27\\3b\\7d'\">", Stays::kAway},
        Row{"<p style=\"background: url(&quot;{{.V}}&quot;)\">", "javascript:alert(1)",
            "<p style=\"background: url(&quot;#ZgotmplZ&quot;)\">", Stays::kAway},
        Row{"<p style=\"background: url({{.V}})\">", "/a b.png",
            "<p style=\"background: url(/a%20b.png)\">", Stays::kAway},
        // A value that starts a CSS string may be all of an address: another scheme than
        // http, https and mailto is replaced there, as Go's html/template does.
        Row{"<style>@import '{{.V}}';</style>", "javascript:alert(1)",
            "<style>@import '#ZgotmplZ';</style>", Stays::kAway},
        Row{"<p style=\"background: '{{.V}}'\">", "vbscript:alert(1)",
            "<p style=\"background: '#ZgotmplZ'\">", Stays::kAway},
        Row{"<style>p { background: \" {{.V}}\" }</style>", " JavaScript:alert(1)",
            "<style>p { background: \" #ZgotmplZ\" }</style>", Stays::kAway},
        Row{"<style>p { background: '{{.V}}' }</style>", "http://x/a b",
            "<style>p { background: 'http\\3a\\2f\\2fx\\2f a b' }</style>", Stays::kAway},
        Row{"<style>p { content: 'a{{.V}}' }</style>", "javascript:x",
            "<style>p { content: 'ajavascript\\3ax' }</style>", Stays::kAway}));

}  // namespace
}  // namespace templates::render
