#include <iostream>

#include "cli/commands.h"
#include "cli/interrupt.h"

int main(int argc, char** argv) {
  krt::cli::CatchInterrupts();
  return krt::cli::Main(argc, argv, std::cout, std::cerr);
}
