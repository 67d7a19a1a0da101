#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/options.h"
#include "config/settings.h"

namespace krt::cli {

// The two commands that write to the generator, and the values each message carries:
// settings F1-F4, the level, the mode and the label; number the generator number and the sync
// frequency. Values are held as the window's field texts (config::FieldTexts), Windows-1251.
enum class Write { kSettings, kNumber };

// The name of a value in messages: its FieldFacts name ("F1".."F4", "level", "label",
// "number", "sync") by field kind; "mode" for the mode.
std::string_view ValueName(int kind);
inline constexpr std::string_view kModeValueName = "mode";

// The decimal separator of the text krt01 prints: the user's locale's (LC_ALL, LC_NUMERIC,
// LANG: a point in C and English locales, a comma in Russian). JSON always has a point, the
// window its comma. Main sets it once; until then it is a point.
char LocaleDecimalSeparator();
void SetDecimalSeparator(char separator);
char DecimalSeparator();

// A field's masked text with its comma as DecimalSeparator() gives it (" 5.000"); the label
// and texts without a comma as they are.
std::string WithSeparator(std::string_view text);

// How a text appears in a message: a field's text without its leading blanks and with the
// DecimalSeparator() ("5.000", "99.9"), the label quoted and in UTF-8 with trailing blanks
// dropped and anything unprintable escaped, the mode by its caption ("Pilot signals"; "no
// mode" for -1).
std::string ShownText(int kind, std::string_view text);
std::string ShownMode(int mode);

// The values a write is given.
struct GivenValues {
  // The write's own values from the file, each overridden by its option; nullopt where neither
  // gives one. Values of the other write in the file are left out.
  config::FieldTexts texts;
  // One line for every option value that the field changed on the way, in option order:
  // "F1: 75 became 65.000", "level: 100 became 99.9".
  std::vector<std::string> changes;
};

// The settings file `name` ("-" for standard input), checked whole. An error's message starts
// with the file as shown ("standard input: ", "bench.json: "); a bench file is refused as one,
// pointing to krt01 apply.
config::Result<config::Settings> ReadSettingsFileNamed(const std::string& name);

// The write's values from `file` (already checked; may be null) and from the options in
// `invocation`, which go through the fields' parsing, limits and snapping
// (config::OptionFieldText, OptionLabelText, OptionMode). The first option that is not a
// value at all is an error naming it; so is one outside its field's range unless
// invocation.clamp, the error giving the range and the nearest value.
config::Result<GivenValues> GatherValues(Write write, const Invocation& invocation,
                                         const config::Settings* file);

// The names of the write's values that `texts` has none of, in the message's order.
std::vector<std::string> MissingValues(Write write, const config::FieldTexts& texts);

// `given` with each of the write's values it lacks taken from `read` (what a Check showed).
// A text that the message cannot carry as it stands (a level the generator reported outside
// its codes, " 64,6") is sent as Enter would make it, and gets a line in `changes`:
// "level: the generator's 64,6 is written as 72,0".
config::FieldTexts FillFrom(Write write, config::FieldTexts given, const config::FieldTexts& read,
                            std::vector<std::string>* changes = nullptr);

// One value of a write against what a Check read: `kind` is the field's, or kModeKind for the
// mode; the texts are the window's (a field's masked text, the mode's index in decimal).
inline constexpr int kModeKind = -1;
struct Difference {
  int kind;
  std::optional<std::string> read;  // nothing: the Check gave no answer for it
  std::string written;              // what a Check shows of a generator that took the write
};

// The write's values read back after writing `sent`, against what a Check shows of a generator
// that took the message built from `sent` (frequencies and the number limited and formatted, the
// level snapped to its code, the mode as its three bits select it, the label as the text frame
// carries it).
struct Comparison {
  std::vector<std::string> differences;  // "F1 reads 12,375, written 12,250"
  std::vector<std::string> unread;       // names of values the read gave no answer for
  std::vector<Difference> changes;       // both of the above as data, in the message's order
};
Comparison CompareReadBack(Write write, const config::FieldTexts& sent,
                           const config::FieldTexts& read);

// A Difference's value for a user: "12.250", "\"BENCH 3\"", "Scanning"; "unknown" when not
// read.
std::string ShownRead(const Difference& d);
std::string ShownWritten(const Difference& d);

}  // namespace krt::cli
