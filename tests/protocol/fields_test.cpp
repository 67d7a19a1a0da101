/*
 * Tests the field codec. ParseField reads masked field text into an unsigned code: frequencies
 * count 125 kHz steps, levels count tenths, and a number is its digit. The clamps hold those codes
 * to what each kind may carry. LevelToCode and CodeToLevel convert between level tenths and level
 * codes, and the Format functions turn codes back into masked text. Whole-range loops check that
 * the conversions match their exact formulas and that formatting and parsing round-trip.
 */
#include "protocol/fields.h"

#include <gtest/gtest.h>

#include <string>

namespace krt {
namespace {

TEST(FieldsTest, ParseField) {
  struct Case {
    const char* text;
    int kind;
    unsigned value;
  };
  // Each row turns a text into a code. " 5,000" is 5000 kHz / 125 = 40. "12,345" is 98.76 steps,
  // kept as 98, and "12,124" gives 96. Levels count tenths, so "118,0" is 1180. A blank level
  // reads 0 and is not raised here. Label text always parses to 0.
  const Case cases[] = {
      {" 5,000", kFieldF1, 40},
      {"65,000", kFieldF2, 520},
      {" 4,875", kFieldSync, 39},
      {"  ,   ", kFieldF3, 0},
      {"70,000", kFieldF4, 560},
      {"12,345", kFieldF1, 98},  // kHz digits truncate to the step below
      {"12,124", kFieldF1, 96},
      {"99,999", kFieldSync, 799},
      {" 5, 5 ", kFieldF1, 40},  // blanks inside read as zeros: 05,050
      {" 5", kFieldF1, 40},      // missing positions read as blanks
      {"", kFieldF1, 0},
      {"12,2509", kFieldF1, 98},  // only the mask's positions count
      {" 99,9", kFieldLevel, 999},
      {"100,0", kFieldLevel, 1000},
      {"118,0", kFieldLevel, 1180},
      {"   , ", kFieldLevel, 0},
      {" 72, ", kFieldLevel, 720},
      {"", kFieldLevel, 0},
      {"1", kFieldNumber, 1},
      {"9", kFieldNumber, 9},
      {" ", kFieldNumber, 0},
      {"", kFieldNumber, 0},
      {"ABC", kFieldLabel, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseField(c.text, c.kind), c.value) << '"' << c.text << "\" kind " << c.kind;
  }
  // A character below "0" wraps around as an unsigned difference; the limit takes it to 8.
  EXPECT_EQ(ClampNumber(ParseField("+", kFieldNumber)), 8u);
}

TEST(FieldsTest, ParseFieldReadsOnlyTheGivenText) {
  // The view ends before the digits that follow it in memory.
  const std::string backing =
      " 5,000"
      "65,000";
  // " 5" is read with its missing positions as blanks, giving 40 like " 5,000". Any digit taken
  // from the "65,000" that follows in memory would change it.
  EXPECT_EQ(ParseField(std::string_view(backing).substr(0, 2), kFieldF1), 40u);
  // An empty view reads as 0, as an empty string does.
  EXPECT_EQ(ParseField(std::string_view(backing).substr(0, 0), kFieldNumber), 0u);
}

TEST(FieldsTest, ClampFrequency) {
  struct Case {
    uint32_t code;
    int kind;
    uint32_t clamped;
  };
  // F1 to F4 keep 0 but raise 1..39 to 40 and cut anything above 520 to 520. Sync has no zero: 0
  // and 38 both become its floor of 39. The all-ones code clamps to 520 without wrapping.
  const Case cases[] = {
      {0, kFieldF1, 0},       {1, kFieldF1, 40},
      {24, kFieldF2, 40},     {39, kFieldF3, 40},
      {40, kFieldF4, 40},     {520, kFieldF1, 520},
      {521, kFieldF1, 520},   {560, kFieldF1, 520},
      {0, kFieldSync, 39},    {38, kFieldSync, 39},
      {39, kFieldSync, 39},   {40, kFieldSync, 40},
      {600, kFieldSync, 520}, {0xFFFFFFFFu, kFieldF2, 520},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ClampFrequency(c.code, c.kind), c.clamped) << c.code << " kind " << c.kind;
  }
}

TEST(FieldsTest, ClampNumber) {
  // Numbers are held to 1..8. Zero becomes 1, not 8, while the all-ones value is cut to 8.
  const std::pair<uint32_t, uint32_t> cases[] = {{0, 1}, {1, 1}, {5, 5},
                                                 {8, 8}, {9, 8}, {0xFFFFFFFFu, 8}};
  for (auto [n, clamped] : cases) EXPECT_EQ(ClampNumber(n), clamped) << n;
}

TEST(FieldsTest, LevelToCode) {
  // Codes stay within 10..71. 719 and 720 both give 10, 728 rounds to 11, 999 and 1000 share 47,
  // and anything from 1180 up gives 71.
  const std::pair<unsigned, unsigned> cases[] = {{0, 10},    {719, 10},  {720, 10}, {728, 11},
                                                 {730, 11},  {750, 14},  {999, 47}, {1000, 47},
                                                 {1180, 71}, {1181, 71}, {5000, 71}};
  for (auto [tenths, code] : cases) EXPECT_EQ(LevelToCode(tenths), code) << tenths;
}

TEST(FieldsTest, CodeToLevel) {
  // CodeToLevel does not limit its input. Code 0 gives 646 and 255 gives 2568, which is why the
  // formatters must still cope with levels outside 720..1180.
  const std::pair<unsigned, unsigned> cases[] = {{10, 720}, {11, 728},  {14, 750},
                                                 {47, 999}, {71, 1180}, {0, 646},
                                                 {9, 713},  {72, 1188}, {255, 2568}};
  for (auto [code, tenths] : cases)
    EXPECT_EQ(CodeToLevel(static_cast<uint8_t>(code)), tenths) << code;
}

// The floating-point constants must agree with the exact rational formulas everywhere in
// range, not just at the examples.
TEST(FieldsTest, LevelConversionsMatchTheRationalFormulas) {
  for (unsigned t = kLevelMin; t <= kLevelMax; ++t) {
    // floor((t - 720) * 61 / 460 + 10.5) in integers
    const unsigned exact = ((t - 720) * 61 * 2 + 21 * 460) / 920;
    ASSERT_EQ(LevelToCode(t), exact) << t;
  }
  for (unsigned c = kLevelCodeMin; c <= kLevelCodeMax; ++c) {
    // floor((c - 10) * 460 / 61 + 0.5) + 720 in integers
    const unsigned exact = ((c - 10) * 920 + 61) / 122 + 720;
    ASSERT_EQ(CodeToLevel(static_cast<uint8_t>(c)), exact) << c;
    // Every code survives a round trip, so a level shown from a code re-parses to that same code.
    ASSERT_EQ(LevelToCode(CodeToLevel(static_cast<uint8_t>(c))), c) << "round trip of " << c;
  }
}

TEST(FieldsTest, SnappingThroughBothConversions) {
  struct Case {
    const char* text;
    const char* shown;
  };
  // Each text goes through tenths, a code and back to tenths, as the level field is re-shown.
  // "100,0" shows as " 99,9" because 1000 and 999 share code 47. Blank reads 0 and rises to code
  // 10, shown as " 72,0". "200,0" stops at the top code.
  const Case cases[] = {
      {" 99,9", " 99,9"}, {"100,0", " 99,9"}, {" 73,0", " 72,8"},
      {"   , ", " 72,0"}, {"200,0", "118,0"}, {"118,0", "118,0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatLevel(CodeToLevel(LevelToCode(ParseField(c.text, kFieldLevel)))), c.shown)
        << c.text;
  }
}

TEST(FieldsTest, Formats) {
  // A frequency shows as two-wide MHz, a comma and three kHz digits: 98 × 125 = 12250 kHz gives
  // "12,250". A level shows as three-wide tenths and one decimal. Charge is a space, the value and
  // a percent sign, widening past two digits as in " 255%".
  const std::pair<std::string, std::string> cases[] = {
      {FormatFrequency(40), " 5,000"},  {FormatFrequency(98), "12,250"},
      {FormatFrequency(520), "65,000"}, {FormatFrequency(0), " 0,000"},
      {FormatFrequency(39), " 4,875"},  {FormatFrequency(799), "99,875"},
      {FormatLevel(999), " 99,9"},      {FormatLevel(1180), "118,0"},
      {FormatLevel(646), " 64,6"},      {FormatLevel(2568), "256,8"},
      {FormatLevel(0), "  0,0"},        {FormatNumber(1), "1"},
      {FormatNumber(8), "8"},           {FormatCharge(87), " 87%"},
      {FormatCharge(0), " 0%"},         {FormatCharge(255), " 255%"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

TEST(FieldsTest, EveryFrequencyTextParsesBackToItsCode) {
  // Formatting and parsing agree over every code up to kFrequencyMax, including 799 = "99,875",
  // which ClampFrequency would never let through.
  for (uint32_t code = 0; code <= kFrequencyMax; ++code) {
    ASSERT_EQ(ParseField(FormatFrequency(code), kFieldF1), code) << code;
  }
}

}  // namespace
}  // namespace krt
