/*
 * Checks the error handle from three sides: the empty state, equality by identity, and the text,
 * code and path it carries. Equality is tried through copies, moves and results, since callers
 * recognise fixed errors that way.
 */
#include "pkg/errors/errors.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace errors {
namespace {

// Values start at 1, so a code that was lost and fell back to 0 cannot pass for a real one.
enum class Kind { kFirst = 1, kSecond = 2 };

// Built once on first use; each call returns the same object and so the same identity.
const Error& fixedError() {
  static const Error error(Kind::kSecond, "fixed");
  return error;
}

TEST(ErrorTest, NoErrorIsFalseAndEmpty) {
  const Error none;
  EXPECT_FALSE(none);
  EXPECT_EQ(none.Message(), "");
  EXPECT_EQ(none.Operation(), "");
  EXPECT_EQ(none.Path(), "");
  EXPECT_EQ(none, Error{}) << "no error equals no error";
  EXPECT_THROW((void)none.CodeAs<Kind>(), std::logic_error);
}

TEST(ErrorTest, IdentityNotTextDecidesEquality) {
  const Error a("same text");
  const Error b("same text");
  const Error copy = a;
  EXPECT_EQ(a, copy);
  EXPECT_NE(a, b) << "distinct errors with one text must not compare equal";
  EXPECT_NE(a, Error{});

  // A fixed error keeps its identity through copies, moves and results.
  Result<int> failed = Failure(fixedError());
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), fixedError());
  Error moved = std::move(failed.error());
  EXPECT_EQ(moved, fixedError());
  // Same code and same text, but a new detail record, so it is a different error.
  EXPECT_NE(Error(Kind::kSecond, "fixed"), fixedError());
}

TEST(ErrorTest, CarriesMessageCodeAndPath) {
  struct Case {
    const char* what;
    Error error;
    std::string message;
    int code;
    std::string operation;
    std::string path;
  };
  // An empty path keeps its separators, giving "stat : gone".
  const Case cases[] = {
      {"plain", Error("bad input"), "bad input", 0, "", ""},
      {"coded", Error(Kind::kFirst, "first"), "first", 1, "", ""},
      {"on a path", Error::OnPath(Kind::kSecond, "open", "/a/b", "file does not exist"),
       "open /a/b: file does not exist", 2, "open", "/a/b"},
      {"empty path", Error::OnPath(Kind::kFirst, "stat", "", "gone"), "stat : gone", 1, "stat", ""},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(c.error) << c.what;
    EXPECT_EQ(c.error.Message(), c.message) << c.what;
    EXPECT_EQ(c.error.CodeAs(), c.code) << c.what;
    EXPECT_EQ(c.error.Operation(), c.operation) << c.what;
    EXPECT_EQ(c.error.Path(), c.path) << c.what;
  }
  EXPECT_EQ(Error(Kind::kSecond, "x").CodeAs<Kind>(), Kind::kSecond);
}

}  // namespace
}  // namespace errors
