#pragma once

#include <string>
#include <string_view>

#include "config/settings.h"

namespace krt::config {

// A value given on the command line, as the field text it becomes.
struct OptionText {
  std::string text;  // the field's masked text: "65,000", " 99,9", "1"
  // The field holds a different value from the one given ("75" became "65,000"): the value
  // was limited, snapped to a level or a 125 kHz step, or had more decimals than the field.
  bool changed = false;
  // The value given lies outside the field's range (F1-F4: 0, or 5 to 65 MHz; sync 4.875 to
  // 65 MHz; level 72.0 to 118.0; number 1 to 8): `text` is then what the field's limits make
  // of it, the nearest value it can hold.
  bool outside_range = false;
};

// `value` as a frequency field (kinds 0-3, 7) in MHz, the level field in its displayed unit, or
// the number field would hold it after typing and Enter. The decimal separator is a point or a
// comma; blanks around the number are ignored. The value becomes the field's digits, which then
// go through the field's parsing, limits and snapping (NormaliseFieldText):
//   - a kHz part between 125 kHz steps is truncated to the step below ("12.3" -> "12,250"),
//     a level snaps to one of the generator's levels ("100" -> " 99,9");
//   - decimals past the field's (three in MHz, one in the level) are cut, as the field cannot
//     hold them ("12.2501" -> "12,250");
//   - a value too large for the field's digits is taken as above the field's maximum and
//     limited like any other ("100" MHz -> "65,000", "1000" -> "118,0", "12" -> "8");
//   - a number is digits only: "0" becomes "1" and "9" becomes "8".
// Any of these that changes the value sets `changed`. Text that is not such a number (empty,
// a sign, an exponent, letters, two separators, decimals in the number) is an error naming
// `option` and the text. Any other kind is an error.
Result<OptionText> OptionFieldText(std::string_view value, int kind, std::string_view option);

// A label given as UTF-8 to the label field's text, as if typed into an emptied field:
// Windows-1251, its characters only (trailing blanks are not significant and dropped), so that
// the settings message fills the rest of its 16 bytes with zeros. Longer than 16 characters,
// a character Windows-1251 cannot hold or a control character is an error naming `option`.
Result<std::string> OptionLabelText(std::string_view utf8, std::string_view option);

// A mode's name or caption in any case, or its index 0-2 (ModeFromUserText), to the mode
// index; anything else is an error naming `option` and listing what it takes.
Result<int> OptionMode(std::string_view name, std::string_view option);

}  // namespace krt::config
