/*
 * Pins down the text form of the config in both directions: configText must give exact bytes, and
 * parseConfig must take or refuse given texts. Accepted texts are compared as whole ConfigFile
 * values, so a field that should stay empty is checked too. Refused texts go through
 * expectOneSafeLine, which tests the shape of the error rather than its wording. The last test
 * joins both directions by parsing what was written.
 */
#include "cmd/cli/config.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "pkg/text/text.h"

namespace cmd::client {
namespace {

// The error of a text that must not parse: one line of valid UTF-8 without control characters,
// of bounded length.
void expectOneSafeLine(const std::string& text) {
  auto config = parseConfig(text);
  // Stops before error() is read, which a result holding a value does not have. The assertion
  // leaves only this function, so the caller's loop goes on with its next text. The message is cut
  // because some texts are megabytes long.
  ASSERT_FALSE(config.has_value()) << text.substr(0, 80);
  const std::string& error = config.error();
  EXPECT_FALSE(error.empty());
  EXPECT_LT(error.size(), 1000u) << error.substr(0, 200);
  EXPECT_EQ(text::ReplaceInvalidUtf8(error), error) << error;
  EXPECT_TRUE(std::none_of(error.begin(), error.end(), [](char c) {
    // Without the cast, the bytes of multi-byte UTF-8 characters would be negative where char is
    // signed and would count as control characters. The range includes the newline, which is what
    // makes the error one line.
    return static_cast<unsigned char>(c) < 0x20;
  })) << error;
}

TEST(ConfigText, EmptyConfiguration) {
  EXPECT_EQ(configText(ConfigFile{}), "{\n \"defaultEndpoint\": \"\",\n \"endpoints\": {}\n}\n");
}

TEST(ConfigText, KeysInByteOrderEscapesAndNullEntries) {
  ConfigFile config;
  config.DefaultEndpoint = "https://a.example/?x=<1>&y=\"2\"";
  config.Endpoints["https://b"] = Endpoint{"tok\\en\n\x01", "2025-04-21 17:04:05"};
  config.Endpoints["https://a/"] = Endpoint{};
  // An entry without a value is written as null and stays distinct from an Endpoint whose two
  // fields are empty.
  config.Endpoints["https://a"] = std::nullopt;
  config.Endpoints["\xc3\xa9t\xc3\xa9"] = Endpoint{"bad\xff utf8 \xe2\x82", ""};
  config.Endpoints["Z"] = Endpoint{"", ""};
  EXPECT_EQ(configText(config),
            "{\n"
            " \"defaultEndpoint\": \"https://a.example/?x=\\u003c1\\u003e\\u0026y=\\\"2\\\"\",\n"
            " \"endpoints\": {\n"
            "  \"Z\": {\n   \"token\": \"\",\n   \"modified\": \"\"\n  },\n"
            "  \"https://a\": null,\n"
            "  \"https://a/\": {\n   \"token\": \"\",\n   \"modified\": \"\"\n  },\n"
            "  \"https://b\": {\n   \"token\": \"tok\\\\en\\n\\u0001\",\n"
            "   \"modified\": \"2025-04-21 17:04:05\"\n  },\n"
            "  \"\xc3\xa9t\xc3\xa9\": {\n   \"token\": \"bad\\ufffd utf8 \\ufffd\\ufffd\",\n"
            "   \"modified\": \"\"\n  }\n"
            " }\n"
            "}\n");
}

// A credential helper's name comes first, as its key sorts first; without one the file reads as
// it always has.
TEST(ConfigText, CredentialHelperFirstAndOnlyWhenSet) {
  ConfigFile config{"https://d", {{"https://d", Endpoint{"", "2025-04-21 17:04:05"}}}};
  config.CredentialHelper = "/opt/helpers/docker-credential-<x>";
  EXPECT_EQ(configText(config),
            "{\n"
            " \"credentialHelper\": \"/opt/helpers/docker-credential-\\u003cx\\u003e\",\n"
            " \"defaultEndpoint\": \"https://d\",\n"
            " \"endpoints\": {\n"
            "  \"https://d\": {\n   \"token\": \"\",\n   \"modified\": \"2025-04-21 17:04:05\"\n"
            "  }\n"
            " }\n"
            "}\n");
  // An empty name leaves its key out, unlike defaultEndpoint, which is written even when empty.
  config.CredentialHelper.clear();
  EXPECT_EQ(configText(config).find("credentialHelper"), std::string::npos);
}

TEST(ParseConfig, AcceptedForms) {
  struct Case {
    const char* text;
    ConfigFile expected;
  };
  // A null gives the empty value for a string or for the endpoints object, while a null endpoint
  // keeps its key with std::nullopt. Unknown keys are ignored, both at the top and inside an
  // entry.
  const Case cases[] = {
      {"{}", {}},
      {"null", {}},
      {" {\"endpoints\": null, \"extra\": [1, {\"x\": 2}]} ", {}},
      {"{\"defaultEndpoint\": null, \"endpoints\": {\"e\": null}}", {"", {{"e", std::nullopt}}}},
      {"{\"defaultEndpoint\":\"d\",\"endpoints\":{\"e\":{\"token\":\"t\",\"other\":1}}}",
       {"d", {{"e", Endpoint{"t", ""}}}}},
      {"{\"endpoints\":{\"e\":{\"token\":null,\"modified\":\"m\"}}}",
       {"", {{"e", Endpoint{"", "m"}}}}},
      // Later duplicates win; escapes are decoded.
      {"{\"defaultEndpoint\":\"a\",\"defaultEndpoint\":\"\\u003cb\\u003e\"}", {"<b>", {}}},
      {"{\"credentialHelper\": \"docker-credential-pass\"}", {"", {}, "docker-credential-pass"}},
      {"{\"credentialHelper\": null, \"defaultEndpoint\": \"d\"}", {"d", {}}},
      // A file edited by hand with a stray invalid byte is read, the byte replaced.
      {"{\"defaultEndpoint\":\"x\xffy\"}", {"x\xef\xbf\xbdy", {}}},
  };
  for (const Case& c : cases) {
    auto config = parseConfig(c.text);
    // Ends the test at the first refused text, since *config below needs a value.
    ASSERT_TRUE(config.has_value()) << c.text << ": " << config.error();
    EXPECT_EQ(*config, c.expected) << c.text;
  }
}

TEST(ParseConfig, RejectedFormsGiveOneLine) {
  // Beside broken JSON, these are well-formed texts of the wrong shape: an object is needed at the
  // top, for endpoints and for an entry, and a string for each named field.
  const char* cases[] = {
      "",
      "{",
      "{} {}",
      "[]",
      "[{\"defaultEndpoint\": \"d\"}]",
      "\"text\"",
      "{\"defaultEndpoint\": 1}",
      "{\"endpoints\": 5}",
      "{\"endpoints\": [\"e\"]}",
      "{\"endpoints\": {\"e\": 3}}",
      "{\"endpoints\": {\"e\": {\"token\": true}}}",
      "{\"endpoints\": {\"e\": {\"modified\": {}}}}",
      "{\"credentialHelper\": [\"docker-credential-pass\"]}",
  };
  for (const char* text : cases) expectOneSafeLine(text);
  EXPECT_NE(parseConfig("").error().find("unexpected end of input"), std::string::npos);
}

// Outside text quoted in an error is escaped and cut, so the error stays one short line that
// cannot drive a terminal; data after the object is refused rather than lost on the next save.
TEST(ParseConfig, HostileFilesGiveOneSafeLine) {
  using namespace std::string_literals;
  // These are std::string because a const char* would end at the first NUL: the first text would
  // then be just {}, which is accepted. The s suffix keeps the bytes after \0.
  const std::string cases[] = {
      "{}\0{\"defaultEndpoint\": \"lost\"}"s,
      "{\"defaultEndpoint\": \"d\"}\0"s,
      "{\"endpoints\":{\"\n\":0}}",
      "{\"endpoints\":{\"\u001b]0;owned\u0007\r\n\":0}}",
      "{\"endpoints\":{\"\xff\xfe\":0}}",
      "{\"defaultEndpoint\": \"" + std::string(5 << 20, 'a') + "\x1b\n",
      "{\"endpoints\":{\"" + std::string(1 << 20, 'k') + "\":0}}",
      "{\"a\": tru\x1b[31m}",
  };
  for (const auto& text : cases) expectOneSafeLine(text);
  // Offsets count bytes from 0: the braces take 0 and 1, so the NUL is at 2.
  EXPECT_EQ(parseConfig(cases[0]).error(), "invalid config file: a NUL byte at offset 2");
}

TEST(ParseConfig, WrittenFormReadsBack) {
  ConfigFile config{"https://d",
                    {{"https://d", Endpoint{"t<&>", "2025-01-02 03:04:05"}},
                     {"https://e/", std::nullopt},
                     {"https://f", Endpoint{}}},
                    "docker-credential-secretservice"};
  auto read = parseConfig(configText(config));
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(*read, config);
}
}  // namespace
}  // namespace cmd::client
