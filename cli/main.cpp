#include <iostream>

#include "cli/commands.h"

int main(int argc, char** argv) {
  return krt::cli::Main(argc, argv, std::cout, std::cerr);
}
