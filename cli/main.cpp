#include <csignal>
#include <iostream>

#include "cli/commands.h"
#include "cli/interrupt.h"

#ifdef __SANITIZE_ADDRESS__
// glibc's newlocale keeps the folders of LOCPATH it split for the program's life, which the
// leak checker of a sanitizer build would count against the program (LocaleDecimalSeparator).
extern "C" const char* __lsan_default_suppressions() {
  return "leak:__argz_add_sep\n";
}
// Standard error is the program's own output; the list of suppressions used is not.
extern "C" const char* __lsan_default_options() {
  return "print_suppressions=0";
}
#endif

int main(int argc, char** argv) {
  // A reader that goes away (krt01 apply | head -1) is output that cannot be written: the run
  // goes on, leaves every port as found and ends with status 1, rather than dying with ports
  // open.
  std::signal(SIGPIPE, SIG_IGN);
  krt::cli::CatchInterrupts();
  return krt::cli::Main(argc, argv, std::cout, std::cerr);
}
