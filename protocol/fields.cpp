#include "protocol/fields.h"

#include <cstdio>

namespace krt {
namespace {

// The masked edits only ever hold digits and blanks in digit positions; anything else that
// reaches here (a hand-made text) counts as a zero digit rather than stopping the conversion.
unsigned DigitAt(std::string_view text, std::size_t index) {
  if (index >= text.size()) return 0;
  const char c = text[index];
  return c >= '0' && c <= '9' ? static_cast<unsigned>(c - '0') : 0;
}

// Decimal value of `width` characters starting at `first` (0-based); blanks and positions
// past the end of the text read as "0".
unsigned DecimalAt(std::string_view text, std::size_t first, std::size_t width) {
  unsigned value = 0;
  for (std::size_t i = first; i < first + width; ++i) value = value * 10 + DigitAt(text, i);
  return value;
}

std::string Printf(const char* format, auto... args) {
  char buffer[32];
  const int n = std::snprintf(buffer, sizeof buffer, format, args...);
  return std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
}

// Double nearest to 61/460 and to 460/61; the generator's level table was made with these.
constexpr double kLevelToCodeStep = 0.13260869565217392;
constexpr double kCodeToLevelStep = 7.540983606557377;

}  // namespace

unsigned ParseField(std::string_view text, int kind) {
  if (IsFrequencyKind(kind)) {
    const unsigned mhz = DecimalAt(text, 0, 2);
    const unsigned khz = DecimalAt(text, 3, 3);
    return mhz * 8 + khz / 125;
  }
  if (kind == kFieldLevel) return DecimalAt(text, 0, 3) * 10 + DigitAt(text, 4);
  if (kind == kFieldNumber) {
    // A raw character difference: a character below "0" wraps around, which ClampNumber
    // then limits to 8.
    const unsigned char c =
        text.empty() || text[0] == ' ' ? '0' : static_cast<unsigned char>(text[0]);
    return static_cast<unsigned>(c) - static_cast<unsigned>('0');
  }
  return 0;
}

uint32_t ClampFrequency(uint32_t code, int kind) {
  const uint32_t low = kind == kFieldSync ? kSyncFrequencyMin : kFrequencyMin;
  if (kind != kFieldSync && code == 0) return 0;
  if (code < low) return low;
  if (code > kFrequencyMax) return kFrequencyMax;
  return code;
}

uint32_t ClampNumber(uint32_t n) {
  if (n == 0) return 1;
  if (n > 8) return 8;
  return n;
}

uint8_t LevelToCode(unsigned tenths) {
  if (tenths < kLevelMin) tenths = kLevelMin;
  if (tenths > kLevelMax) tenths = kLevelMax;
  const double code = static_cast<double>(tenths - kLevelMin) * kLevelToCodeStep + 0.5 + 10;
  return static_cast<uint8_t>(code);
}

unsigned CodeToLevel(uint8_t code) {
  const int steps = static_cast<int>(code) - 10;
  const int offset = static_cast<int>(steps * kCodeToLevelStep + 0.5);
  return static_cast<unsigned>(static_cast<int>(kLevelMin) + offset);
}

std::string FormatFrequency(uint32_t code) {
  return Printf("%2i,%03i", static_cast<int>(MhzPart(code)), static_cast<int>(KhzPart(code)));
}

std::string FormatLevel(unsigned tenths) {
  return Printf("%3i,%i", static_cast<int>(tenths / 10), static_cast<int>(tenths % 10));
}

std::string FormatNumber(uint32_t n) {
  return Printf("%i", static_cast<int>(n));
}

std::string FormatCharge(uint8_t percent) {
  return Printf(" %u%%", static_cast<unsigned>(percent));
}

}  // namespace krt
