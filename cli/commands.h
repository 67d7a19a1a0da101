#pragma once

#include <iosfwd>

#include "link/com_names.h"

namespace krt::cli {

// The whole program: parses the command line, checks every value and file before anything is
// sent, runs the command's exchanges and returns the exit status (cli/options.h). Results go
// to `out`; messages, each after "krt01: ", and the trace go to `err`. COM names resolve
// through `tree`.
int Main(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
         const DeviceTree& tree = {});

}  // namespace krt::cli
