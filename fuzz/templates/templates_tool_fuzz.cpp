// korvanta-templates as its command line runs it: the store commands through the tool's entry,
// render and render-file with standard input of the input's own. The input is four parts split
// at NUL bytes: the arguments (one a line), two template files and a data file; an argument
// "@1", "@2" or "@d" names the file of that part. Whatever the command line: the exit status is
// 0, 1 or 2; a failure writes one line of valid UTF-8 to the error stream (a wrong call may add
// the usage text), and a failed render
// nothing to the output; a success writes no error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/templates/render_command.h"
#include "cmd/templates/tool.h"
#include "fuzz/one_line.h"
#include "fuzz/parts.h"
#include "pkg/templates/fs_generated.h"

namespace {

// A folder of this process's own for the files of the input; the names keep the kind of the
// template that the arguments give (".html" or not).
const std::string& folder() {
  static const std::string path = newFolder("fuzz-templates-tool");
  return path;
}

void write(const std::string& path, std::string_view text) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(text.data(), static_cast<std::streamsize>(text.size()));
}

int run(const std::vector<std::string>& args, std::string_view input, std::ostream& out,
        std::ostream& err) {
  std::vector<std::string_view> views(args.begin(), args.end());
  std::istringstream in{std::string(input)};
  const std::span<const std::string_view> rest = std::span(views).subspan(views.empty() ? 0 : 1);
  if (!views.empty() && views[0] == "render") {
    return cmd::templates_tool::RunRender(templates::TemplateFS, rest, in, out, err);
  }
  if (!views.empty() && views[0] == "render-file") {
    return cmd::templates_tool::RunRenderFile(rest, in, out, err);
  }
  return cmd::templates_tool::Run(templates::TemplateFS, views, out, err);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = partsOf({reinterpret_cast<const char*>(data), size}, '\0', 4);
  std::vector<std::string> args;
  bool html = false;
  for (const std::string_view arg : partsOf(parts[0], '\n', 16)) {
    if (arg == "html") {
      html = true;
    } else if (arg == "@1" || arg == "@2") {
      args.push_back(folder() + "/" + std::string(arg.substr(1)) + (html ? ".html" : ".txt"));
    } else if (arg == "@d") {
      args.push_back(folder() + "/data.json");
    } else {
      args.emplace_back(arg);
    }
  }
  for (const char* kind : {".html", ".txt"}) {
    write(folder() + "/1" + kind, parts.size() > 1 ? parts[1] : "");
    write(folder() + "/2" + kind, parts.size() > 2 ? parts[2] : "");
  }
  const std::string_view dataText = parts.size() > 3 ? parts[3] : "";
  write(folder() + "/data.json", dataText);

  std::ostringstream out, err;
  const int status = run(args, dataText, out, err);
  const std::string error = err.str();
  if (status == 0) {
    if (!error.empty()) std::abort();
    return 0;
  }
  if (status != 1 && status != 2) std::abort();
  // A wrong call may add the usage text after its line, or give the usage text alone.
  if (status == 2 && error.starts_with("usage:\n")) return 0;
  const std::size_t end = error.find('\n');
  if (end == std::string::npos || !isOneSafeLine(error.substr(0, end))) std::abort();
  const std::string_view after = std::string_view(error).substr(end + 1);
  if (!after.empty() && (status != 2 || !after.starts_with("usage:\n"))) std::abort();
  if (!args.empty() && args[0].starts_with("render") && !out.str().empty()) std::abort();
  return 0;
}
