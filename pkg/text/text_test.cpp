/*
 * Checks the text helpers against literal byte strings, mostly in tables that pair an input with
 * the exact output. UTF-8 measuring, encoding and decoding come first, then the functions that
 * build on the same notion of a valid character: escaping, quoting and JSON output. Many inputs
 * sit right at the edge of a rule, such as a sequence cut short, a text of exactly the limit or
 * the character next to a range. The cases share no state, so each test can run alone.
 */
#include "pkg/text/text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Utf8, SequenceLengthRejectsMalformedForms) {
  struct Case {
    std::string bytes;
    std::size_t length;
  };
  // The first row holds valid characters of one to four bytes. The second is well formed in its
  // bit pattern only: two overlong spellings of "/", the surrogate U+D800 and U+110000, one past
  // the last code point. The third has a sequence cut short, a lone continuation byte, a byte
  // UTF-8 never uses and no bytes at all.
  const Case cases[] = {
      {"a", 1},        {"\xc3\xa9", 2},     {"\xe2\x82\xac", 3}, {"\xf0\x9f\x98\x80", 4},
      {"\xc0\xaf", 0}, {"\xe0\x80\xaf", 0}, {"\xed\xa0\x80", 0}, {"\xf4\x90\x80\x80", 0},
      {"\xe2\x82", 0}, {"\x80", 0},         {"\xff", 0},         {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(text::Utf8SequenceLength(c.bytes), c.length) << c.bytes;
}

TEST(Utf8, DecodeAndAppendRoundTripEveryScalarValue) {
  // Takes each value below U+1000, then each 97th to keep the run short. The surrogate range is
  // 2048 values wide, so the larger step still lands in it.
  for (char32_t value = 0; value <= 0x10ffff; value += value < 0x1000 ? 1 : 97) {
    std::string encoded;
    const bool surrogate = value >= 0xd800 && value <= 0xdfff;
    EXPECT_EQ(text::AppendRune(encoded, value), !surrogate);
    if (surrogate) continue;
    // The bytes after the character show that decoding stops where the sequence ends.
    const text::Rune rune = text::DecodeRune(encoded + "tail");
    ASSERT_EQ(rune.value, value);
    ASSERT_EQ(rune.size, encoded.size());
  }
  std::string out;
  EXPECT_FALSE(text::AppendRune(out, 0x110000));
  EXPECT_EQ(out, "");
  EXPECT_EQ(text::DecodeRune("\xe2\x82").size, 1u);
  EXPECT_EQ(text::DecodeRune("").size, 0u);
  // "ok " takes three bytes, the two-byte character and a space three more, so the encoded
  // surrogate starts at offset 6.
  EXPECT_EQ(text::FindInvalidUtf8("ok \xc3\xa9 \xed\xa0\x80"), 6u);
  EXPECT_EQ(text::FindInvalidUtf8("ok \xc3\xa9"), std::nullopt);
}

TEST(Utf8, ReplaceInvalidKeepsValidText) {
  EXPECT_EQ(text::ReplaceInvalidUtf8("caf\xc3\xa9"), "caf\xc3\xa9");
  // Replacement goes byte by byte: the sequence cut short after "z" gives two U+FFFD, not one.
  EXPECT_EQ(text::ReplaceInvalidUtf8("a\xffz\xe2\x82"), "a\xef\xbf\xbdz\xef\xbf\xbd\xef\xbf\xbd");
}

TEST(Escaped, MakesOneSafeLine) {
  struct Case {
    std::string bytes;
    std::string escaped;
  };
  // U+009B is valid UTF-8 in two bytes, so it is written as a code point, while 0xff and 0xfe are
  // no characters and are written as bytes. The last input needs its length given, or the string
  // would end at the NUL.
  const Case cases[] = {
      {"plain text", "plain text"},
      {"line\nnext\r", "line\\x0anext\\x0d"},
      {"\x1b]0;title\x07", "\\x1b]0;title\\x07"},
      {"del\x7f", "del\\x7f"},
      {"c1 \xc2\x9b", "c1 \\u009b"},
      {"bad \xff\xfe", "bad \\xff\\xfe"},
      {"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},
      {"back\\slash \"quote\"", "back\\\\slash \"quote\""},
      {std::string("nul\0x", 5), "nul\\x00x"},
  };
  for (const auto& c : cases) EXPECT_EQ(text::Escaped(c.bytes), c.escaped) << c.bytes;
}

TEST(Escaped, CutsLongTextAtACharacterBoundary) {
  EXPECT_EQ(text::Escaped(std::string(300, 'a')), std::string(200, 'a') + "\xe2\x80\xa6");
  // A text of exactly the limit is whole, so no ellipsis follows.
  EXPECT_EQ(text::Escaped(std::string(200, 'a')), std::string(200, 'a'));
  // A two-byte character that would straddle the limit is left out whole.
  EXPECT_EQ(text::Escaped("ab\xc3\xa9", 3), "ab\xe2\x80\xa6");
  // The limit counts bytes of the input, not of the result: 200 newlines become four characters
  // each and the ellipsis adds three bytes, 803 in all.
  EXPECT_EQ(text::Escaped(std::string(5'000'000, '\n')).size(), 200 * 4 + 3);
}

TEST(Quoted, EscapesTheQuote) {
  // Escaped leaves a double quote bare; only here, where it would end the quotation, does it get a
  // backslash.
  EXPECT_EQ(text::Quoted("say \"hi\"\n"), "\"say \\\"hi\\\"\\x0a\"");
}

// The last case adds up to 1 + 3 + 6 + 1 = 11 bytes, so a join that stopped at the embedded NUL
// would fail.
TEST(Concat, JoinsEveryPieceInOrder) {
  const std::string owned = "owned";
  EXPECT_EQ(text::Concat({}), "");
  EXPECT_EQ(text::Concat({"", owned, ""}), "owned");
  // Embedded NULs and a piece that outlives only the call.
  EXPECT_EQ(text::Concat({"[", std::string_view("a\0b", 3), owned + "!", "]"}),
            std::string("[a\0bowned!]", 11));
}

TEST(AppendJsonString, EscapesForJsonHtmlAndScript) {
  struct Case {
    std::string text;
    std::string literal;
  };
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"q\"b\\n\nr\rt\t", "\"q\\\"b\\\\n\\nr\\rt\\t\""},
      {"<a href='x'>&amp;</a>", "\"\\u003ca href='x'\\u003e\\u0026amp;\\u003c/a\\u003e\""},
      {std::string("\0\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
      {"line\xe2\x80\xa8para\xe2\x80\xa9", "\"line\\u2028para\\u2029\""},
      {"caf\xc3\xa9 \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xf0\x9f\x98\x80\""},
      {"bad\xff\xe2\x82", "\"bad\\ufffd\\ufffd\\ufffd\""},
  };
  for (const auto& c : cases) {
    // Starting from a non-empty string proves that the literal is appended and what was there is
    // kept.
    std::string out = "x";
    text::AppendJsonString(out, c.text);
    EXPECT_EQ(out, "x" + c.literal) << c.text;
  }
}

TEST(JsonParserMessage, DropsTheIdentifierAndBoundsTheQuotedInput) {
  EXPECT_EQ(text::JsonParserMessage("[json.exception.type_error.302] type must be string"),
            "type must be string");
  EXPECT_EQ(
      text::JsonParserMessage("[json.exception.parse_error.101] parse error at line 1, "
                              "column 2: syntax error - invalid literal; last read: 'a\x1b\n'"),
      "parse error at line 1, column 2: syntax error - invalid literal; last read: "
      "'a\\x1b\\x0a'");
  // The double quote counts towards the 200 bytes, which leaves room for 199 of the x characters.
  // The message before the quoted input does not count.
  const std::string huge = "parse error; last read: '\"" + std::string(1 << 20, 'x') + "'";
  EXPECT_EQ(text::JsonParserMessage("[json.exception.out_of_range.406] number overflow parsing '" +
                                    std::string(1 << 20, '7') + "'"),
            "number overflow parsing '" + std::string(200, '7') + "\xe2\x80\xa6'");
  EXPECT_EQ(text::JsonParserMessage(huge),
            "parse error; last read: '\"" + std::string(199, 'x') + "\xe2\x80\xa6'");
}

TEST(AsciiCase, LowersAndComparesAsciiLettersOnly) {
  // The four signs at the end are the direct neighbours of A, Z, a and z in ASCII, where a range
  // check off by one would show.
  EXPECT_EQ(text::AsciiLower("Content-ENCODING: GZip @[`{"), "content-encoding: gzip @[`{");
  // Bytes of UTF-8 and the locale's letters stay as they are.
  EXPECT_EQ(text::AsciiLower("\xc3\x89T\xc3\xa9"), "\xc3\x89t\xc3\xa9");
  EXPECT_TRUE(text::EqualsIgnoringCase("Chunked", "cHUNKED"));
  EXPECT_TRUE(text::EqualsIgnoringCase("", ""));
  EXPECT_FALSE(text::EqualsIgnoringCase("chunked", "chunke"));
  EXPECT_FALSE(text::EqualsIgnoringCase("@", "`"));  // 0x40 and 0x60 differ by the case bit
  // The second bytes, 0x89 and 0xa9, differ only by the case bit, yet they are not ASCII letters
  // and must not match.
  EXPECT_FALSE(text::EqualsIgnoringCase("\xc3\x89", "\xc3\xa9"));
}

TEST(HexDigitValue, DigitsOfEitherCaseAndNothingNextToThem) {
  const std::string digits = "0123456789abcdefABCDEF";
  // Paired with digits by position: index 10 is "a" and index 16 is "A", both worth 10.
  const int values[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10,
                        11, 12, 13, 14, 15, 10, 11, 12, 13, 14, 15};
  for (std::size_t i = 0; i < digits.size(); ++i)
    EXPECT_EQ(text::HexDigitValue(digits[i]), values[i]);
  // The neighbours of each range, and bytes above ASCII.
  for (char c : std::string_view("/:@G`g \x80\xff")) EXPECT_EQ(text::HexDigitValue(c), -1) << c;
}

}  // namespace
