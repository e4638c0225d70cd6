/*
 * Runs small template texts through a Set and checks either the exact output or a part of the
 * error message. Table rows that should render, or fail while executing, go through Render, which
 * builds a fresh Set for each call, so rows share no Set. Rows that should fail to parse call
 * Parse directly, under a file-like name. The plain tests build their own Set where they need
 * several Parse calls, other delimiters, extra functions or limits. Rows without data of their own
 * share kData, so changing a value there can change the expected text of many rows.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/templates/render/render.h"

namespace templates::render {
namespace {

using json = nlohmann::json;
using ::testing::HasSubstr;

// Registers the text as "t", the name that execution errors such as "t:2:4: executing" start with.
// Parse and execution errors come back through the same Result, so a caller can tell them apart by
// the message alone.
errors::Result<std::string> Render(std::string_view text, const json& data,
                                         Escaping escaping = Escaping::kNone) {
  Set set(escaping);
  if (auto parsed = set.Parse("t", text); !parsed) return std::unexpected(parsed.error());
  return set.Execute("t", data);
}

struct Case {
  const char* text;
  // JSON text for the dot, or an empty string to pick kData. It must not be null, because the test
  // reads its first character.
  const char* data;
  // The whole output, so spaces and line breaks count.
  const char* want;
};

// Holds an empty and a non-empty value of several kinds for the condition rows. "Map" lists b
// before a on purpose for the tests: nlohmann::json sorts object keys, so the expected texts have
// a first. "Roles" contains "billing" while "Iam.Roles" does not, which gives the Contains rows
// one true and one false answer.
const json kData = json::parse(R"({
  "Subject": "Hello", "Empty": "", "Zero": 0, "Yes": true, "No": false, "Nothing": null,
  "Count": 3, "Price": 2.5, "Big": 1e21, "List": ["a", "b", "c"], "None": [],
  "Map": {"b": 2, "a": 1}, "NoMap": {},
  "Issue": {"Id": "I-7", "Title": "Leak", "Status": "CLOSED"},
  "Author": {}, "Roles": ["admin", "billing"],
  "Iam": {"Roles": ["read-only"]}
})");

// Carries no state. One test body serves all the instantiations below, whose prefixes (Fields,
// Conditions and so on) show in the test name which group a failing row belongs to.
class LanguageTable : public ::testing::TestWithParam<Case> {};

TEST_P(LanguageTable, RendersExpectedText) {
  const Case& c = GetParam();
  // The choice looks at the text, not at the parsed value, so a row can still pass an empty JSON
  // object by writing "{}".
  json data = c.data[0] == '\0' ? kData : json::parse(c.data);
  auto out = Render(c.text, data);
  // Must be an ASSERT: the comparison below dereferences the result, which holds no text after a
  // failure.
  ASSERT_TRUE(out.has_value()) << c.text << ": " << out.error().Message();
  EXPECT_EQ(*out, c.want) << c.text;
}

// Missing keys, fields below missing keys and null all print as nothing, hence "[][][]". In the
// row with "$x = 2" the assignment inside the if reaches the variable declared outside it, while
// ":=" there would declare a new one. "{{-3}}" is a number because a trim marker needs white space
// after its dash; in "{{- .Subject -}}" both dashes have it, and the spaces and line breaks around
// the action vanish.
INSTANTIATE_TEST_SUITE_P(
    Fields, LanguageTable,
    ::testing::Values(Case{"plain text", "", "plain text"}, Case{"{{.Subject}}", "", "Hello"},
                      Case{"{{.Issue.Title}}", "", "Leak"}, Case{"{{.}}", R"("dot")", "dot"},
                      Case{"[{{.Missing}}][{{.Missing.Deeper}}][{{.Nothing}}]", "", "[][][]"},
                      Case{"{{.Count}} {{.Price}} {{.Big}} {{.Yes}}", "", "3 2.5 1e+21 true"},
                      Case{"{{.List}} {{.Map}}", "", "[a b c] map[a:1 b:2]"},
                      Case{"{{$.Subject}}{{with .Issue}}{{$.Subject}}/{{.Id}}{{end}}", "",
                           "HelloHello/I-7"},
                      Case{"{{$x := .Issue}}{{$x.Status}}", "", "CLOSED"},
                      Case{"{{$x := 1}}{{if .Yes}}{{$x = 2}}{{end}}{{$x}}", "", "2"},
                      Case{"{{/* a comment */}}x{{- /* trimmed */ -}} y", "", "xy"},
                      Case{"a  \n {{- .Subject -}} \n  b", "", "aHellob"}, Case{"{{-3}}", "", "-3"},
                      Case{"{{(.Issue).Id}}", "", "I-7"},
                      Case{"{{.Roles.Contains \"billing\"}} {{.Iam.Roles.Contains \"billing\"}}",
                           "", "true false"},
                      Case{"{{.Absent.Contains \"x\"}}", "", "false"}));

// The eight F's stand for an empty text, zero, false, null, an empty list, two empty objects and a
// missing key, in that order. "and" and "or" return one of their arguments rather than a boolean:
// "or .Empty .Zero" finds nothing true and yields its last argument, printed as 0, while "or
// .Empty \"x\"" yields x.
INSTANTIATE_TEST_SUITE_P(
    Conditions, LanguageTable,
    ::testing::Values(
        // Every empty value is false; everything else is true.
        Case{"{{if .Empty}}T{{else}}F{{end}}{{if .Zero}}T{{else}}F{{end}}"
             "{{if .No}}T{{else}}F{{end}}{{if .Nothing}}T{{else}}F{{end}}"
             "{{if .None}}T{{else}}F{{end}}{{if .NoMap}}T{{else}}F{{end}}"
             "{{if .Author}}T{{else}}F{{end}}{{if .Missing}}T{{else}}F{{end}}",
             "", "FFFFFFFF"},
        Case{"{{if .Subject}}T{{end}}{{if .Count}}T{{end}}{{if .List}}T{{end}}{{if .Map}}T{{end}}",
             "", "TTTT"},
        Case{"{{if eq .Issue.Status \"OPEN\"}}re-opened{{else if eq .Issue.Status \"CLOSED\"}}"
             "closed{{else}}other{{end}}",
             "", "closed"},
        Case{"{{with .Issue.Title}}[{{.}}]{{end}}{{with .Empty}}no{{else}}else{{end}}", "",
             "[Leak]else"},
        Case{"{{with .Empty}}a{{else with .Subject}}{{.}}{{end}}", "", "Hello"},
        Case{"{{if and .Yes .Subject}}{{and .Yes .Subject}}{{end}} {{or .Empty .Zero}} "
             "{{or .Empty \"x\"}} {{not .Empty}}",
             "", "Hello 0 x true"},
        // and / or stop at the deciding argument: the failing call is never made.
        Case{"{{and .No (index .List 99)}} {{or .Yes (index .List 99)}}", "", "false true"},
        Case{"{{if ne .UserName \"\" }}named{{else}}anonymous{{end}}", R"({"UserName": ""})",
             "anonymous"}));

// A single range variable takes the element, not the index, so "$x := .List" gives "abc". Maps are
// walked in key order, which keeps "a1b2" stable. A null value takes the else branch just as an
// empty list does. With "continue" at b the later c is still printed; with "break" it is not.
INSTANTIATE_TEST_SUITE_P(
    Ranges, LanguageTable,
    ::testing::Values(
        Case{"{{range .List}}<{{.}}>{{end}}", "", "<a><b><c>"},
        Case{"{{range $i, $e := .List}}{{$i}}={{$e}} {{end}}", "", "0=a 1=b 2=c "},
        Case{"{{range $k, $v := .Map}}{{$k}}{{$v}}{{end}}", "", "a1b2"},
        Case{"{{range .None}}x{{else}}empty{{end}}{{range .Nothing}}x{{else}}nil{{end}}", "",
             "emptynil"},
        Case{"{{range .List}}{{if eq . \"b\"}}{{continue}}{{end}}{{.}}{{end}}", "", "ac"},
        Case{"{{range .List}}{{if eq . \"b\"}}{{break}}{{end}}{{.}}{{end}}", "", "a"},
        Case{"{{range 3}}{{.}}{{end}}", "", "012"},
        Case{"{{range $x := .List}}{{$x}}{{end}}", "", "abc"}));

INSTANTIATE_TEST_SUITE_P(
    Functions, LanguageTable,
    ::testing::Values(
        Case{"{{len .List}} {{len .Subject}} {{len .Map}} {{len (print .Count .Count)}}", "",
             "3 5 2 3"},
        Case{"{{index .List 1}} {{index .Map \"b\"}} {{index .Map \"zz\"}}.", "", "b 2 ."},
        Case{"{{print \"a\" 1 2 \"b\"}} {{print .Nothing}}", "", "a1 2b <nil>"},
        Case{"{{printf \"%s-%d-%05.1f-%q-%v-%x-%t\" .Subject .Count .Price .Subject .List 255 "
             ".Yes}}",
             "", "Hello-3-002.5-\"Hello\"-[a b c]-ff-true"},
        Case{"{{printf \"%d %s\" .Subject}}", "", "%!d(string=Hello) %!s(MISSING)"},
        Case{"{{printf \"%-4s|%4s|\" \"ab\" \"cd\"}}", "", "ab  |  cd|"},
        // A verb outside ASCII is named whole.
        Case{"{{printf \"%\u019b|%é\" \"a\"}}", "", "%!\u019b(string=a)|%!é(MISSING)"},
        // Numbers of the data compare by value whatever their form; literals as Go compares them.
        Case{"{{eq .Count 3}} {{eq .Count 3.0}} {{eq .Subject \"x\" \"Hello\"}} {{ne .Count 4}} "
             "{{eq .Nothing .Missing}} {{eq .Nothing 1}} {{eq -1 18446744073709551615}} "
             "{{eq 3.0 3.0}} {{eq (len .List) 3}}",
             "", "true true true true true false false true true"},
        Case{"{{lt 1 2}} {{le 2 2}} {{gt .Count 2}} {{ge 1.5 2.0}} {{lt \"a\" \"b\"}} "
             "{{lt -1 18446744073709551615}} {{lt .Price 3}}",
             "", "true true true false true true true"},
        Case{"{{gt (len .List) 0}}", "", "true"},
        Case{"{{.Subject | printf \"%s!\"}} {{\"x\" | eq \"x\"}}", "", "Hello! true"},
        Case{"{{.Count | print \"n=\"}}", "", "n=3"},
        Case{"{{html \"<a href='x'>\"}} {{urlquery \"a b&c\"}} {{js \"it's\"}}", "",
             "&lt;a href=&#39;x&#39;&gt; a%20b%26c it\\'s"},
        Case{"{{slice .List 1 2}} {{slice .Subject 1 3}}", "", "[b] el"},
        // The rows below print what Go 1.19's text/template prints for the same text and data.
        Case{"{{js \"'\\\"\\\\=<>&/\\x01\\u00a0\\u2028é\"}}", "",
             "\\'\\\"\\\\\\u003D\\u003C\\u003E\\u0026/\\u0001\\u00A0\\u2028é"},
        Case{"{{urlquery \"a:b/é~\"}} {{\"<x>\" | urlquery}}", "", "a%3Ab%2F%C3%A9~ %3Cx%3E"},
        Case{"{{printf \"%T %T %T %T %T %T %T %T\" 1 .Count .Price .Subject .Yes .List .Map 2.0}}",
             "", "int float64 float64 string bool []interface {} map[string]interface {} float64"},
        Case{"{{printf \"%T|%6T|\" (len .List) .Nothing}}{{range $i, $e := .List}}{{printf \"%T\" "
             "$i}}"
             "{{end}}",
             "", "int| <nil>|intintint"},
        Case{"{{slice .List 1 2 3}} {{slice .List 0 0 0}}", "", "[b] []"},
        Case{"{{define \"x\"}}[{{.}}]{{end}}{{template \"x\" $v := .Subject}}{{$v}}"
             "{{block \"b\" $w := .Count}}{{.}}{{end}}{{$w}}",
             "", "[Hello]Hello33"}));

// Number and character literals as Go reads them: hexadecimal floats, octal after a leading
// zero, underscores between digits, byte escapes as their value; floats print as %v does.
INSTANTIATE_TEST_SUITE_P(
    Literals, LanguageTable,
    ::testing::Values(
        Case{"{{0x1.ep+2}} {{0x_1p4}} {{0x1p-2}} {{-0X_1P4}} {{0x1e}}", "", "7.5 16 0.25 -16 30"},
        // Digits beyond a double's precision round once, to even.
        Case{"{{0xFFFFFFFFFFFFFFFFFFFFFFp-4}} {{0x1.fffffffffffff8p1}} {{0x1p-99999999}}", "",
             "1.9342813113834067e+25 4 0"},
        Case{"{{1e9}} {{1.0}} {{1e2}} {{1_0.5}} {{.5}} {{1e6}} {{999999.0}}", "",
             "1e+09 1 100 10.5 0.5 1e+06 999999"},
        Case{"{{0377}} {{073}} {{0123}} {{-0377}} {{0_7}} {{0}} {{00}}", "",
             "255 59 83 -255 7 0 0"},
        Case{"{{0b_101}} {{0o17}} {{1_000}} {{0x_FF}}", "", "5 15 1000 255"},
        Case{"{{'\\xFF'}} {{'\\377'}} {{'é'}} {{'\\u00e9'}} {{'\\n'}}", "", "255 255 233 233 10"},
        Case{"{{.F}} {{.G}} {{.H}}", R"({"F": 1e9, "G": 1234567.5, "H": 1e-5})",
             "1e+09 1.2345675e+06 1e-05"}));

// A template called without an argument gets a dot that prints as nothing, so the second call
// yields "[]". A block both defines its template and runs it in place, with its argument as the
// dot.
INSTANTIATE_TEST_SUITE_P(
    Templates, LanguageTable,
    ::testing::Values(
        Case{"{{define \"x\"}}[{{.}}]{{end}}{{template \"x\" .Subject}}{{template \"x\"}}", "",
             "[Hello][]"},
        Case{"{{block \"b\" .Issue}}{{.Id}}{{end}}", "", "I-7"},
        // A template sees its own dot as $.
        Case{"{{define \"y\"}}{{$.Id}}{{end}}{{template \"y\" .Issue}}", "", "I-7"}));

// Definitions pile up in one Set over several Parse calls, so the order of the calls decides which
// one wins.
TEST(Language, LaterDefinitionReplacesEarlierOneButEmptyOneDoesNot) {
  Set set(Escaping::kNone);
  ASSERT_TRUE(set.Parse("a", "{{define \"x\"}}one{{end}}"));
  // The body is two spaces, which shows that white space alone counts as empty and leaves "one" in
  // place.
  ASSERT_TRUE(set.Parse("b", "{{define \"x\"}}  {{end}}"));
  EXPECT_EQ(set.Execute("x", json()).value(), "one");
  ASSERT_TRUE(set.Parse("c", "{{define \"x\"}}two{{end}}"));
  EXPECT_EQ(set.Execute("x", json()).value(), "two");
  // A file whose body is just its own definition keeps that definition.
  ASSERT_TRUE(set.Parse("mail-header.txt", "{{define \"mail-header.txt\"}}HEAD{{end}}\n"));
  // Outside the define the file has just a line break. That outer body bears the same name, and
  // would replace HEAD if it did not count as empty.
  EXPECT_EQ(set.Execute("mail-header.txt", json()).value(), "HEAD");
}

// A right delimiter outside an action is ordinary text, so the last "]]" is printed.
TEST(Language, OtherDelimitersLeaveBracesAsText) {
  Set set(Escaping::kNone, Delimiters{"[[", "]]"});
  // The trim markers remove the spaces around the last action but not those inside the quoted " x
  // ", so the two spaces in "1 x ]]" both come from the string.
  ASSERT_TRUE(set.Parse("t", "{{.A}} [[.A]] [[- \" x \" -]] ]]"));
  EXPECT_EQ(set.Execute("t", json{{"A", 1}}).value(), "{{.A}} 1 x ]]");
}

// The function has to be added before the text is parsed, since parsing refuses names it doesn't
// know, as the "nosuch" row below shows.
TEST(Language, ExtraFunctionsAreCalledWithTheirArguments) {
  Set set(Escaping::kNone);
  set.AddFunction("twice", [](std::span<const json> args) -> std::expected<json, std::string> {
    // The function checks its own arguments. The returned text ends up after "error calling twice:
    // " in the execution error.
    if (args.size() != 1 || !args[0].is_string()) return std::unexpected("want one text");
    return args[0].get<std::string>() + args[0].get<std::string>();
  });
  // In the second action the piped value is the sole argument, so args has size 1 in both calls.
  ASSERT_TRUE(set.Parse("t", "{{twice \"ab\"}} {{.A | twice}}"));
  EXPECT_EQ(set.Execute("t", json{{"A", "c"}}).value(), "abab cc");
  // Parsing succeeds although 1 is no text: argument types matter when the call is made, not
  // before.
  ASSERT_TRUE(set.Parse("u", "{{twice 1}}"));
  EXPECT_THAT(set.Execute("u", json()).error().Message(),
              HasSubstr("error calling twice: want one text"));
}

// Shared by the parse and the execution tables.
struct ErrorCase {
  const char* text;
  const char* want;  // a part of the message
};

// The rows run under the suite name "Language/ParseErrors", so the plain TEST that also uses the
// name ParseErrors doesn't mix with this fixture.
class ParseErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ParseErrors, NameTemplateLineAndColumn) {
  const ErrorCase& c = GetParam();
  Set set(Escaping::kNone);
  // The name becomes the first part of the position, as in "page.html:2:4".
  auto parsed = set.Parse("page.html", c.text);
  ASSERT_FALSE(parsed.has_value()) << c.text;
  EXPECT_THAT(parsed.error().Message(), HasSubstr(c.want)) << c.text;
}

// Lines and columns count from 1. An unclosed action is reported where it opens: in "cd {{.X" the
// braces start at column 4. A bad character is reported at itself, column 5 in "{{.X}". The huge
// exponents check that no sum overflows: the long run of F's adds 24 to an exponent that is
// already close to the 64-bit limit. In the UTF-8 row, C3 needs a continuation byte and 28 is
// none.
INSTANTIATE_TEST_SUITE_P(
    Language, ParseErrors,
    ::testing::Values(
        ErrorCase{"ab\ncd {{.X", "page.html:2:4: unclosed action"},
        ErrorCase{"{{.X}", "page.html:1:5: bad character '}'"},
        ErrorCase{"{{/* x }}", "unclosed comment"},
        ErrorCase{"x\n  {{nosuch .X}}", "page.html:2:5: function \"nosuch\" not defined"},
        ErrorCase{"{{if .X}}", "unexpected EOF"}, ErrorCase{"{{end}}", "unexpected {{end}}"},
        ErrorCase{"{{else}}", "unexpected {{else}}"},
        ErrorCase{"{{$y}}", "undefined variable \"$y\""},
        ErrorCase{"{{break}}", "{{break}} outside {{range}}"},
        ErrorCase{"{{template .X}}", "in template clause"},
        ErrorCase{"{{.X | 3}}", "non executable command in pipeline stage 2"},
        ErrorCase{"{{(.X}}", "unclosed left paren"},
        ErrorCase{"{{\"abc}}", "unterminated quoted string"},
        ErrorCase{"{{3x}}", "bad number syntax"}, ErrorCase{"{{08}}", "bad number syntax"},
        ErrorCase{"{{1__0}}", "bad number syntax"}, ErrorCase{"{{0x_}}", "bad number syntax"},
        ErrorCase{"{{0x1.8}}", "bad number syntax"}, ErrorCase{"{{1_}}", "bad number syntax"},
        ErrorCase{"{{0x1p_4}}", "bad number syntax"},
        ErrorCase{"{{0x1p9223372036854775807}}", "bad number syntax"},
        ErrorCase{"{{0xFFFFFFFFFFFFFFFFFFFFFFp9223372036854775806}}", "bad number syntax"},
        ErrorCase{"{{.X %}}", "unrecognized character in action"},
        ErrorCase{"{{}}", "missing value for command"},
        ErrorCase{"{{define \"a\"}}1{{end}}{{define \"a\"}}2{{end}}", "multiple definition"},
        ErrorCase{"ok\n\xC3\x28", "page.html:2:1: invalid UTF-8"},
        ErrorCase{"{{\"\\q\"}}", "invalid syntax"}));

// Parentheses nest within one action and ifs nest across actions, so each text takes its own way
// down through the parser.
TEST(ParseErrors, DeepNestingIsRefusedNotOverflowed) {
  std::string deep = "{{" + std::string(5000, '(') + "1" + std::string(5000, ')') + "}}";
  std::string ifs;
  // The ifs are left without an end. As the expected message is the one about depth, the limit
  // must stop the parser before it reaches the end of the text and misses them.
  for (int i = 0; i < 5000; ++i) ifs += "{{if 1}}";
  for (const auto& text : {deep, ifs}) {
    Set set(Escaping::kNone);
    auto parsed = set.Parse("deep", text);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_THAT(parsed.error().Message(), HasSubstr("max nesting depth exceeded"));
  }
}

class ExecErrors : public ::testing::TestWithParam<ErrorCase> {};

// Render also returns parse errors, so a row whose text fails to parse gets past the first check.
// The expected message is what shows that execution failed.
TEST_P(ExecErrors, NameTemplateAndPlace) {
  const ErrorCase& c = GetParam();
  auto out = Render(c.text, kData);
  ASSERT_FALSE(out.has_value()) << c.text;
  EXPECT_THAT(out.error().Message(), HasSubstr(c.want)) << c.text;
}

// The place is that of the keyword, not of the braces: in " {{template" the word starts at column
// 4. An integer literal and a floating-point literal don't compare, although a number from the
// data compares with either. The two bad three-index slices break different bounds: 4 lies beyond
// the three elements, and in 0:2:1 the third index is below the second.
INSTANTIATE_TEST_SUITE_P(
    Language, ExecErrors,
    ::testing::Values(ErrorCase{"x\n {{template \"nowhere\" .}}",
                                "t:2:4: executing \"t\": template \"nowhere\" not defined"},
                      ErrorCase{"{{eq .Count \"3\"}}", "incompatible types for comparison"},
                      // An integer and a floating-point number are not compared, as in Go.
                      ErrorCase{"{{eq 2 2.0}}", "incompatible types for comparison: int and float64"},
                      ErrorCase{"{{lt (len .List) 1.5}}", "incompatible types for comparison"},
                      ErrorCase{"{{lt .Yes .No}}", "invalid type for comparison"},
                      ErrorCase{"{{eq .List .List}}", "non-comparable type"},
                      ErrorCase{"{{eq 1}}", "wrong number of args for eq"},
                      ErrorCase{"{{len 3}}", "len of type number"},
                      ErrorCase{"{{not 1 2}}", "wrong number of args for not: want 1 got 2"},
                      ErrorCase{"{{index .List 5}}", "index out of range: 5"},
                      ErrorCase{"{{.Subject.Length}}",
                                "can't evaluate field Length in type string"},
                      ErrorCase{"{{.Issue.Id 3}}", "Id is not a method but has arguments"},
                      ErrorCase{"{{.Roles.Contains}}", "wrong number of args for Contains"},
                      ErrorCase{"{{range .Subject}}{{end}}", "range can't iterate over Hello"},
                      ErrorCase{"{{3 4}}", "can't give argument to non-function"},
                      ErrorCase{"{{slice .Subject 1 2 3}}", "cannot 3-index slice a string"},
                      ErrorCase{"{{slice .List 1 2 4}}", "index out of range: 1:2:4"},
                      ErrorCase{"{{slice .List 0 2 1}}", "index out of range: 0:2:1"}));

// The template calls itself without a condition, so nothing but the limit ends it. Render sets no
// limits, which makes 100 the default of a Set.
TEST(ExecErrors, RecursionStopsAtTheDepthLimit) {
  auto out = Render("{{define \"r\"}}x{{template \"r\" .}}{{end}}{{template \"r\" .}}", json());
  ASSERT_FALSE(out.has_value());
  EXPECT_THAT(out.error().Message(), HasSubstr("exceeded maximum template depth (100)"));
}

// The range is far too long to finish, so a limit that isn't applied during the loop shows up as a
// test that hangs.
TEST(ExecErrors, HugeRangesStopAtTheLimits) {
  Set set(Escaping::kNone);
  // The depth limit plays no part here, as neither text calls a template.
  set.SetLimits(Limits{.maxOutputBytes = 1000, .maxSteps = 100'000, .maxTemplateDepth = 10});
  // The output limit is reached first: 0 to 9 take 10 bytes, 10 to 99 take 180, and the 270
  // numbers from 100 to 369 take the other 810.
  ASSERT_TRUE(set.Parse("t", "{{range 1000000000000}}{{.}}{{end}}"));
  auto out = set.Execute("t", json());
  ASSERT_FALSE(out.has_value());
  EXPECT_THAT(out.error().Message(), HasSubstr("output exceeds 1000 bytes"));

  // An empty body writes nothing, so the output limit can't end this loop and the step count has
  // to.
  ASSERT_TRUE(set.Parse("u", "{{range 1000000000000}}{{end}}"));
  out = set.Execute("u", json());
  ASSERT_FALSE(out.has_value());
  EXPECT_THAT(out.error().Message(), HasSubstr("execution exceeds 100000 steps"));
}

// Nothing has been parsed into the Set, so Execute itself must report the missing name.
TEST(ExecErrors, UnknownTemplateNameAtTheTop) {
  Set set(Escaping::kNone);
  EXPECT_THAT(set.Execute("none", json()).error().Message(), HasSubstr("\"none\" is not defined"));
}

}  // namespace
}  // namespace templates::render
