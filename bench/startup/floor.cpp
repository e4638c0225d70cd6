// The floor for start-up figures: a C++ program that prints one line and does nothing else.
#include <iostream>

int main() {
  std::cout << "floor\n";
  return 0;
}
