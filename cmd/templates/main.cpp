/*
 * Passes the arguments after the program name, with the embedded store and the standard streams,
 * to the tool and returns its status.
 */
#include <iostream>
#include <string_view>
#include <vector>

#include "cmd/templates/tool.h"
#include "pkg/templates/fs_generated.h"

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  std::ios::sync_with_stdio(false);
  const int status = cmd::templates_tool::Run(::templates::TemplateFS, args, std::cout, std::cerr);
  std::cout.flush();
  return status;
}
