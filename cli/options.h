#pragma once

#include <array>
#include <iosfwd>
#include <optional>
#include <string>

#include "config/settings.h"
#include "protocol/fields.h"

namespace krt::cli {

// The exit statuses, as --help lists them.
enum ExitStatus : int {
  kExitDone = 0,
  kExitUsage = 1,       // wrong usage, a bad value or a bad file: nothing was sent
  kExitPort = 2,        // the port could not be opened, or failed during an exchange
  kExitNoAnswer = 3,    // nothing came back from the generator
  kExitIncomplete = 4,  // an answer was missing or rejected
  kExitDifference = 5,  // --verify read back something other than what was written
};

enum class Subcommand { kCheck, kSet, kNumber, kPorts };

// The command line as given, before any value is looked at.
struct Invocation {
  Subcommand subcommand = Subcommand::kCheck;
  std::string port = "COM1";
  bool trace = false;
  bool json = false;
  bool verify = false;
  // The values as typed, by field kind: --f1..--f4, --level, --label (UTF-8), N, --sync.
  std::array<std::optional<std::string>, kFieldKindCount> values;
  std::optional<std::string> mode;
  std::optional<std::string> from;
};

// Either an invocation to run, or the status to exit with at once.
struct ParsedCommandLine {
  std::optional<Invocation> invocation;
  int status = kExitDone;
};

// Parses argv (argv[0] is the program's name) with CLI11. --help and --version are written to
// `out` and give status 0 without an invocation; a command line the parser refuses is one
// line on `err` with a pointer to --help, and status 1. Values are not checked here.
ParsedCommandLine ParseCommandLine(int argc, const char* const* argv, std::ostream& out,
                                   std::ostream& err);

// The port option to the name the sequencer opens: "COM1".."COM4" (in any case) as the
// upper-case name, a path as an absolute path ("./pty" from the working directory). Anything
// without a "/" that is no COM name is an error naming the option.
config::Result<std::string> PortFromOption(const std::string& given);

}  // namespace krt::cli
