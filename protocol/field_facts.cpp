/*
 * Turns the mode text a user typed into a mode index by trying each row of kModeFacts in order:
 * its name or caption compared case-insensitively, or one digit equal to its index.
 */
#include "protocol/field_facts.h"

#include <cctype>

namespace krt {
namespace {

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The cast to unsigned char keeps Windows-1251 bytes above 0x7F from reaching tolower as
    // negative values.
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::optional<int> ModeFromUserText(std::string_view text) {
  for (const ModeFacts& mode : kModeFacts) {
    if (SameIgnoringCase(text, mode.name) || SameIgnoringCase(text, mode.caption) ||
        (text.size() == 1 && text[0] == '0' + mode.index)) {
      return mode.index;
    }
  }
  return std::nullopt;
}

}  // namespace krt
