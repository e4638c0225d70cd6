// The template language's lexer and its literals, for the parser (parse.cpp): the source text
// cut into items, and quoted strings, characters and numbers read into values. Internal to the
// renderer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace templates::render {

enum class Tok {
  kText,
  kLeft,
  kRight,
  kSpace,
  kIdentifier,
  kKeyword,
  kField,
  kVariable,
  kDot,
  kString,
  kRawString,
  kChar,
  kNumber,
  kBool,
  kNil,
  kPipe,
  kLeftParen,
  kRightParen,
  kDeclare,
  kAssign,
  kComma,
  kEnd,  // end of the text
};

struct Item {
  Tok tok;
  std::size_t pos;
  std::string_view text;
};

struct Failure {
  std::size_t pos;
  std::string message;
};

bool IsSpace(char c);

// Cuts text into items, from its text runs and actions between the delimiters left and right
// to a final Tok::kEnd item. The items' texts are views into text.
std::expected<std::vector<Item>, Failure> Lex(std::string_view text, std::string_view left,
                                              std::string_view right);

// An item as error messages name it: "EOF", "<if>", "\"name\"".
std::string Describe(const Item& item);

// The value of a quoted string or character literal, escapes decoded; std::nullopt when the
// literal is malformed.
std::optional<std::string> Unquote(std::string_view quoted);

// The value of a number literal: integers in every base (a leading 0 is octal), decimal and
// hexadecimal floats, with underscores between digits.
std::optional<nlohmann::json> ParseNumber(std::string_view text);

// The code of a character literal; a byte escape ('\xFF', '\377') gives the byte's value.
std::optional<std::int64_t> CharValue(std::string_view quoted);

}  // namespace templates::render
