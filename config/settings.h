#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/field_facts.h"
#include "protocol/fields.h"

namespace krt::config {

// A problem with a value, a file or an option. `message` is complete and names the key (or
// option) and the value as given, for example `f1: 75 MHz is outside 5 to 65 MHz (0 is off)`;
// it never names the file, which the caller adds. Text taken from a file or the command line
// (a key, a string value) appears in it as ShownGiven makes it, so the message is safe to
// print. `key` is the key or option alone, as given, empty when the problem is with the file
// as a whole.
struct Error {
  std::string key;
  std::string message;
};

// The longest ShownGiven makes a text, in bytes: 40 shown before a cut and its "...".
inline constexpr std::size_t kMaxShownGivenBytes = 43;

// Text from a file or the command line as a message shows it: PrintableText (trace/utf8.h),
// control bytes and malformed UTF-8 escaped as \xNN, cut to at most kMaxShownGivenBytes bytes
// ending in "..." when it is longer.
std::string ShownGiven(std::string_view text);

// The error about `key`: {key, key + ": " + message}, the key in the message as ShownGiven
// makes it. `message` is taken as it stands.
Error KeyError(std::string_view key, std::string_view message);

// A value, or the error that stopped it.
template <typename T>
struct Result {
  std::optional<T> value;
  Error error;

  explicit operator bool() const { return value.has_value(); }
};

// The mode selector's items (their names and captions: kModeFacts).
enum Mode : int { kModePilot = 0, kModeContinuous = 1, kModeScanning = 2 };

// "pilot", "continuous", "scanning" for 0-2; empty for anything else.
std::string_view ModeName(int mode);
// The mode a settings file's name stands for; nothing for any other text (the names are
// lower case there).
std::optional<int> ModeFromName(std::string_view name);

// The settings file's keys: for a field kind its FieldFacts key ("f1" ... "sync"; empty for
// anything else); the format version, the mode and the battery charge. Error messages and
// notes start with these.
std::string_view FieldKey(int kind);
inline constexpr std::string_view kFormatKey = "format";
inline constexpr std::string_view kModeKey = "mode";
inline constexpr std::string_view kBatteryKey = kBatteryFacts.name;

// One generator configuration as values. Every value may be unknown (nullopt): not given in a
// file, or not answered by the generator. A value that is present is one the generator can
// hold exactly:
//   frequency  F1-F4 codes, 125 kHz steps: 0 (off) or 40-520 (5-65 MHz)
//   level      tenths, one of the 62 levels of codes 10-71: CodeToLevel(LevelToCode(level))
//              equals it (720, 728, ..., 999, ..., 1180)
//   mode       0-2
//   label      Windows-1251 bytes, at most 16, without trailing blanks; no control byte
//              (below 0x20, 0x7F) and not 0x98, the one byte Windows-1251 leaves undefined
//   number     1-8
//   sync       code 39-520 (4.875-65 MHz)
//   battery    charge in percent as the generator reports it, 0-255; read only
struct Settings {
  std::array<std::optional<uint32_t>, 4> frequency;
  std::optional<unsigned> level;
  std::optional<int> mode;
  std::optional<std::string> label;
  std::optional<uint32_t> number;
  std::optional<uint32_t> sync;
  std::optional<unsigned> battery;

  bool operator==(const Settings&) const = default;
};

// Values in the file's units to Settings values, each refused with an error naming `key` and
// the value. A frequency in MHz for a frequency kind (0-3 or 7): within its range and a whole
// 125 kHz step. A level in its displayed unit: 72.0-118.0, at most one decimal (within 1e-6),
// and one of the generator's levels (an error names the two nearest). A number 1-8. A battery
// charge 0-255. A label as UTF-8: trailing blanks are dropped, then at most 16 characters,
// each one Windows-1251 holds and none a control character; the value is Windows-1251.
Result<uint32_t> FrequencyFromMegahertz(double mhz, int kind, std::string_view key);
Result<unsigned> LevelFromNumber(double level, std::string_view key);
Result<uint32_t> NumberFromInteger(long long number, std::string_view key);
Result<unsigned> BatteryFromInteger(long long charge, std::string_view key);
Result<std::string> LabelFromUtf8(std::string_view utf8, std::string_view key);

// The first value outside the ranges above, as an error naming its key; nothing when every
// present value is valid.
std::optional<Error> CheckSettings(const Settings& settings);

// The window's fields as texts, in the window's own form (Windows-1251 bytes). `field` is
// indexed by field kind: the masked texts of the frequency, level and number fields
// (" 5,000", " 99,9", "1"), the label's plain text (after a Check 16 characters, what the
// generator holds with its zero bytes shown as blanks; typed, only what was typed). `mode`
// is the mode selector's index (-1 when no item is selected) and `battery` the battery
// display (" 87%"). nullopt is a field without a value: not given, or not answered.
struct FieldTexts {
  std::array<std::optional<std::string>, kFieldKindCount> field;
  std::optional<int> mode;
  std::optional<std::string> battery;

  bool operator==(const FieldTexts&) const = default;
};

// Values to the texts the fields show for them: FormatFrequency, FormatLevel, FormatNumber,
// FormatCharge, the label's characters alone. Each text is what typing the value into an
// emptied field and Enter would leave there (NormaliseFieldText gives it back unchanged), so
// a label shorter than 16 characters goes out followed by zero bytes, as a typed one does. An
// unknown value gives nullopt. For settings that pass CheckSettings, SettingsFromFieldTexts
// gives them back unchanged and without notes; a value outside its range is shown as the
// window would show it after Enter (a frequency limited, a level snapped, the mode taken as
// SetModeIndex takes it, a label cut to 16 bytes).
FieldTexts FieldTextsFromSettings(const Settings& settings);

// Texts to values, as the Set buttons would send them and "Save settings" writes them.
struct SettingsFromFields {
  Settings settings;
  // One line for every text that did not map exactly to a value, naming its key and text,
  // for example `level: "256,8" was read as "118,0"`: a frequency, level or number text that
  // is not in its canonical form is read as Enter would make it; a label longer than 16
  // bytes is cut to 16 as the settings message does; a label with a byte the file cannot
  // hold, a mode index outside -1..2 and a battery text not of the form " 87%" become
  // unknown. A mode index of -1 (no item selected) is unknown without a note.
  std::vector<std::string> notes;
};
SettingsFromFields SettingsFromFieldTexts(const FieldTexts& texts);

}  // namespace krt::config
