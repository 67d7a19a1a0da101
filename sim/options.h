#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sim/generator.h"
#include "sim/wire.h"

namespace krt::sim {

// How many generators one emulator plays at most, each on its own pseudo-terminal.
inline constexpr int kMaxGenerators = 8;

struct Options {
  GeneratorState state;
  Faults faults;
  LineSettings line;
  int generators = 1;             // each on its own pseudo-terminal
  bool number_given = false;      // --number: every generator takes state.number
  std::optional<uint8_t> second;  // a second generator on each line, with this number
  bool verbose = false;           // log frames, settings and replies to standard error
  bool help = false;
  bool version = false;
  std::string link;      // make a symlink to the pseudo-terminal here, when not empty
  std::string received;  // write every byte read from the tool to this file, when not empty
};

// Parses the command line after the program name. Options take their value as the next
// argument or after "=" ("--f1 12.250", "--f1=12.250"). Returns one line saying what is wrong,
// or nothing when `options` has been filled in.
std::optional<std::string> ParseOptions(std::span<const std::string_view> args, Options& options);

// One of the generators the options ask for, with what sets it apart from the others; the
// faults, the second generator and the rest of the line are the same for all.
struct UnitPlan {
  GeneratorState state;    // numbered by its place (1-N) unless --number was given
  LineSettings line;       // its noise seeded with --seed plus its place - 1
  std::string link;        // --link's PATH for one generator, PATHk for the k-th of several
  std::string received;    // --received's FILE the same way
  std::string log_prefix;  // "[k] " for the k-th of several, so that their lines tell apart
};

// The generators in order, the first one's path to be printed first.
std::vector<UnitPlan> PlanUnits(const Options& options);

// A frequency in MHz ("12.250", "12,25", "5") to its code in 125 kHz steps; nothing unless it
// is a whole number of steps within 0-65 MHz.
std::optional<uint32_t> ParseMegahertz(std::string_view text);

// A level ("99.9", "99,9", "100") to tenths; nothing unless it has at most one decimal.
std::optional<unsigned> ParseTenths(std::string_view text);

// A chance from 0 to 1 ("0.05", "0,05", "1") in parts per billion; nothing beyond 1 or with
// more than nine decimals.
std::optional<uint32_t> ParseChance(std::string_view text);

// The --help text.
std::string UsageText();

// Every option, in --help's order, for the shell completion: its name and its value's name
// ("MHZ", "PATH"; empty for a flag).
struct OptionName {
  std::string_view name;
  std::string_view value_name;
};
std::vector<OptionName> OptionNames();

}  // namespace krt::sim
