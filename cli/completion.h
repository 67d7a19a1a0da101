#pragma once

#include <string>
#include <vector>

namespace krt::completion {

// The shell completion of the three programs, written from their option tables at build time
// (cli/make_completions.cpp) so that it never falls behind them.

// What an option's value, or a command's argument, is completed with.
enum class Values {
  kNone,      // a flag: no value
  kFree,      // a value nothing can be offered for (a frequency, a label)
  kPort,      // COM1-COM4 and the serial devices present: /dev/serial/by-id/*, /dev/ttyUSB*,
              // /dev/ttyACM*, and the /dev/ttyS* with a UART behind them
  kMode,      // the mode names
  kFile,      // a file name
  kPlatform,  // Qt's platforms
};

struct Option {
  std::string name;  // as typed: "--port", "-platform"
  Values values = Values::kNone;
};

struct Command {
  std::string name;
  std::vector<Option> options;
  Values argument = Values::kNone;  // what the words that are no option are
};

// A program: its options before (or without) a command, and its commands, if it has any.
struct Program {
  std::string name;
  std::vector<Option> options;
  std::vector<Command> commands;
};

// The programs as their tables give them.
Program Krt01();
Program Krt01Sim();
Program Krt01Configure();

// One program's completion for each shell, as the file that shell loads for it:
// bash-completion's completions/<name>, zsh's _<name>, fish's <name>.fish.
std::string Bash(const Program& program);
std::string Zsh(const Program& program);
std::string Fish(const Program& program);

}  // namespace krt::completion
