#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "config/settings.h"

namespace krt::config {

// The settings file: one JSON object holding one generator configuration (the format is
// described in docs/settings-file.md).
//
//   {
//     "format": 1,
//     "f1": 12.25, "f2": 5.0, "f3": 0.0, "f4": 65.0,   MHz; 0 or 5-65 in 0.125 steps
//     "level": 99.9,                                   72.0-118.0, one of the 62 levels
//     "mode": "pilot",                                 "pilot", "continuous", "scanning"
//     "label": "DEMO",                                 UTF-8, up to 16 Windows-1251 characters
//     "number": 1,                                     1-8
//     "sync": 4.875,                                   MHz, 4.875-65 in 0.125 steps
//     "battery": 87                                    percent, 0-255, read only
//   }
//
// Every key but "format" may be null or left out: the value is unknown.

inline constexpr int kSettingsFormat = 1;
inline constexpr std::size_t kMaxSettingsFileSize = 64 * 1024;
inline constexpr int kMaxSettingsNesting = 64;

// The text of a settings file (UTF-8) to its values. Refused, with the first problem found:
// a text longer than kMaxSettingsFileSize (before any parsing); text that is not JSON
// (invalid UTF-8, trailing text after the object, nesting deeper than kMaxSettingsNesting),
// with its line and column; a top level that is not an object; a key that appears twice or is
// not one of the file's keys; a "format" that is not an integer, is below 1 or is newer than
// kSettingsFormat ("format" left out reads as 1); a value of the wrong type, out of range, not
// a whole 125 kHz step, or a level between two of the generator's levels. Members are checked
// in the order they appear in the file.
Result<Settings> ParseSettingsFile(std::string_view text);

// Values to the text of a settings file: pretty-printed JSON with two-space indents, every key
// in the order above (unknown values as null), "format" first, ending in a newline. The label
// is written as UTF-8. Fails, naming the key, when `settings` does not pass CheckSettings.
// What it writes, ParseSettingsFile reads back to the same values.
Result<std::string> FormatSettingsFile(const Settings& settings);

// Which files ReadFileBounded reads.
enum class FileKinds {
  // Pipes, standard input and devices too (krt01 --from -): the open or a read may wait for a
  // writer, which is what a command line means by them.
  kAny,
  // Regular files only, for a program that must never wait on a file (the window): anything
  // else is refused by its kind ("a named pipe (FIFO), not a regular file", "Is a directory")
  // without being opened, and the open itself does not block.
  kRegularOnly,
};

// Reads the whole file at `path`, refusing it without reading further once it proves longer
// than `max_bytes`. The error says what went wrong ("No such file or directory", "larger than
// 65536 bytes") without the path.
Result<std::string> ReadFileBounded(const std::string& path,
                                    std::size_t max_bytes = kMaxSettingsFileSize,
                                    FileKinds kinds = FileKinds::kAny);

}  // namespace krt::config
