#include "pkg/cli/base64url.h"

#include <gtest/gtest.h>

namespace cli {
namespace {

TEST(Base64URL, DecodesPaddedURLAlphabetAndSkipsLineBreaks) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},      {"aGk=", "hi"},           {"aGkh", "hi!"},
      {"YQ==", "a"}, {"-_-_", "\xFB\xFF\xBF"}, {"aG\r\nk=\n", "hi"},
      {"\n", ""},
  };
  for (const auto& [text, data] : cases) {
    auto decoded = DecodeBase64URL(text);
    ASSERT_TRUE(decoded) << text << ": " << decoded.error().Message();
    EXPECT_EQ(*decoded, data) << text;
  }
}

TEST(Base64URL, NamesTheFirstBadByte) {
  const std::pair<std::string_view, int> cases[] = {
      {"ab+d", 2},      // standard alphabet
      {"ab/d", 2},      //
      {"aGk", 3},       // padding missing: the text ends too early
      {"YQ", 2},        //
      {"YQ=", 3},       // half the padding
      {"=AAA", 0},      // padding where a sextet must stand
      {"Y===", 1},      //
      {"YQ==YQ==", 4},  // nothing may follow the padding
      {"YQ=A", 3},      //
      {"aGk= ", 4},     // blanks are not line breaks
      {"aG\nk!", 4},    // positions count the skipped line breaks
  };
  for (const auto& [text, position] : cases) {
    auto decoded = DecodeBase64URL(text);
    ASSERT_FALSE(decoded) << text;
    EXPECT_EQ(decoded.error().Message(),
              "illegal base64 data at input byte " + std::to_string(position));
  }
}

TEST(Base64URL, EncodeRoundTripsEveryLength) {
  std::string data;
  for (int length = 0; length < 70; ++length) {
    auto decoded = DecodeBase64URL(EncodeBase64URL(data));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, data);
    data += static_cast<char>(length * 37 + 11);
  }
}

}  // namespace
}  // namespace cli
