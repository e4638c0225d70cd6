/*
 * Runs one zodider command line: Run finds the scheme by name, and runScheme picks the command,
 * with the number of arguments deciding between arguments and standard input. Texts are parsed by
 * the scheme into values that this code only hands back to it for comparing, printing or checking.
 * Errors found here go through fail, which writes one line and gives status 2, while a failed
 * check gives 1. The reading modes collect their results in memory and write them in large pieces.
 */
#include "cmd/zodider/tool.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <istream>
#include <ostream>
#include <span>

#include "cmd/zodider/scheme.h"

namespace cmd::zodider_tool {
namespace {

// The carriage return is among the blanks, so lines with CRLF endings split cleanly in the reading
// mode of compare.
constexpr std::string_view kBlanks = " \t\r\n\f\v";
// Longer texts are cut in messages, so a huge input gives a readable line.
constexpr std::size_t kQuotedLength = 80;

int fail(std::ostream& err, std::string_view message) {
  err << "zodider: " << message << '\n';
  return 2;
}

// Lines are numbered from 1, as the loops that read them count.
int failLine(std::ostream& err, std::size_t line, std::string_view message) {
  return fail(err, "line " + std::to_string(line) + ": " + std::string(message));
}

// The fields are views into text and must not outlive it. Runs of blanks count as one separator
// and blanks at the ends give no empty field: "1.0  2.0\r" gives "1.0" and "2.0". When no blank
// follows the last field, the search returns npos and the minimum cuts it to the end of the text.
std::vector<std::string_view> splitBlanks(std::string_view text) {
  std::vector<std::string_view> fields;
  std::size_t position = 0;
  while ((position = text.find_first_not_of(kBlanks, position)) != std::string_view::npos) {
    const std::size_t end = std::min(text.find_first_of(kBlanks, position), text.size());
    fields.push_back(text.substr(position, end - position));
    position = end;
  }
  return fields;
}

// Adds the quoted text to the scheme's error, so callers can pass the message on as it is. On
// success the value moves through unchanged.
ParseResult parseVersion(const Scheme& scheme, std::string_view text) {
  auto version = scheme.ParseVersion(text);
  if (!version) {
    return std::unexpected("invalid version " + Quote(text) + ": " + version.error());
  }
  return version;
}

ParseResult parseConstraint(const Scheme& scheme, std::string_view text) {
  auto constraint = scheme.ParseConstraint(text);
  if (!constraint) {
    return std::unexpected("invalid constraint " + Quote(text) + ": " + constraint.error());
  }
  return constraint;
}

std::string helpText() {
  std::string text =
      "Usage: zodider SCHEME COMMAND [ARGUMENT...]\n"
      "       zodider --help\n"
      "\n"
      "Orders, normalizes and checks the versions of one version scheme.\n"
      "\n"
      "Commands of every scheme:\n"
      "  compare A B        print A compared with B as a decimal integer: negative, 0 or\n"
      "                     positive as A orders before, with or after B\n"
      "  compare            read lines \"A B\" (two versions separated by white space) from\n"
      "                     standard input and print one comparison per line, in order\n"
      "  sort               read one version per line from standard input and print them in\n"
      "                     ascending order, each as given; equal versions keep their order\n"
      "  normalize V...     print the normalized text form of each version, one per line\n"
      "  check C V...       print \"V: ok\" for each version V that satisfies the constraint C,\n"
      "                     else \"V: \" and the reason; exit status 1 unless all satisfy C\n"
      "  check              read lines \"CONSTRAINT<TAB>VERSION\" from standard input and print\n"
      "                     \"ok\" or the reason per line; exit status 1 unless all are ok\n"
      "\n"
      "Schemes and their own commands:\n";
  for (const Scheme* scheme : Schemes()) {
    text += "  " + std::string(scheme->Name()) + "\n      " + std::string(scheme->Summary()) + "\n";
    for (const Subcommand& subcommand : scheme->Subcommands()) {
      std::string call = std::string(subcommand.name) + " " + std::string(subcommand.usage);
      // Descriptions start at column 22 of the entry, or one space after a longer call: a call of
      // 10 characters is padded to 22, one of 30 to 31.
      call.resize(std::max<std::size_t>(call.size() + 1, 22), ' ');
      text += "    " + call + std::string(subcommand.description) + "\n";
    }
  }
  text +=
      "\n"
      "Exit status: 0 on success; 1 when a check or an operation says no; 2 for a text that\n"
      "does not parse or a wrong call, with one line on standard error (naming the line of\n"
      "standard input in the reading modes).\n";
  return text;
}

std::string usageOf(const Scheme& scheme, std::string_view command, std::string_view arguments) {
  return "usage: zodider " + std::string(scheme.Name()) + " " + std::string(command) +
         (arguments.empty() ? "" : " ") + std::string(arguments);
}

// The left text is parsed first, so its error is the one reported when both are bad. The scheme's
// own number is printed, not just its sign.
int compareArguments(const Scheme& scheme, std::string_view a, std::string_view b,
                     std::ostream& out, std::ostream& err) {
  auto left = parseVersion(scheme, a);
  if (!left) return fail(err, left.error());
  auto right = parseVersion(scheme, b);
  if (!right) return fail(err, right.error());
  out << scheme.Compare(**left, **right) << '\n';
  return 0;
}

int compareLines(const Scheme& scheme, std::istream& in, std::ostream& out, std::ostream& err) {
  std::string line;
  std::string output;
  for (std::size_t number = 1; std::getline(in, line); ++number) {
    const auto fields = splitBlanks(line);
    if (fields.size() != 2) {
      // The results of the lines before the bad one are written and flushed ahead of the error, so
      // a reader gets everything up to the line that the message names.
      out << output << std::flush;
      return failLine(err, number, "expected two versions \"A B\"");
    }
    auto left = parseVersion(scheme, fields[0]);
    // When the left text fails, the right one is not parsed. The default ParseResult counts as a
    // success holding a null pointer, so left must be tested first, both in choosing the message
    // and before right is dereferenced.
    auto right = left ? parseVersion(scheme, fields[1]) : ParseResult();
    if (!left || !right) {
      out << output << std::flush;
      return failLine(err, number, left ? right.error() : left.error());
    }
    output += std::to_string(scheme.Compare(**left, **right));
    output += '\n';
  }
  out << output;
  return 0;
}

// The whole of `in`, read in large blocks. A file tells how much it holds, so it is read into
// one block of its size, without copies and page faults of growing.
std::string readAll(std::istream& in) {
  std::string text;
  std::size_t size = 0;
  const std::streamsize available = in.rdbuf()->in_avail();
  // The one byte added to the known size lets a single pass see the end: 100000 available bytes
  // give a capacity of 100001, the read comes up short and the loop returns. When the size is
  // unknown, in_avail gives 0 or less and reading starts with 65536 bytes.
  const std::size_t first =
      std::max<std::size_t>(1 << 16, available > 0 ? static_cast<std::size_t>(available) + 1 : 0);
  for (std::size_t capacity = first;; capacity *= 2) {
    // Growing keeps the bytes read so far, and each pass fills the room after them. The returned
    // size becomes the string's length. An input of 70000 bytes of unknown size fills 65536, then
    // adds 4464 at capacity 131072 and ends.
    text.resize_and_overwrite(capacity, [&](char* data, std::size_t length) {
      in.read(data + size, static_cast<std::streamsize>(length - size));
      size += static_cast<std::size_t>(in.gcount());
      return size;
    });
    if (size < capacity) return text;
  }
}

// The lines of `text` as std::getline reads them: a last line without its newline counts.
std::vector<std::string_view> splitLines(std::string_view text) {
  // The views point into text, which must stay alive and unchanged. Empty lines are kept so that
  // positions match line numbers: "a\n\nb" gives three lines. An empty text gives none.
  std::vector<std::string_view> lines;
  lines.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Writes the lines in the given order, each followed by a newline, a block at a time, never a
// line at a time. Lines are short: where the input holds a whole word from a line's start, the
// word is copied (the line and its newline among it), and the next line overwrites the rest.
void writeInOrder(std::string_view input, std::span<const std::string_view> lines,
                  std::span<const std::size_t> order, std::ostream& out) {
  constexpr std::size_t blockSize = 1 << 16;
  constexpr std::size_t wordSize = 32;
  std::string block(blockSize + wordSize, '\0');
  std::size_t used = 0;
  const char* const inputEnd = input.data() + input.size();
  for (const std::size_t index : order) {
    const std::string_view line = lines[index];
    if (used + line.size() + 1 > blockSize) {
      out.write(block.data(), static_cast<std::streamsize>(used));
      used = 0;
    }
    char* const target = block.data() + used;
    // This branch needs the line's newline to be in the input. With 32 bytes left and a line
    // shorter than that, the line cannot be the unterminated last one, so a newline follows it and
    // is copied along. A short line near the end takes the other branch, which adds the newline
    // itself and does not read past the input.
    if (line.size() < wordSize && inputEnd - line.data() >= static_cast<std::ptrdiff_t>(wordSize)) {
      std::memcpy(target, line.data(), wordSize);
    } else {
      std::memcpy(target, line.data(), line.size());
      target[line.size()] = '\n';
    }
    // Only the line and its newline count as used: after "1.0" the position moves by 4, and the
    // other 28 copied bytes are overwritten or never written out.
    used += line.size() + 1;
  }
  out.write(block.data(), static_cast<std::streamsize>(used));
}

// Prints the input lines themselves rather than parsed versions, which is why equal versions keep
// their own spelling. The input string must outlive lines, whose views point into it. Unlike
// compare, a bad line leaves the output empty, because the order is known only once all texts have
// parsed.
int sortLines(const Scheme& scheme, std::istream& in, std::ostream& out, std::ostream& err) {
  const std::string input = readAll(in);
  const std::vector<std::string_view> lines = splitLines(input);
  const auto order = scheme.OrderTexts(lines);
  if (!order) {
    const auto& [index, message] = order.error();
    // OrderTexts gives the scheme's bare error and a position from 0, so the wording of
    // parseVersion and the 1 for the line number are added here.
    return failLine(err, index + 1, "invalid version " + Quote(lines[index]) + ": " + message);
  }
  writeInOrder(input, lines, *order, out);
  return 0;
}

int normalize(const Scheme& scheme, std::span<const std::string_view> texts, std::ostream& out,
              std::ostream& err) {
  // The output is held back until all versions have parsed; a bad one among the arguments means
  // that nothing is printed.
  std::string output;
  for (std::string_view text : texts) {
    auto version = parseVersion(scheme, text);
    if (!version) return fail(err, version.error());
    output += scheme.Print(**version);
    output += '\n';
  }
  out << output;
  return 0;
}

int checkArguments(const Scheme& scheme, std::string_view constraintText,
                   std::span<const std::string_view> texts, std::ostream& out, std::ostream& err) {
  auto constraint = parseConstraint(scheme, constraintText);
  if (!constraint) return fail(err, constraint.error());
  // All versions are parsed before the first result is written, so a text that does not parse
  // gives status 2 with no output. After that, a failed check does not stop the loop: the
  // remaining versions are still reported.
  std::vector<std::unique_ptr<SchemeValue>> versions;
  for (std::string_view text : texts) {
    auto version = parseVersion(scheme, text);
    if (!version) return fail(err, version.error());
    versions.push_back(std::move(*version));
  }
  int status = 0;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const auto reason = scheme.Check(**constraint, *versions[i]);
    out << texts[i] << ": " << (reason ? *reason : "ok") << '\n';
    if (reason) status = 1;
  }
  return status;
}

int checkLines(const Scheme& scheme, std::istream& in, std::ostream& out, std::ostream& err) {
  std::string line;
  std::string output;
  int status = 0;
  for (std::size_t number = 1; std::getline(in, line); ++number) {
    // Splitting at the last tab lets a constraint contain tabs itself: "a\tb\t1.0" is the
    // constraint "a\tb" and the version "1.0".
    const std::size_t tab = line.rfind('\t');
    if (tab == std::string::npos) {
      out << output << std::flush;
      return failLine(err, number, "expected \"CONSTRAINT<TAB>VERSION\"");
    }
    const std::string_view text = line;
    auto constraint = parseConstraint(scheme, text.substr(0, tab));
    // The default result stands in for a version that was not parsed, so the constraint is tested
    // first here too.
    auto version = constraint ? parseVersion(scheme, text.substr(tab + 1)) : ParseResult();
    if (!constraint || !version) {
      out << output << std::flush;
      return failLine(err, number, constraint ? version.error() : constraint.error());
    }
    const auto reason = scheme.Check(**constraint, **version);
    output += reason ? *reason : "ok";
    output += '\n';
    // Once set, 1 stays, whatever later lines give. A line that does not parse still ends the run
    // with 2.
    if (reason) status = 1;
  }
  out << output;
  return status;
}

int runScheme(const Scheme& scheme, std::string_view command,
              std::span<const std::string_view> args, std::istream& in, std::ostream& out,
              std::ostream& err) {
  // The commands shared by the schemes are matched before a scheme's own, so a scheme cannot
  // replace one of these names. No arguments means standard input for compare, sort and check; a
  // single argument to compare or check fits neither mode and gives the usage line.
  if (command == "compare") {
    if (args.empty()) return compareLines(scheme, in, out, err);
    if (args.size() == 2) return compareArguments(scheme, args[0], args[1], out, err);
    return fail(err, usageOf(scheme, command, "[A B]"));
  }
  if (command == "sort") {
    if (args.empty()) return sortLines(scheme, in, out, err);
    return fail(err, usageOf(scheme, command, "< VERSIONS"));
  }
  if (command == "normalize") {
    if (!args.empty()) return normalize(scheme, args, out, err);
    return fail(err, usageOf(scheme, command, "V..."));
  }
  if (command == "check") {
    if (args.empty()) return checkLines(scheme, in, out, err);
    if (args.size() >= 2) return checkArguments(scheme, args[0], args.subspan(1), out, err);
    return fail(err, usageOf(scheme, command, "[C V...]"));
  }
  for (const Subcommand& subcommand : scheme.Subcommands()) {
    if (subcommand.name != command) continue;
    // A scheme's command can index its arguments without counting them, because a wrong number
    // ends here.
    if (args.size() != subcommand.arity) {
      return fail(err, usageOf(scheme, command, subcommand.usage));
    }
    return subcommand.run(args, out, err);
  }
  return fail(err, "unknown command " + Quote(command) + " for scheme " +
                       std::string(scheme.Name()) + "; see zodider --help");
}

bool isHelp(std::string_view arg) { return arg == "--help" || arg == "-h" || arg == "help"; }

}  // namespace

int Run(std::span<const std::string_view> args, std::istream& in, std::ostream& out,
        std::ostream& err) {
  // Help is recognised as the first argument or directly after a known scheme. An unknown scheme
  // followed by --help is still an error, since the scheme is looked up first. In later positions
  // the word is an ordinary argument of the command.
  if (!args.empty() && isHelp(args[0])) {
    out << helpText();
    return 0;
  }
  if (args.empty()) return fail(err, "missing scheme; see zodider --help");
  const auto schemes = Schemes();
  const auto found = std::find_if(schemes.begin(), schemes.end(),
                                  [&](const Scheme* scheme) { return scheme->Name() == args[0]; });
  if (found == schemes.end()) {
    return fail(err, "unknown scheme " + Quote(args[0]) + "; see zodider --help");
  }
  if (args.size() < 2) return fail(err, "missing command; see zodider --help");
  if (isHelp(args[1])) {
    out << helpText();
    return 0;
  }
  return runScheme(**found, args[1], args.subspan(2), in, out, err);
}

// Makes outside text fit for a one-line message: quotes and backslashes get a backslash, and
// control bytes and bytes from 0x7f up become hex escapes, so non-ASCII UTF-8 is shown byte by
// byte.
std::string Quote(std::string_view text) {
  std::string quoted = "\"";
  std::size_t shown = 0;
  for (const char c : text) {
    // The limit counts input bytes, not the longer escaped form. A text of exactly 80 bytes is
    // shown whole; one of 81 shows the first 80, then "..." and, after the closing quote, "(81
    // bytes)".
    if (shown == kQuotedLength) {
      quoted += "...";
      break;
    }
    // Unsigned, so that a byte such as 0xff is printed as two hex digits and not as a
    // sign-extended integer. The escape is then four characters and fits the buffer.
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '"' || byte == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (byte < 0x20 || byte >= 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      quoted += escaped;
    } else {
      quoted += c;
    }
    ++shown;
  }
  quoted += '"';
  if (text.size() > kQuotedLength) {
    quoted += " (" + std::to_string(text.size()) + " bytes)";
  }
  return quoted;
}

}  // namespace cmd::zodider_tool
