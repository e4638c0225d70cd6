/*
 * Tests the word splitting on its own over a table of lines, then the stream reading over one
 * stream, where each expected result depends on the reads before it.
 */
#include "cmd/cli/input.h"

#include <gtest/gtest.h>

#include <sstream>

namespace cmd::client {
namespace {

TEST(WordOfLine, Table) {
  struct Case {
    const char* line;
    WordStatus status;
    const char* word;
  };
  const Case cases[] = {
      {"https://x", WordStatus::Word, "https://x"},
      {"  \thttps://x \t\r", WordStatus::Word, "https://x"},
      {"", WordStatus::EmptyLine, ""},
      {" \t ", WordStatus::EmptyLine, ""},
      {"one two", WordStatus::SeveralWords, "one"},
      {"  one\ttwo  three", WordStatus::SeveralWords, "one"},
  };
  for (const Case& c : cases) {
    WordRead read = wordOfLine(c.line);
    EXPECT_EQ(read.status, c.status) << c.line;
    EXPECT_EQ(read.word, c.word) << c.line;
  }
}

TEST(ReadWord, EachReadTakesOneWholeLine) {
  std::istringstream in("one two three\n\nfour\nlast");
  EXPECT_EQ(readWord(in).status, WordStatus::SeveralWords);
  // The rest of the several-word line is gone: the next read sees the next line.
  EXPECT_EQ(readWord(in).status, WordStatus::EmptyLine);
  EXPECT_EQ(readWord(in).word, "four");
  WordRead last = readWord(in);
  EXPECT_EQ(last.status, WordStatus::Word);
  EXPECT_EQ(last.word, "last");
  // Reading "last" met the end of the stream but still got characters, so it counted as a line.
  // From here getline extracts nothing and the line stays empty, however often it is asked.
  EXPECT_EQ(readWord(in).status, WordStatus::EndOfInput);
  EXPECT_EQ(readWord(in).status, WordStatus::EndOfInput);
}

}  // namespace
}  // namespace cmd::client
