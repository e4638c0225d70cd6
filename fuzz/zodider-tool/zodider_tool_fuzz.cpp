// The zodider tool as its command line runs it. The input is the arguments, one a line, then a
// NUL byte and standard input. Whatever it is given: the status is 0, 1 or 2; status 2 writes one
// line of valid UTF-8 to the error stream, the others none. Beyond that, what the tool says must
// hold together: sorting gives back the lines it was given, normalising an extended semver normal
// form changes nothing, and comparing B with A gives the opposite sign of comparing A with B.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/zodider/tool.h"
#include "fuzz/one_line.h"

namespace {

struct Outcome {
  int status;
  std::string out;
};

std::vector<std::string> linesOf(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    lines.emplace_back(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return lines;
}

Outcome run(const std::vector<std::string>& args, const std::string& input) {
  const std::vector<std::string_view> views(args.begin(), args.end());
  std::istringstream in(input);
  std::ostringstream out, err;
  const int status = cmd::zodider_tool::Run(views, in, out, err);
  const std::string error = err.str();
  if (status == 0 || status == 1) {
    if (!error.empty()) std::abort();
  } else if (status != 2 || !error.ends_with('\n') ||
             !isOneSafeLine(std::string_view(error).substr(0, error.size() - 1))) {
    std::abort();
  }
  return {status, out.str()};
}

void checkSort(const std::string& input, const std::string& out) {
  std::vector<std::string> given = linesOf(input);
  std::vector<std::string> sorted = linesOf(out);
  std::sort(given.begin(), given.end());
  std::sort(sorted.begin(), sorted.end());
  if (given != sorted) std::abort();
}

void checkNormalForms(const std::vector<std::string>& args, const std::string& out) {
  std::vector<std::string> again(args.begin(), args.begin() + 2);
  std::string forms;
  for (const std::string& line : linesOf(out)) {
    again.push_back(line);
    forms += line + "\n";
  }
  const Outcome second = run(again, "");
  if (second.status != 0 || second.out != forms) std::abort();
}

void checkOpposite(const std::vector<std::string>& args, const std::string& out) {
  const Outcome swapped = run({args[0], args[1], args[3], args[2]}, "");
  if (swapped.status != 0) std::abort();
  const long forward = std::strtol(out.c_str(), nullptr, 10);
  const long backward = std::strtol(swapped.out.c_str(), nullptr, 10);
  if ((forward > 0) - (forward < 0) != (backward < 0) - (backward > 0)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view whole(reinterpret_cast<const char*>(data), size);
  const auto nul = whole.find('\0');
  std::vector<std::string> args = linesOf(whole.substr(0, nul));
  if (args.size() > 16) return 0;
  const std::string input(nul == std::string_view::npos ? "" : whole.substr(nul + 1));

  const Outcome outcome = run(args, input);
  if (outcome.status != 0 || args.size() < 2 || (args[0] != "xsemver" && args[0] != "maven")) {
    return 0;
  }
  if (args[1] == "sort" && args.size() == 2) checkSort(input, outcome.out);
  // Maven's canonical form drops null parts, so it need not read back as the same version.
  if (args[0] == "xsemver" && args[1] == "normalize" && args.size() > 2) {
    checkNormalForms(args, outcome.out);
  }
  // An extended semver wildcard matches anything only on the left, so there the order is one-way.
  const bool wildcards =
      args[0] == "xsemver" && std::any_of(args.begin() + 2, args.end(), [](const std::string& arg) {
        return arg.find_first_of("xX*") != std::string::npos;
      });
  if (args[1] == "compare" && args.size() == 4 && !wildcards) checkOpposite(args, outcome.out);
  return 0;
}
