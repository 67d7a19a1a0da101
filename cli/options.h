#pragma once

#include <array>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

enum class Subcommand { kCheck, kSet, kNumber, kPorts, kApply, kFind, kDiagnose };

// The command line as given, before any value is looked at.
struct Invocation {
  Subcommand subcommand = Subcommand::kCheck;
  std::string port = "COM1";
  std::vector<std::string> ports;   // apply: every --port, in order
  std::optional<std::string> file;  // apply: the bench or settings file
  bool dry_run = false;
  bool trace = false;
  bool json = false;
  bool verify = false;
  bool clamp = false;  // values outside their field's range are limited, not refused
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

// Parses argv (argv[0] is the program's name). The first word that is not an option is the
// command; --trace may also stand before it. Options take their value as the next word or
// after "=" ("--f1 12.5", "--f1=12.5"). --help (-h), anywhere, writes the help of the command
// given, or the program's, to `out` and gives status 0 without an invocation; so does
// --version. A command line that is wrong in any way is one line on `err` saying what is wrong,
// then a line pointing to the help, and status kExitUsage. Values are not checked here.
ParsedCommandLine ParseCommandLine(int argc, const char* const* argv, std::ostream& out,
                                   std::ostream& err);

// One option or argument of krt01, as the help texts and the shell completion show it.
struct OptionHelp {
  std::string name;        // "--port", "N" for an argument
  std::string value_name;  // "P"; empty for a flag and for an argument
  std::string help;        // one line
  bool argument = false;   // a word in its place, not an option
};

// The commands in the order --help lists them: "check", "set", "number", "ports", "apply",
// "find", "diagnose".
std::vector<std::string_view> CommandNames();
// The options and arguments `command` takes, in its help's order, --help last; nothing for a
// word that is no command.
std::vector<OptionHelp> CommandOptions(std::string_view command);
// The program's --help text, and a command's.
std::string ProgramHelp();
std::string CommandHelp(std::string_view command);

// The port option to the name the sequencer opens: "COM1".."COM4" (in any case) as the
// upper-case name, a path as an absolute path ("./pty" from the working directory). Anything
// without a "/" that is no COM name is an error naming the option.
config::Result<std::string> PortFromOption(const std::string& given);

}  // namespace krt::cli
