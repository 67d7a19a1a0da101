#include "config/option_values.h"

#include <algorithm>

#include "protocol/editing.h"
#include "protocol/field_facts.h"
#include "protocol/fields.h"
#include "protocol/frames.h"

namespace krt::config {
namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// The digit positions of a masked field: integer digits before the comma, decimals after it,
// and how many units of the last decimal one field value counts (a frequency code is 125 kHz).
struct FieldDigits {
  std::size_t integer;
  std::size_t decimals;
  unsigned units_per_value;
  const char* what;
};

std::optional<FieldDigits> DigitsOf(int kind) {
  if (IsFrequencyKind(kind)) return FieldDigits{2, 3, 125, "a frequency in MHz"};
  if (kind == kFieldLevel) return FieldDigits{3, 1, 1, "a level"};
  if (kind == kFieldNumber) return FieldDigits{1, 0, 1, "a generator number"};
  return std::nullopt;
}

// The typed digits in the field's last decimal: kHz for a frequency, tenths for the level.
unsigned TypedUnits(std::string_view typed) {
  unsigned units = 0;
  for (char c : typed) {
    if (IsDigit(c)) units = units * 10 + static_cast<unsigned>(c - '0');
  }
  return units;
}

// Whether a value in the field's last decimal lies within the field's range.
bool WithinRange(int kind, unsigned units) {
  if (IsFrequencyKind(kind)) {
    const uint32_t low = kind == kFieldSync ? kSyncFrequencyMin : kFrequencyMin;
    return (kind != kFieldSync && units == 0) ||
           (units >= low * 125 && units <= kFrequencyMax * 125);
  }
  if (kind == kFieldLevel) return units >= kLevelMin && units <= kLevelMax;
  return ClampNumber(units) == units;
}

}  // namespace

Result<OptionText> OptionFieldText(std::string_view value, int kind, std::string_view option) {
  const std::optional<FieldDigits> digits = DigitsOf(kind);
  if (!digits) return {std::nullopt, KeyError(option, "has no numeric field")};

  std::string_view v = value;
  while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
  while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
  const std::size_t separator = v.find_first_of(".,");
  std::string_view whole = v.substr(0, separator);
  const std::string_view fraction =
      separator == std::string_view::npos ? std::string_view() : v.substr(separator + 1);
  const bool well_formed = std::all_of(whole.begin(), whole.end(), IsDigit) &&
                           std::all_of(fraction.begin(), fraction.end(), IsDigit) &&
                           !(whole.empty() && fraction.empty()) &&
                           (digits->decimals > 0 || separator == std::string_view::npos);
  if (!well_formed) {
    return {std::nullopt, KeyError(option, '"' + ShownGiven(value) + "\" is not " + digits->what)};
  }

  while (whole.size() > 1 && whole.front() == '0') whole.remove_prefix(1);
  const bool too_large = whole.size() > digits->integer;
  const std::string_view kept = fraction.substr(0, std::min(fraction.size(), digits->decimals));
  const bool cut = std::any_of(fraction.begin() + static_cast<std::ptrdiff_t>(kept.size()),
                               fraction.end(), [](char c) { return c != '0'; });

  // The text the field would hold had the value been typed into it; a value wider than the
  // field stands as the largest the field can hold, which every field limits further.
  std::string typed;
  if (too_large) {
    typed.assign(digits->integer, '9');
  } else {
    typed.assign(digits->integer - whole.size(), ' ');
    typed += whole;
  }
  if (digits->decimals > 0) {
    typed += ',';
    if (too_large) {
      typed.append(digits->decimals, '9');
    } else {
      typed += kept;
      typed.append(digits->decimals - kept.size(), '0');
    }
  }

  OptionText out;
  out.text = NormaliseFieldText(typed, kind);
  out.outside_range = too_large || !WithinRange(kind, TypedUnits(typed));
  const unsigned given_units = TypedUnits(typed);
  const unsigned held_units = ParseField(out.text, kind) * digits->units_per_value;
  out.changed = too_large || cut || given_units != held_units;
  return {std::move(out), {}};
}

Result<std::string> OptionLabelText(std::string_view utf8, std::string_view option) {
  // Not padded: the settings message ends a text shorter than 16 bytes with zero bytes, as it
  // does for a label typed into an emptied field.
  return LabelFromUtf8(utf8, option);
}

Result<int> OptionMode(std::string_view name, std::string_view option) {
  if (const std::optional<int> mode = ModeFromUserText(name)) return {*mode, {}};
  return {std::nullopt, KeyError(option, '"' + ShownGiven(name) + "\" is not a mode (" +
                                             std::string(kModeChoices) + ")")};
}

}  // namespace krt::config
