/*
 * Tests the two field-editing helpers. NormaliseFieldText turns what a user typed into the text
 * its field kind must show. StepFieldText raises or lowers the digit under the caret and then
 * normalises the result the same way. The table-driven tests stream kind, text and caret on
 * failure. The last test goes through every level code and checks stepping through the code
 * conversions, because a stepped level is snapped to a code before it is shown.
 */
#include "protocol/editing.h"

#include <gtest/gtest.h>

#include <string>

#include "protocol/fields.h"

namespace krt {
namespace {

// One Enter case: a field kind, the text as typed and the text the field must show afterwards.
struct NormaliseCase {
  int kind;
  const char* text;
  const char* expected;
};

TEST(EditingTest, EnterMakesEveryKindCanonical) {
  // Zero passes through for F1 to F4, but other values below 5 MHz rise to " 5,000"; sync instead
  // has 4,875 as its floor. Values above 65 MHz fall to "65,000", and "12,345" truncates to the
  // 125 kHz step "12,250". Levels snap through their code, so "100,0" becomes " 99,9" and "999,9"
  // becomes "118,0". Numbers are held to 1..8, blank counting as 0. Label text comes back
  // unchanged, edge spaces included.
  const NormaliseCase cases[] = {
      {kFieldF1, "75,000", "65,000"},   {kFieldF2, "12,345", "12,250"},
      {kFieldF3, " 3,000", " 5,000"},   {kFieldF4, "  ,   ", " 0,000"},
      {kFieldSync, " 0,000", " 4,875"}, {kFieldSync, "70,000", "65,000"},
      {kFieldLevel, "100,0", " 99,9"},  {kFieldLevel, " 73,0", " 72,8"},
      {kFieldLevel, "   , ", " 72,0"},  {kFieldLevel, "999,9", "118,0"},
      {kFieldNumber, " ", "1"},         {kFieldNumber, "9", "8"},
      {kFieldNumber, "0", "1"},         {kFieldLabel, " typed as is  ", " typed as is  "},
  };
  for (const NormaliseCase& c : cases) {
    EXPECT_EQ(NormaliseFieldText(c.text, c.kind), c.expected) << c.kind << " \"" << c.text << '"';
  }
}

// One arrow-key case: `caret` is a character index into `text`, and `up` picks the direction.
struct StepCase {
  int kind;
  const char* text;
  int caret;
  bool up;
  const char* expected;
};

// The window's masked edit never rests its caret on the comma, so these positions are only
// reachable here: they step nothing and normalise, except that 5 MHz still drops on Down.
TEST(EditingTest, CommaAndEndStepNothingButNormalise) {
  // Caret 2 is the comma, 6 and 9 lie past the end of the six-character text and -1 lies before
  // it. The output only shows normalisation, for example "12,345" becoming "12,250". On sync the
  // Down drop from 5 MHz stops at " 4,875" rather than zero, and a label is never stepped.
  const StepCase cases[] = {
      {kFieldF1, "75,000", 2, true, "65,000"},  {kFieldF1, " 5,000", 2, false, " 0,000"},
      {kFieldF2, " 6,000", 2, false, " 6,000"}, {kFieldSync, " 5,000", 2, false, " 4,875"},
      {kFieldF1, "12,345", 6, true, "12,250"},  {kFieldF1, " 5,000", 9, false, " 0,000"},
      {kFieldLevel, "100,0", 3, true, " 99,9"}, {kFieldLevel, "100,0", 5, false, " 99,9"},
      {kFieldF1, " 6,000", -1, true, " 6,000"}, {kFieldLabel, "ab", 1, true, "ab"},
  };
  for (const StepCase& c : cases) {
    EXPECT_EQ(StepFieldText(c.text, c.kind, c.caret, c.up), c.expected)
        << c.kind << " \"" << c.text << "\" caret " << c.caret << (c.up ? " up" : " down");
  }
}

// Starts from the formatted text of each level code, so that every reachable shown value is
// stepped once up and once down.
TEST(EditingTest, LevelStepsMoveTheCodeByThirteenOrOne) {
  for (unsigned code = kLevelCodeMin; code <= kLevelCodeMax; ++code) {
    const std::string text = FormatLevel(CodeToLevel(static_cast<uint8_t>(code)));
    // Reads a shown text back as a code, so the snapping done inside StepFieldText is part of what
    // is compared.
    const auto code_of = [](const std::string& t) {
      return LevelToCode(ParseField(t, kFieldLevel));
    };
    // Caret 0 is the tens digit, and +10.0 moves the code by 13, capped at kLevelCodeMax. Caret 4
    // is the tenths digit past the comma, and -0.1 moves it by 1, floored at kLevelCodeMin.
    const unsigned up10 = std::min(code + 13, unsigned{kLevelCodeMax});
    const unsigned down1 = std::max(code - 1, unsigned{kLevelCodeMin});
    EXPECT_EQ(code_of(StepFieldText(text, kFieldLevel, 0, true)), up10) << text;
    EXPECT_EQ(code_of(StepFieldText(text, kFieldLevel, 4, false)), down1) << text;
  }
}

}  // namespace
}  // namespace krt
