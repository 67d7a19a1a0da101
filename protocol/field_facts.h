#pragma once

#include <optional>
#include <string_view>

#include "protocol/fields.h"

namespace krt {

// What the program says about each setting, one row a field: the window builds its edits,
// captions, accessible texts and new-window values from these rows, the settings file its
// keys, krt01 its options, value names, help and messages, the shell completion its words.
// Adding a field means its encoding (fields.h, frames.h) and one row here.
//
// Texts are ASCII, so every layer can take them as they stand (the window's captions are
// English).
struct FieldFacts {
  int kind;
  std::string_view name;        // in messages: "F1", "level", "label", "number", "sync"
  std::string_view setting;     // what it is: "output frequency F1", "generator number"
  std::string_view key;         // the settings file's key: "f1"
  std::string_view option;      // krt01's option: "--f1"; the number is krt01 number's N
  std::string_view value_name;  // the option's value in help texts: "MHZ"
  std::string_view unit;        // after a shown value: "MHz"; empty for none
  std::string_view range;       // the values it takes, for help texts and errors
  std::string_view listing;     // krt01 check's caption: "F1", "Level"
  std::string_view caption;     // the window's caption: "F1:", "Pwr:", "Txt"
  std::string_view spoken;      // the edit's accessible name: "F1, MHz"
  std::string_view described;   // the edit's accessible description: its range
  std::string_view initial;     // the text a new window shows: " 5,000"
  // The edit's digit positions before and after the comma (the mask "99,999" is 2 and 3; the
  // label has none), and the most characters it holds.
  int integer_digits;
  int decimals;
  int max_length;
};

// clang-format off
inline constexpr FieldFacts kFieldFacts[kFieldKindCount] = {
    {.kind = kFieldF1,
     .name = "F1",
     .setting = "output frequency F1",
     .key = "f1",
     .option = "--f1",
     .value_name = "MHZ",
     .unit = "MHz",
     .range = "0 (off), or 5 to 65 MHz in 0.125 steps",
     .listing = "F1",
     .caption = "F1:",
     .spoken = "F1, MHz",
     .described = "0 or 5 to 65 MHz in 125 kHz steps",
     .initial = " 5,000",
     .integer_digits = 2,
     .decimals = 3,
     .max_length = 6},
    {.kind = kFieldF2,
     .name = "F2",
     .setting = "output frequency F2",
     .key = "f2",
     .option = "--f2",
     .value_name = "MHZ",
     .unit = "MHz",
     .range = "0 (off), or 5 to 65 MHz in 0.125 steps",
     .listing = "F2",
     .caption = "F2:",
     .spoken = "F2, MHz",
     .described = "0 or 5 to 65 MHz in 125 kHz steps",
     .initial = " 5,000",
     .integer_digits = 2,
     .decimals = 3,
     .max_length = 6},
    {.kind = kFieldF3,
     .name = "F3",
     .setting = "output frequency F3",
     .key = "f3",
     .option = "--f3",
     .value_name = "MHZ",
     .unit = "MHz",
     .range = "0 (off), or 5 to 65 MHz in 0.125 steps",
     .listing = "F3",
     .caption = "F3:",
     .spoken = "F3, MHz",
     .described = "0 or 5 to 65 MHz in 125 kHz steps",
     .initial = " 5,000",
     .integer_digits = 2,
     .decimals = 3,
     .max_length = 6},
    {.kind = kFieldF4,
     .name = "F4",
     .setting = "output frequency F4",
     .key = "f4",
     .option = "--f4",
     .value_name = "MHZ",
     .unit = "MHz",
     .range = "0 (off), or 5 to 65 MHz in 0.125 steps",
     .listing = "F4",
     .caption = "F4:",
     .spoken = "F4, MHz",
     .described = "0 or 5 to 65 MHz in 125 kHz steps",
     .initial = " 5,000",
     .integer_digits = 2,
     .decimals = 3,
     .max_length = 6},
    {.kind = kFieldLevel,
     .name = "level",
     .setting = "output level",
     .key = "level",
     .option = "--level",
     .value_name = "L",
     .unit = "",
     .range = "72.0 to 118.0",
     .listing = "Level",
     .caption = "Pwr:",
     .spoken = "Level",
     .described = "72.0 to 118.0",
     .initial = " 99,9",
     .integer_digits = 3,
     .decimals = 1,
     .max_length = 5},
    {.kind = kFieldLabel,
     .name = "label",
     .setting = "text label",
     .key = "label",
     .option = "--label",
     .value_name = "TEXT",
     .unit = "",
     .range = "at most 16 characters that Windows-1251 holds",
     .listing = "Label",
     .caption = "Txt",
     .spoken = "Text label",
     .described = "up to 16 characters",
     .initial = "                ",
     .integer_digits = 0,
     .decimals = 0,
     .max_length = 16},
    {.kind = kFieldNumber,
     .name = "number",
     .setting = "generator number",
     .key = "number",
     .option = "N",
     .value_name = "N",
     .unit = "",
     .range = "1 to 8",
     .listing = "Number",
     .caption = "KRT number:",
     .spoken = "KRT number",
     .described = "1 to 8",
     .initial = "1",
     .integer_digits = 1,
     .decimals = 0,
     .max_length = 1},
    {.kind = kFieldSync,
     .name = "sync",
     .setting = "sync frequency",
     .key = "sync",
     .option = "--sync",
     .value_name = "MHZ",
     .unit = "MHz",
     .range = "4.875 to 65 MHz in 0.125 steps",
     .listing = "Sync",
     .caption = "Synch. fr.:",
     .spoken = "Sync frequency, MHz",
     .described = "4.875 to 65 MHz",
     .initial = " 4,875",
     .integer_digits = 2,
     .decimals = 3,
     .max_length = 6},
};
// clang-format on

// The row of `kind` (0-7).
constexpr const FieldFacts& Facts(int kind) {
  return kFieldFacts[kind];
}

// The mode selector's items, by index: the name krt01 and the settings file use, and the
// caption the window and krt01 check show.
struct ModeFacts {
  int index;
  std::string_view name;
  std::string_view caption;
};

inline constexpr int kModeCount = 3;
inline constexpr ModeFacts kModeFacts[kModeCount] = {
    {0, "pilot", "Pilot signals"},
    {1, "continuous", "Continuous"},
    {2, "scanning", "Scanning"},
};

// A mode as a user types it on a command line: its name or its caption in any case
// ("Scanning", "PILOT", "pilot signals"), or its index "0" to "2". Nothing for anything else.
std::optional<int> ModeFromUserText(std::string_view text);
// What ModeFromUserText takes, for messages and help: "pilot, continuous, scanning or 0-2".
inline constexpr std::string_view kModeChoices = "pilot, continuous, scanning or 0-2";

// The mode an index selects: below -1 is -1 (no item), past 2 is 2, as the generator's three
// mode bits 3-7 show "Scanning".
constexpr int ClampModeIndex(int index) {
  return index < -1 ? -1 : (index >= kModeCount ? kModeCount - 1 : index);
}

// The battery display: read only, not a field.
struct BatteryFacts {
  std::string_view name = "battery";  // in messages, and the settings file's key
  std::string_view listing = "Battery";
  std::string_view caption = "Battery charge:";
  std::string_view spoken = "Battery charge, percent";
  std::string_view initial = "100%";
};
inline constexpr BatteryFacts kBatteryFacts{};

}  // namespace krt
