#pragma once

#include <string>

#include "config/settings.h"

namespace krt::cli {

// What `krt01 check` prints: one line per value, each as the window shows it after a Check
// (" 5,000", " 99,9", the mode's caption, the label in quotes, the battery's " 87%"), and
// "unknown" for a value whose answer was missing or rejected:
//
//   F1:       12,250 MHz
//   Level:     99,9
//   Mode:     Pilot signals
//   Label:    "BENCH 3"
//   Number:   3
//   Sync:      4,875 MHz
//   Battery:   87%
//
// The label is converted to UTF-8 with its trailing blanks dropped; bytes that are not
// printable are escaped (\x1B), so a generator's text cannot drive the terminal.
std::string FormatListing(const config::FieldTexts& texts);

}  // namespace krt::cli
