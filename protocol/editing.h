#pragma once

#include <string>
#include <string_view>

namespace krt {

// What Enter and leaving a field make of its masked text (Windows-1251 bytes, comma and
// blanks included): frequencies limited and formatted, the level snapped to one of the 62
// levels its codes can carry, the number limited to 1-8. The label (kind 5) comes back as is.
std::string NormaliseFieldText(std::string_view text, int kind);

// What Up (`up` true) or Down makes of a field's masked text with the caret at 0-based
// position `caret`. Frequencies step 10 MHz, 1 MHz or 125 kHz by the digit under the caret,
// the level 10.0 or 1.0; the comma and the end of the text step nothing but still normalise.
// Down on exactly 5 MHz drops to 0 (the sync field then shows its 4.875 MHz minimum). The
// number steps by one whatever the caret, wrapping from 0 to 8. The label is left as is.
std::string StepFieldText(std::string_view text, int kind, int caret, bool up);

}  // namespace krt
