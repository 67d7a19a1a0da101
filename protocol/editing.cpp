#include "protocol/editing.h"

#include <cstdint>

#include "protocol/fields.h"

namespace krt {

namespace {

// Step sizes by caret position: a frequency in kHz (" 5,000"), a level in tenths (" 99,9").
// Positions past the end of a table, and the comma's own entry, step nothing.
constexpr int64_t kFrequencySteps[] = {10000, 1000, 0, 125, 125, 125};
constexpr unsigned kLevelSteps[] = {100, 100, 10, 0, 10};

template <typename T, std::size_t N>
T StepAt(const T (&steps)[N], int caret) {
  if (caret < 0 || static_cast<std::size_t>(caret) >= N) return 0;
  return steps[caret];
}

unsigned SnapLevel(unsigned tenths) {
  return CodeToLevel(LevelToCode(tenths));
}

}  // namespace

std::string NormaliseFieldText(std::string_view text, int kind) {
  if (IsFrequencyKind(kind)) return FormatFrequency(ClampFrequency(ParseField(text, kind), kind));
  if (kind == kFieldLevel) return FormatLevel(SnapLevel(ParseField(text, kind)));
  if (kind == kFieldNumber) return FormatNumber(ClampNumber(ParseField(text, kind)));
  return std::string(text);
}

std::string StepFieldText(std::string_view text, int kind, int caret, bool up) {
  if (IsFrequencyKind(kind)) {
    int64_t khz = int64_t{ClampFrequency(ParseField(text, kind), kind)} * 125;
    const int64_t step = StepAt(kFrequencySteps, caret);
    if (up) {
      khz += step;
    } else if (khz == 5000) {
      khz = 0;
    } else {
      khz -= step;
    }
    if (khz < 0) khz = 0;
    return FormatFrequency(ClampFrequency(static_cast<uint32_t>(khz / 125), kind));
  }
  if (kind == kFieldLevel) {
    // A snapped level is at least 720, so a step of 100 down cannot wrap.
    unsigned tenths = SnapLevel(ParseField(text, kind));
    const unsigned step = StepAt(kLevelSteps, caret);
    tenths = up ? tenths + step : tenths - step;
    return FormatLevel(SnapLevel(tenths));
  }
  if (kind == kFieldNumber) {
    const uint32_t n = ParseField(text, kind);
    return FormatNumber(ClampNumber(up ? n + 1u : n - 1u));
  }
  return std::string(text);
}

}  // namespace krt
