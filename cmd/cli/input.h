// Reading what is typed at the client's prompts, one word a line.
#pragma once

#include <istream>
#include <string>
#include <string_view>

namespace cmd::client {

// The outcome of reading one word from a line of input.
enum class WordStatus {
  Word,          // exactly one word on the line
  SeveralWords,  // the first word is given; the rest of the line is discarded
  EmptyLine,     // nothing but blanks
  EndOfInput,    // no line left to read
};

struct WordRead {
  WordStatus status;
  std::string word;  // the first word of the line, empty when there is none
};

// The first word of one line: blanks before it skipped, the word ending at a blank.
WordRead wordOfLine(std::string_view line);

// Reads one whole line from in (the next read starts on a fresh line) and takes its word.
WordRead readWord(std::istream& in);

}  // namespace cmd::client
