#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace krt {

// The kind of a setting field, kept in the edit's tag; it alone decides how the field's text
// is parsed, limited and formatted.
enum FieldKind : int {
  kFieldF1 = 0,      // output frequency F1, mask "99,999", 6 characters
  kFieldF2 = 1,      // F2
  kFieldF3 = 2,      // F3
  kFieldF4 = 3,      // F4
  kFieldLevel = 4,   // output level, mask "999,9", 5 characters
  kFieldLabel = 5,   // text label, no mask, up to 16 characters
  kFieldNumber = 6,  // generator number, mask "9", 1 character
  kFieldSync = 7,    // sync frequency, mask "99,999"
};

inline constexpr int kFieldKindCount = 8;

// True for the five frequency kinds (0-3 and 7).
constexpr bool IsFrequencyKind(int kind) {
  return (kind >= kFieldF1 && kind <= kFieldF4) || kind == kFieldSync;
}

// The frequency-field list: element n is the field of the protocol's frequency index n.
inline constexpr int kFrequencyFields[5] = {kFieldF1, kFieldF2, kFieldF3, kFieldF4, kFieldSync};

// Frequency codes count 125 kHz steps: MHz part = code / 8, kHz part = (code & 7) * 125.
// The wire carries the two parts; a kHz part between steps is truncated to the step below.
constexpr uint32_t MhzPart(uint32_t code) {
  return code >> 3;
}
constexpr uint32_t KhzPart(uint32_t code) {
  return (code & 7) * 125;
}
constexpr uint32_t FrequencyCode(uint32_t khz_part, uint32_t mhz_part) {
  return khz_part / 125 + mhz_part * 8;
}
inline constexpr uint32_t kFrequencyMin = 40;      // 5 MHz, the F1-F4 minimum above 0
inline constexpr uint32_t kSyncFrequencyMin = 39;  // 4.875 MHz
inline constexpr uint32_t kFrequencyMax = 520;     // 65 MHz

// Output level in tenths of the displayed unit and its one-byte code.
inline constexpr unsigned kLevelMin = 720;   // 72.0, code 10
inline constexpr unsigned kLevelMax = 1180;  // 118.0, code 71
inline constexpr uint8_t kLevelCodeMin = 10;
inline constexpr uint8_t kLevelCodeMax = 71;

// A field's masked text (literal comma, blanks in empty positions) to its value before limits:
// a frequency code, a level in tenths or a generator number. Blanks count as "0". Kind 5 has
// no value and gives 0. A text shorter than its mask reads its missing positions as blanks.
// For the frequency and level kinds any other non-digit in a digit position also counts as 0;
// kind 6 is the raw difference character - "0", so a character below "0" wraps around.
unsigned ParseField(std::string_view text, int kind);

// Kinds 0-3: 0 stays 0, otherwise 40-520. Kind 7: 39-520.
uint32_t ClampFrequency(uint32_t code, int kind);

// 0 becomes 1, above 8 (a wrapped negative included) becomes 8.
uint32_t ClampNumber(uint32_t n);

// Level (limited to 720-1180 first) to its code 10-71.
uint8_t LevelToCode(unsigned tenths);

// Code to level in tenths; codes outside 10-71 extrapolate (0 -> 646, 255 -> 2568).
unsigned CodeToLevel(uint8_t code);

std::string FormatFrequency(uint32_t code);  // "%2i,%03i": " 5,000", "65,000"
std::string FormatLevel(unsigned tenths);    // "%3i,%i":  " 99,9", "118,0"
std::string FormatNumber(uint32_t n);        // "%i":      "1"
std::string FormatCharge(uint8_t percent);   // " %u%%":   " 87%"

}  // namespace krt
