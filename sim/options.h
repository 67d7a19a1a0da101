#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "sim/generator.h"

namespace krt::sim {

struct Options {
  GeneratorState state;
  Faults faults;
  bool pace = false;     // send at the line rate, 19200 baud with 11 bits per byte
  bool verbose = false;  // log frames, settings and replies to standard error
  bool help = false;
  bool version = false;
  std::string link;      // make a symlink to the pseudo-terminal here, when not empty
  std::string received;  // write every byte read from the tool to this file, when not empty
};

// Parses the command line after the program name. Options take their value as the next
// argument or after "=" ("--f1 12.250", "--f1=12.250"). Returns one line saying what is wrong,
// or nothing when `options` has been filled in.
std::optional<std::string> ParseOptions(std::span<const std::string_view> args, Options& options);

// A frequency in MHz ("12.250", "12,25", "5") to its code in 125 kHz steps; nothing unless it
// is a whole number of steps within 0-65 MHz.
std::optional<uint32_t> ParseMegahertz(std::string_view text);

// A level ("99.9", "99,9", "100") to tenths; nothing unless it has at most one decimal.
std::optional<unsigned> ParseTenths(std::string_view text);

// The --help text.
std::string UsageText();

}  // namespace krt::sim
