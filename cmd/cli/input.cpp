#include "cmd/cli/input.h"

namespace cmd::client {

namespace {
// Blanks separate words; the line's end is not part of the line.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }
}  // namespace

WordRead wordOfLine(std::string_view line) {
  size_t start = 0;
  while (start < line.size() && isBlank(line[start])) ++start;
  if (start == line.size()) return {WordStatus::EmptyLine, ""};
  size_t end = start;
  while (end < line.size() && !isBlank(line[end])) ++end;
  std::string word(line.substr(start, end - start));
  size_t after = end;
  while (after < line.size() && isBlank(line[after])) ++after;
  if (after < line.size()) return {WordStatus::SeveralWords, std::move(word)};
  return {WordStatus::Word, std::move(word)};
}

WordRead readWord(std::istream& in) {
  std::string line;
  if (!std::getline(in, line)) {
    // A last line without its newline still counts as a line.
    if (line.empty()) return {WordStatus::EndOfInput, ""};
  }
  return wordOfLine(line);
}

}  // namespace cmd::client
