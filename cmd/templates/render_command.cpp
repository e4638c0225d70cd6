/*
 * Renders templates from the command line, either one member of the store or a set of files on
 * disk, with JSON data from a file, from standard input or, for store members, from their samples.
 * Both commands go the same way: split the arguments, load the data, render, and write the result
 * once rendering has succeeded. Errors go to the error stream after the program's name, and the
 * exit code is 2 for a bad command line and 1 for a later failure. The Run functions take the
 * input stream as a parameter, and the Command functions pass std::cin.
 */
#include "cmd/templates/render_command.h"

#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "pkg/files/files.h"
#include "pkg/templates/render/render.h"
#include "pkg/templates/samples/samples.h"
#include "pkg/text/text.h"

namespace cmd::templates_tool {
namespace {

namespace render = ::templates::render;
using json = nlohmann::json;

constexpr std::string_view kProgram = "korvanta-templates";

// Returns the exit code, so a caller can report and leave in one statement.
int fail(std::ostream& err, std::string_view message) {
  err << kProgram << ": " << OneLine(message) << "\n";
  return 1;
}

int usage(std::ostream& err, std::string_view command, std::string_view arguments) {
  err << "usage: " << kProgram << " " << command << " " << arguments << "\n";
  return 2;
}

// The file names and the data name are views into the arguments, whose text must outlive the
// options; the delimiters are copies.
struct Options {
  std::vector<std::string_view> files;
  std::optional<std::string_view> data;
  bool sample = false;
  std::optional<render::Delimiters> delimiters;
};

// Splits positional arguments from --data and (when allowed) --delims or --sample; nullopt on a
// bad line.
std::optional<Options> parseOptions(Args args, bool allowDelimiters, std::ostream& err,
                                    bool allowSample = false) {
  Options options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg == "--data" || arg == "-data") {
      // The next argument is taken as the name whatever it looks like, even when it starts with a
      // dash. A repeated --data replaces the earlier one.
      if (i + 1 >= args.size()) {
        err << kProgram << ": --data needs a file name\n";
        return std::nullopt;
      }
      options.data = args[++i];
    } else if (arg.starts_with("--data=")) {
      // Seven is the length of "--data=". With nothing after it the name is empty but still set,
      // which is not the same as having no --data.
      options.data = arg.substr(7);
    } else if (allowSample && (arg == "--sample" || arg == "-sample")) {
      options.sample = true;
    } else if (allowDelimiters && (arg == "--delims" || arg == "-delims")) {
      // Both values must be there and non-empty: with --delims at index 0, at least three
      // arguments are needed.
      if (i + 2 >= args.size() || args[i + 1].empty() || args[i + 2].empty()) {
        err << kProgram << ": --delims needs a left and a right delimiter\n";
        return std::nullopt;
      }
      options.delimiters = render::Delimiters{std::string(args[i + 1]), std::string(args[i + 2])};
      // Lands on the right delimiter; the loop's own step then goes past it.
      i += 2;
    } else if (arg.starts_with("-") && arg != "-") {
      // --sample and --delims end up here too when the command does not allow them. A lone dash is
      // not a flag and goes on to the file names.
      err << kProgram << ": unknown flag " << OneLine(arg) << "\n";
      return std::nullopt;
    } else {
      options.files.push_back(arg);
    }
  }
  return options;
}

// Writes the error message itself, so callers just leave on nullopt.
std::optional<std::string> readFile(std::string_view path, std::ostream& err) {
  auto text = files::ReadAll(std::string(path));
  if (!text) {
    err << kProgram << ": " << OneLine(text.error().Message()) << "\n";
    return std::nullopt;
  }
  return std::move(*text);
}

// The rendering data: an empty object without --data.
std::optional<json> readData(const std::optional<std::string_view>& source, std::istream& in,
                             std::ostream& err) {
  if (!source) return json::object();
  std::string text;
  // A lone dash stands for standard input, which is read to its end before parsing.
  if (*source == "-") {
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } else {
    auto file = readFile(*source, err);
    if (!file) return std::nullopt;
    text = std::move(*file);
  }
  std::string name = *source == "-" ? "standard input" : std::string(*source);
  try {
    return json::parse(text);
  } catch (const json::exception& error) {  // a parse error, or a number out of range
    // Without the library's tag, and the bytes it quotes of the data escaped.
    err << kProgram << ": " << OneLine(name) << ": " << text::JsonParserMessage(error.what())
        << "\n";
    return std::nullopt;
  }
}

// "a/b.html" gives "b.html", and a path without a slash comes back whole.
std::string_view baseName(std::string_view path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

int RunRender(const ::templates::FS& fs, Args args, std::istream& in, std::ostream& out,
              std::ostream& err) {
  constexpr std::string_view kArguments = "PATH [--data FILE.json | --sample]";
  auto options = parseOptions(args, false, err, true);
  if (!options) return 2;
  // --sample asks for what happens anyway without --data, so its one effect is to be refused next
  // to --data.
  if (options->files.size() != 1 || (options->sample && options->data)) {
    return usage(err, "render", kArguments);
  }
  // Without --data the member's sample data stands in.
  std::optional<json> data;
  if (options->data) {
    data = readData(options->data, in, err);
  } else if (auto sample = ::templates::samples::For(options->files.front())) {
    data = std::move(*sample);
  } else {
    err << kProgram << ": " << OneLine(sample.error().Message()) << "\n";
  }
  // The failing branches have already written their message, so nothing more is reported here.
  if (!data) return 1;
  auto rendered = render::RenderMember(fs, options->files.front(), *data);
  if (!rendered) return fail(err, rendered.error().Message());
  out << *rendered;
  return 0;
}

int RunRenderFile(Args args, std::istream& in, std::ostream& out, std::ostream& err) {
  constexpr std::string_view kArguments = "FILE... [--data FILE.json] [--delims LEFT RIGHT]";
  auto options = parseOptions(args, true, err);
  if (!options) return 2;
  if (options->files.empty()) return usage(err, "render-file", kArguments);
  auto data = readData(options->data, in, err);
  if (!data) return 1;
  std::string_view first = options->files.front();
  // The first file decides the escaping for the whole set, and its template is the one executed
  // below, so the order of the files matters.
  render::Set set(render::EscapingFor(first), options->delimiters.value_or(render::Delimiters{}));
  // Each file is a template named after its base name, as the store's members are.
  for (std::string_view path : options->files) {
    auto text = readFile(path, err);
    if (!text) return 1;
    if (auto parsed = set.Parse(baseName(path), *text); !parsed) {
      return fail(err, parsed.error().Message());
    }
  }
  auto rendered = set.Execute(baseName(first), *data);
  if (!rendered) return fail(err, rendered.error().Message());
  out << *rendered;
  return 0;
}

int RenderCommand(const ::templates::FS& fs, Args args, std::ostream& out, std::ostream& err) {
  return RunRender(fs, args, std::cin, out, err);
}

// The store is not used; the parameter keeps the signature the same as that of RenderCommand.
int RenderFileCommand(const ::templates::FS&, Args args, std::ostream& out, std::ostream& err) {
  return RunRenderFile(args, std::cin, out, err);
}

}  // namespace cmd::templates_tool
