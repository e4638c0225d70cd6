/*
 * Hands the arguments after the program name and the standard streams to Run.
 */
#include <iostream>
#include <string_view>
#include <vector>

#include "cmd/zodider/tool.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  std::vector<std::string_view> args(argv + 1, argv + argc);
  return cmd::zodider_tool::Run(args, std::cin, std::cout, std::cerr);
}
