/*
 * Checks the JSON form of the records in both directions. The encoders are compared with exact
 * text, the decoders with expected records, and faulty bodies must give a short, printable error.
 * The last test runs the same bodies through both response readers and compares what they return.
 */
#include "pkg/cli/records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "pkg/text/text.h"

namespace cli {
namespace {

TEST(EncodeRequest, WritesMembersInOrderCompactlyAndEscaped) {
  struct Case {
    CliRequest request;
    std::string json;
  };
  // The second case shows the key order of the map: "Kind" comes before "kind" because 'K' is 0x4B
  // and 'k' is 0x6B. The entry with an empty text is still written.
  const Case cases[] = {
      {{"1.0", {"whoami"}, {}}, R"({"version":"1.0","args":["whoami"]})"},
      {{"1.0", {"registry", "create"}, {{"name", "a"}, {"Kind", "b"}, {"kind", ""}}},
       R"({"version":"1.0","args":["registry","create"],"answers":{"Kind":"b","kind":"","name":"a"}})"},
      {{"1.0", {"<a&b>", "q\"\\\n\x01"}, {}},
       R"({"version":"1.0","args":["\u003ca\u0026b\u003e","q\"\\\n\u0001"]})"},
      // Valid UTF-8 passes as it is; a stray byte becomes U+FFFD so the body stays JSON.
      {{"1.0", {"caf\xC3\xA9", "bad\xFFz", "\xED\xA0\x80"}, {}},
       "{\"version\":\"1.0\",\"args\":[\"caf\xC3\xA9\",\"bad\\ufffdz\",\"\\ufffd\\ufffd\\ufffd\"]"
       "}"},
  };
  for (const auto& testCase : cases) {
    EXPECT_EQ(EncodeRequest(testCase.request), testCase.json);
    auto decoded = DecodeRequest(testCase.json);
    ASSERT_TRUE(decoded) << decoded.error().Message();
    // A replaced byte cannot be recovered, so a record holding one does not round-trip; for it
    // only the JSON text and successful decoding are checked.
    if (testCase.json.find("fffd") == std::string::npos) {
      EXPECT_EQ(*decoded, testCase.request);
    }
  }
}

TEST(DecodeResponse, ReadsKnownKeysAndIgnoresTheRest) {
  auto response = DecodeResponse(
      R"({"extra":[1,{"x":null}],"output":"aGk=","message":{"b":"B?","a":"A?"},)"
      R"("upgrade":{"version":"2.0","url":"https://u","more":1},"error":{"message":"bad"}})");
  ASSERT_TRUE(response) << response.error().Message();
  EXPECT_EQ(response->Output, "aGk=");
  EXPECT_EQ(response->Prompts, (std::map<std::string, std::string>{{"a", "A?"}, {"b", "B?"}}));
  // An optional without a value never equals a plain value, so these comparisons also prove that
  // the member was set.
  EXPECT_EQ(response->Upgrade, (CliUpgrade{"2.0", "https://u"}));
  EXPECT_EQ(response->Error, CliError{"bad"});

  auto empty = DecodeResponse(R"({"error":null,"output":null})");
  ASSERT_TRUE(empty);
  // Null leaves Error without a value, not with an empty message.
  EXPECT_EQ(*empty, CliResponse{});
}

TEST(DecodeResponse, ReadsOnlyTheFirstValue) {
  auto response = DecodeResponse("{\"output\":\"eA==\"}\n{\"output\":\"eQ==\"} trailing <html>");
  ASSERT_TRUE(response) << response.error().Message();
  EXPECT_EQ(response->Output, "eA==");
}

TEST(DecodeResponse, RejectsBodiesThatAreNotAnObjectOfTheRightShape) {
  const std::string_view bodies[] = {
      "",
      "<html><body>Bad gateway</body></html>",
      "[]",
      "null",
      "\"text\"",
      "{\"output\":\"aGk=\"",
      "{\"output\":5}",
      "{\"message\":{\"k\":1}}",
      "{\"message\":[\"k\"]}",
      "{\"error\":\"text\"}",
      "{\"upgrade\":{\"url\":false}}",
      // Outside text quoted in the error is escaped and cut.
      "{\"message\":{\"a\\nb\":1}}",
      "{\"message\":{\"\\u001b]0;title\\u0007\\r\":1}}",
      "{\"message\":{\"\xff\":1}}",
      "{\"output\": x\x1b[2J}",
  };
  // More than 5 MB of string ended by a raw control byte, which JSON forbids. The library's
  // message quotes the token it was reading, so this shows that the error text is cut.
  const std::string huge = "{\"output\": \"" + std::string(5 << 20, 'a') + "\x01";
  std::vector<std::string_view> all(std::begin(bodies), std::end(bodies));
  // The vector holds views, so huge must stay alive through the loop.
  all.push_back(huge);
  for (auto body : all) {
    auto response = DecodeResponse(body);
    ASSERT_FALSE(response) << body.substr(0, 80);
    const std::string& error = response.error().Message();
    EXPECT_FALSE(error.empty());
    EXPECT_LT(error.size(), 1000u);
    EXPECT_TRUE(std::none_of(error.begin(), error.end(), [](char c) {
      // Without the cast, a byte of 0x80 or more would be negative where char is signed and be
      // taken for a control character.
      return static_cast<unsigned char>(c) < 0x20;
    })) << error;
    // Equality means that the replacement found nothing to change in the error text.
    EXPECT_EQ(text::ReplaceInvalidUtf8(error), error);
  }
  // The line feed is byte 0x0a and appears as \x0a, followed by the b of the key.
  EXPECT_EQ(DecodeResponse("{\"message\":{\"a\\nb\":1}}").error().Message(),
            "JSON key \"a\\x0ab\" holds number, not a string");
}

TEST(LoginReply, RoundTripsAndRejectsNonObjects) {
  const LoginReply reply{CliError{"expired"}, "tok<en>"};
  const std::string text = EncodeLoginReply(reply);
  EXPECT_EQ(text, R"({"error":{"message":"expired"},"token":"tok\u003cen\u003e"})");
  // Comparing the result itself with a record is false when it holds an error, so success needs no
  // check of its own.
  EXPECT_EQ(DecodeLoginReply(text), reply);
  EXPECT_EQ(DecodeLoginReply("{}"), LoginReply{});
  EXPECT_FALSE(DecodeLoginReply("null"));
  EXPECT_FALSE(DecodeLoginReply("{\"token\":7}"));
}

TEST(EncodeResponse, LeavesOutEmptyMembers) {
  EXPECT_EQ(EncodeResponse({}), "{}");
  const CliResponse full{CliError{"m"}, CliUpgrade{"2", "u"}, "eA==", {{"k", "q"}}};
  EXPECT_EQ(EncodeResponse(full),
            R"({"error":{"message":"m"},"upgrade":{"version":"2","url":"u"},"output":"eA==",)"
            R"("message":{"k":"q"}})");
  // With each member set, a key that the encoder and decoder spelled differently would show here.
  EXPECT_EQ(DecodeResponse(EncodeResponse(full)), full);
}

// A large output is taken out of the body before the rest is read; whatever the body, the result
// is the one the plain reader gives.
TEST(DecodeLargeResponse, GivesWhatDecodeResponseGives) {
  // Both lengths, 1048579 and 1048577, exceed the limit of 1048576. The letters differ so that
  // taking the wrong member would show.
  const std::string large((1u << 20) + 3, 'Q');
  const std::string other((1u << 20) + 1, 'z');
  // The third body hides an "output" key in a nested object and brackets in a string; neither may
  // mislead the scan, and the last top-level text must win.
  const std::string bodies[] = {
      R"({"output":")" + large + R"("})",
      " \n{ \"error\" : {\"message\":\"m\"}, \"output\" : \"" + large +
          R"(" , "message":{"k":"q?"},"upgrade":{"version":"2","url":"u"}} trailing)",
      // The last member of a name counts.
      R"({"output":")" + other + R"(","x":[{"output":1},"]}"],"output":")" + large + R"("})",
      R"({"output":")" + large + R"(","output":"c2hvcnQ="})",
      // Escapes, another kind of value or an escaped key: read as usual.
      R"({"output":")" + large + R"(\/"})",
      R"({"output":")" + large + R"(","outp\u0075t":"eA=="})",
      R"({"output":")" + large + R"(","output":7})",
      // Broken bodies fail either way.
      R"({"output":")" + large + R"(","error":})",
      R"({"output":")" + large + R"(")",
      R"({"output":")" + large,
      R"([")" + large + R"("])",
  };
  for (const auto& body : bodies) {
    const auto expected = DecodeResponse(body);
    // The parameter is taken by value, so this call works on a copy and body stays whole for the
    // messages below.
    const auto taken = DecodeLargeResponse(body);
    // Only success is compared, not the error text, because positions may be counted without the
    // output.
    ASSERT_EQ(taken.has_value(), expected.has_value()) << body.substr(0, 40);
    if (expected) {
      EXPECT_TRUE(*taken == *expected) << body.substr(0, 40);
    }
  }
}

}  // namespace
}  // namespace cli
