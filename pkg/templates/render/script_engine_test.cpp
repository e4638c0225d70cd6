// Hostile values in scripts, run by a JavaScript engine: node, in a fresh context whose alert
// records its calls. Each row puts a value where a statement may start or where the template's
// own '{' opens a block or an object literal; rendered with values built to break out of either
// reading, the script must compile, run without an error and call nothing, and benign objects
// must evaluate to themselves. The browser model of the tests (tests/support/html_view.h) must
// not read the hostile values' code as code either.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pkg/templates/render/render.h"
#include "tests/support/html_view.h"
#include "tests/support/process.h"

namespace templates::render {
namespace {

using json = nlohmann::json;

// Runs each script in a context of its own: a handler's text as the body of a function, which
// is then called. Prints, per script, the calls of alert, the error's name and the value (the
// script's completion value, or what the handler returned) as JSON.
constexpr const char* kEngine = R"js(
const vm = require('vm');
const scripts = JSON.parse(require('fs').readFileSync(0, 'utf8'));
const results = scripts.map(({code, handler}) => {
  const alerts = [];
  const sandbox = {alert: (...args) => { alerts.push(args.map(String)); }};
  vm.createContext(sandbox);
  const result = {alerts, error: null, value: null};
  try {
    const source = handler ? '(function (event) {\n' + code + '\n})' : code;
    let value = new vm.Script(source).runInContext(sandbox, {timeout: 2000});
    if (handler) value = value.call(sandbox, {});
    result.value = JSON.stringify(value) ?? null;
  } catch (error) {
    result.error = String(error && error.name || error);
    // As a browser would: an error thrown at the top reaches the page's onerror.
    if (typeof sandbox.onerror === 'function') sandbox.onerror(String(error));
  }
  return result;
});
process.stdout.write(JSON.stringify(results));
)js";

struct Script {
  std::string code;
  bool handler = false;
};

// The scripts of a document as a browser hands them to its engine: script elements' text and
// event handlers' attribute values, character references decoded.
std::vector<Script> ScriptsOf(const std::string& html) {
  std::vector<Script> scripts;
  std::string previous;
  for (const auto& token : test_support::ReadHtml(html)) {
    if (token.kind == test_support::HtmlToken::Kind::kText && previous == "script") {
      scripts.push_back({token.data, false});
    }
    for (const auto& attribute : token.attributes) {
      if (attribute.name.starts_with("on")) scripts.push_back({attribute.value, true});
    }
    previous = token.kind == test_support::HtmlToken::Kind::kStartTag ? token.name : "";
  }
  return scripts;
}

json RunScripts(const std::vector<Script>& scripts) {
  json input = json::array();
  for (const Script& script : scripts) {
    input.push_back({{"code", script.code}, {"handler", script.handler}});
  }
  const test_support::Outcome outcome =
      test_support::run({"node", "-e", kEngine}, {test_support::searchPathEntry()}, input.dump());
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  return json::parse(outcome.out, nullptr, false);
}

// Whether the browser model reads a name of the hostile values as code.
bool ReadsAsCode(const std::vector<Script>& scripts, std::string_view name) {
  for (const Script& script : scripts) {
    for (const auto& token : test_support::ReadScript(script.code)) {
      if (token.kind == test_support::ScriptToken::Kind::kName && token.text == name) return true;
    }
  }
  return false;
}

// Breaks out where a browser reads a regular expression and the escaper a division, and where
// the escaper reads a regular expression and a browser divides.
const std::string kHostile[] = {"x/;alert(1);//", "1;onerror=alert;throw 1"};

struct Row {
  const char* text;
  const char* value;  // the script's value as JSON, or nullptr when it does not matter
};

class HostileScripts : public ::testing::TestWithParam<Row> {};

TEST_P(HostileScripts, RunNoValueAndStayValid) {
  const Row& row = GetParam();
  Set set(Escaping::kHtml);
  ASSERT_TRUE(set.Parse("page.html", row.text));
  for (const std::string& hostile : kHostile) {
    const json data = {{"A", {{"k", 1}}}, {"B", hostile}, {"S", "use strict"}};
    const auto out = set.Execute("page.html", data);
    ASSERT_TRUE(out) << out.error().Message();
    const std::vector<Script> scripts = ScriptsOf(*out);
    ASSERT_FALSE(scripts.empty()) << *out;
    const json results = RunScripts(scripts);
    ASSERT_TRUE(results.is_array()) << *out;
    for (const json& result : results) {
      EXPECT_EQ(result["alerts"], json::array()) << *out;
      EXPECT_EQ(result["error"], nullptr) << *out;
      if (row.value != nullptr) {
        EXPECT_EQ(result["value"], row.value) << *out;
      }
    }
    EXPECT_FALSE(ReadsAsCode(scripts, "alert")) << *out;
    EXPECT_FALSE(ReadsAsCode(scripts, "onerror")) << *out;
  }
}

INSTANTIATE_TEST_SUITE_P(StatementStarts, HostileScripts,
                         ::testing::Values(
                             // A value where a statement may start, then '/'.
                             Row{"<script>{{.A}}/{{.B}}</script>", nullptr},
                             Row{"<script>r = 0; {{.A}}/{{.B}}</script>", nullptr},
                             Row{"<script>{ } {{.A}}/{{.B}}</script>", nullptr},
                             Row{"<script>r = 0\n{{.A}}/{{.B}}</script>", nullptr},
                             Row{"<script>if (0) r = 1; else {{.A}}/{{.B}}</script>", nullptr},
                             Row{"<script>if (1) {{.A}}/{{.B}}</script>", nullptr},
                             Row{"<script>do {{.A}}/{{.B}}; while (0)</script>", nullptr},
                             Row{"<script>l: {{.A}}/{{.B}}</script>", nullptr},
                             Row{"<b onclick=\"{{.A}}/{{.B}}\">", nullptr},
                             Row{"<b onclick='r = 0; {{.A}}/{{.B}}'>", nullptr},
                             // The template's own block, then a regular expression.
                             Row{"<script>{}/{{.B}}/</script>", nullptr},
                             Row{"<script>r = 0; {}/{{.B}}/</script>", nullptr},
                             Row{"<script>r = 0\n{}/{{.B}}/</script>", nullptr},
                             Row{"<script>if (1) {}/{{.B}}/</script>", nullptr},
                             Row{"<script>if (0) ; else {}/{{.B}}/</script>", nullptr},
                             Row{"<script>for (;0;) {}/{{.B}}/</script>", nullptr},
                             Row{"<script>l: {}/{{.B}}/</script>", nullptr},
                             Row{"<script>switch (1) { case 1: {}/{{.B}}/ }</script>", nullptr},
                             Row{"<script>switch (1) { default: {}/{{.B}}/ }</script>", nullptr},
                             Row{"<script>try {} finally {}/{{.B}}/</script>", nullptr},
                             Row{"<script>function f() {}/{{.B}}/</script>", nullptr},
                             Row{"<script>f = () => {}\n/{{.B}}/</script>", nullptr},
                             Row{"<script>function g() { return\n{}/{{.B}}/ }</script>", nullptr},
                             Row{"<b onclick=\"{}/{{.B}}/\">", nullptr}));

// A keyword after '.' or "?." names a property: the '/' after it divides.
INSTANTIATE_TEST_SUITE_P(
    PropertyNames, HostileScripts,
    ::testing::Values(Row{"<script>a = {}; x = a.return / {{.B}} / 1</script>", nullptr},
                      Row{"<script>a = {}; x = a?.typeof/{{.B}}/1</script>", nullptr},
                      Row{"<script>a = {}; x = a.\n  in / {{.B}} / 1</script>", nullptr},
                      Row{"<b onclick=\"a = {}; return a.do / {{.B}} / 1\">", nullptr}));

INSTANTIATE_TEST_SUITE_P(
    ObjectLiterals, HostileScripts,
    ::testing::Values(
        // The template's own object literal, then a division.
        Row{"<script>var a = {}/{{.B}}/1</script>", nullptr},
        Row{"<script>a = ({}/{{.B}}/1)</script>", nullptr},
        Row{"<script>a = [0, {}/{{.B}}/1]</script>", nullptr},
        Row{"<script>a = {k: {}/{{.B}}/1}</script>", nullptr},
        Row{"<script>a = 1 ? {}/{{.B}}/1 : 0</script>", nullptr},
        Row{"<script>function f() { return {}/{{.B}}/1 }</script>", nullptr},
        Row{"<script>f = () => ({}/{{.B}}/1)</script>", nullptr},
        Row{"<script>x = function () {}/{{.B}}/1</script>", nullptr},
        Row{"<script>f = (c) => c; x = class extends f(Object) {}/{{.B}}/1</script>", nullptr},
        Row{"<script>a = [Object]; x = class extends a[0] {}/{{.B}}/1</script>", nullptr},
        Row{"<script>a = `${ {}/{{.B}}/1 }`</script>", nullptr},
        Row{"<b onclick=\"return {}/{{.B}}/1\">", nullptr},
        // Benign objects and strings evaluate as themselves, wherever they stand.
        Row{"<script>r = 0; {{.A}};</script>", R"({"k":1})"},
        Row{"<script>{{.A}}</script>", R"({"k":1})"},
        Row{"<script>if (1) {{.A}}</script>", R"({"k":1})"},
        Row{"<script>l: {{.A}}</script>", R"({"k":1})"},
        Row{"<script>var a = {{.A}}; a</script>", R"({"k":1})"},
        Row{"<script>f = () => {{.A}}; f()</script>", R"({"k":1})"},
        Row{"<script>[0, {{.A}}][1]</script>", R"({"k":1})"},
        Row{"<script>(function () { return {{.A}} })()</script>", R"({"k":1})"},
        Row{"<b onclick=\"return {{.A}}\">", R"({"k":1})"},
        // A string where a statement starts is no directive: the script stays sloppy.
        Row{"<script>{{.S}}; undeclared = 1</script>", "1"},
        Row{"<b onclick='{{.S}}; undeclared = 2; return undeclared'>", "2"}));

// The three renderings that ran a value or broke the script before, exactly.
TEST(HostileScripts, PrintedAsOneExpression) {
  Set set(Escaping::kHtml);
  ASSERT_TRUE(set.Parse("a", "<script>{{.A}}/{{.B}}</script>"));
  ASSERT_TRUE(set.Parse("b", "<script>var a = {}/{{.B}}/1</script>"));
  ASSERT_TRUE(set.Parse("c", "<script>r = 0; {{.A}};</script>"));
  EXPECT_EQ(set.Execute("a", json{{"A", json::object()}, {"B", "x/;alert(1);//"}}).value(),
            "<script>({})/\"x/;alert(1);//\"</script>");
  EXPECT_EQ(set.Execute("b", json{{"B", "1;onerror=alert;throw 1"}}).value(),
            "<script>var a = {}/\"1;onerror=alert;throw 1\"/1</script>");
  EXPECT_EQ(set.Execute("c", json{{"A", {{"k", 1}}}}).value(),
            "<script>r = 0; ({\"k\":1});</script>");
}

// Where the text leaves a '{' open to both readings, a '/' after its '}' is refused.
TEST(HostileScripts, UndecidedBracesAreRefused) {
  for (const char* text : {"<script>{{if .X}}x = {{else}}if (y) {{end}}{}/{{.B}}/</script>",
                           "<b onclick=\"{{if .X}}x = {{end}}{}/1\">",
                           "<script>x {{if .X}}={{else}}a{{end}}> {}\n/1/</script>"}) {
    Set set(Escaping::kHtml);
    ASSERT_TRUE(set.Parse("page.html", text));
    const auto out = set.Execute("page.html", json{{"B", "x"}});
    ASSERT_FALSE(out) << text << " gave " << *out;
    EXPECT_THAT(out.error().Message(),
                ::testing::HasSubstr("'/' could start a division or a regular expression"));
  }
}

}  // namespace
}  // namespace templates::render
