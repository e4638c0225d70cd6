/*
 * Implements the command line of korvanta-templates over a template store. Run looks up the first
 * argument in the command table and passes the remaining ones to that row's handler, which opens a
 * record, writes to the output stream and returns the exit status. Handlers return 1 through fail
 * when the store reports an error and 2 through usage when the argument count is wrong. The usage
 * text is built from the same table that Run searches, so the two cannot drift apart.
 */
#include "cmd/templates/tool.h"

#include "cmd/templates/render_command.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "pkg/text/text.h"

namespace cmd::templates_tool {
namespace {

namespace fs = ::templates;

constexpr std::string_view kProgram = "korvanta-templates";

// Returns the status so that a handler can leave with a single return statement. OneLine keeps
// control characters from a path out of the error stream.
int fail(std::ostream& err, std::string_view message) {
  err << kProgram << ": " << OneLine(message) << "\n";
  return 1;
}

void printUsage(std::ostream& stream) {
  stream << "usage:\n";
  for (const Command& command : Commands()) {
    stream << "  " << kProgram << " " << command.name;
    if (!command.usage.empty()) stream << " " << command.usage;
    stream << "\n";
  }
  stream << "  " << kProgram << " --help\n";
}

int usage(std::ostream& err) {
  printUsage(err);
  return 2;
}

bool isHelp(std::string_view arg) { return arg == "--help" || arg == "-h"; }

// The kind letter is d for a directory, z for a file held as gzip and f for one held as plain
// text.
char kindOf(const fs::EntryInfo& info) {
  if (info.IsDir()) return 'd';
  return fs::AsGzipBytes(info) != nullptr ? 'z' : 'f';
}

// Bytes the store holds for the record: the gzip member, the plain text, nothing for a
// directory.
std::int64_t heldBytes(const fs::EntryInfo& info) {
  if (const auto* gzip = fs::AsGzipBytes(info)) {
    return static_cast<std::int64_t>(gzip->GzipBytes().size());
  }
  return info.IsDir() ? 0 : info.Size();
}

// The root is treated as an empty prefix: "/" and "community" give "/community", not
// "//community".
std::string joinPath(std::string_view directory, std::string_view name) {
  std::string path(directory == "/" ? "" : directory);
  path += '/';
  path += name;
  return path;
}

int runLs(const fs::FS& store, Args args, std::ostream& out, std::ostream& err) {
  if (args.size() > 1) return usage(err);
  auto opened = store.Open(args.empty() ? "/" : args[0]);
  if (!opened) return fail(err, opened.error().Message());
  const fs::ReaddirResult listing = (*opened)->Readdir(0);
  if (listing.error) return fail(err, listing.error.Message());
  for (const fs::EntryInfo* entry : listing.entries) {
    out << kindOf(*entry) << ' ' << entry->Size() << ' ' << FormatTime(entry->ModTime()) << ' '
        << entry->Name() << '\n';
  }
  return 0;
}

int runCat(const fs::FS& store, Args args, std::ostream& out, std::ostream& err) {
  if (args.size() != 1) return usage(err);
  auto opened = store.Open(args[0]);
  if (!opened) return fail(err, opened.error().Message());
  std::array<char, 32 * 1024> buffer;
  for (;;) {
    const fs::ReadResult result = (*opened)->Read(buffer);
    // The bytes are written before the error is looked at, so a read that reports both loses
    // nothing. Output already written stays there when a later read fails.
    out.write(buffer.data(), static_cast<std::streamsize>(result.count));
    // The end mark is an error value too, so it must be tested before the general check, which
    // would otherwise turn each complete read into a failure.
    if (result.error == ::templates::EndOfData()) break;
    if (result.error) return fail(err, result.error.Message());
  }
  if (const fs::Error error = (*opened)->Close()) return fail(err, error.Message());
  return 0;
}

int runStat(const fs::FS& store, Args args, std::ostream& out, std::ostream& err) {
  if (args.size() != 1) return usage(err);
  auto opened = store.Open(args[0]);
  if (!opened) return fail(err, opened.error().Message());
  const fs::EntryInfo& info = (*opened)->Stat();
  // A 32-bit mode has at most 11 octal digits; with the leading 0 and the terminator that is 13
  // characters.
  char mode[16];
  std::snprintf(mode, sizeof mode, "0%o", info.Mode());
  out << "name: " << info.Name() << "\nkind: " << kindOf(info) << "\nsize: " << info.Size()
      << "\nheld: " << heldBytes(info) << "\nmode: " << mode
      << "\nmodified: " << FormatTime(info.ModTime()) << '\n';
  return 0;
}

// Sums over one tree walk. A directory counts as a record but adds nothing to the byte sums, so
// records equals directories plus files.
struct Totals {
  std::int64_t records = 0;
  std::int64_t directories = 0;
  std::int64_t files = 0;
  std::int64_t textBytes = 0;
  std::int64_t heldBytes = 0;
};

// Prints a record before its children, depth first, and adds it to totals. The path is handed down
// by the caller, since a record is asked only for its own name.
void printTree(const fs::EntryInfo& info, const std::string& path, std::ostream& out,
               Totals& totals) {
  out << kindOf(info) << ' ' << info.Size() << ' ' << heldBytes(info) << ' '
      << FormatTime(info.ModTime()) << ' ' << path << '\n';
  ++totals.records;
  if (const auto* dir = dynamic_cast<const fs::DirInfo*>(&info)) {
    ++totals.directories;
    for (const fs::EntryInfo* child : dir->Entries()) {
      printTree(*child, joinPath(path, child->Name()), out, totals);
    }
    return;
  }
  ++totals.files;
  totals.textBytes += info.Size();
  totals.heldBytes += heldBytes(info);
}

int runTree(const fs::FS& store, Args args, std::ostream& out, std::ostream& err) {
  if (!args.empty()) return usage(err);
  auto root = store.Open("/");
  if (!root) return fail(err, root.error().Message());
  Totals totals;
  printTree((*root)->Stat(), "/", out, totals);
  out << "records: " << totals.records << "\ndirectories: " << totals.directories
      << "\nfiles: " << totals.files << "\ntext bytes: " << totals.textBytes
      << "\nheld bytes: " << totals.heldBytes << '\n';
  return 0;
}

// The order of the rows is the order of the usage text. A new command needs only a row here and a
// function with the Handler signature.
constexpr Command kCommands[] = {
    {"ls", "[PATH]", runLs},
    {"cat", "PATH", runCat},
    {"stat", "PATH", runStat},
    {"tree", "", runTree},
    {"render", "PATH [--data FILE.json | --sample]", RenderCommand},
    {"render-file", "FILE... [--data FILE.json] [--delims LEFT RIGHT]", RenderFileCommand},
};

}  // namespace

std::span<const Command> Commands() { return kCommands; }

int Run(const fs::FS& store, Args args, std::ostream& out, std::ostream& err) {
  if (args.empty()) return usage(err);
  // Asked for, the usage text is the answer rather than an error.
  if (isHelp(args[0])) {
    printUsage(out);
    return 0;
  }
  for (const Command& command : Commands()) {
    if (command.name == args[0]) return command.run(store, args.subspan(1), out, err);
  }
  err << kProgram << ": unknown command \"" << OneLine(args[0]) << "\"\n";
  return usage(err);
}

std::string FormatTime(fs::TimePoint time) {
  using namespace std::chrono;
  // Rounding down, rather than towards zero, keeps the time of day non-negative before 1970: one
  // nanosecond before the epoch is 23:59:59.999999999 on 1969-12-31.
  const auto day = floor<days>(time);
  const year_month_day date{day};
  const hh_mm_ss clock{time - day};
  char text[48];
  // The casts make each argument match its printf conversion. Nine digits for the fraction rely on
  // TimePoint counting nanoseconds.
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02ld:%02ld:%02lld.%09lldZ",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<long>(clock.hours().count()),
                static_cast<long>(clock.minutes().count()),
                static_cast<long long>(clock.seconds().count()),
                static_cast<long long>(clock.subseconds().count()));
  return text;
}

std::string OneLine(std::string_view message) {
  // The cast matters where char is signed: bytes from 0x80 up would be negative there, and valid
  // UTF-8 would count as control characters. A newline is below 0x20, so it leads to escaping and
  // the message stays on one line.
  const bool printable =
      std::none_of(message.begin(), message.end(),
                   [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }) &&
      text::ReplaceInvalidUtf8(message) == message;
  return printable ? std::string(message) : text::Escaped(message, message.size());
}

}  // namespace cmd::templates_tool
