/*
 * Tests how command-line option text becomes field texts as the window would hold them.
 * OptionFieldText reads a number for a frequency, level or generator-number field. It returns the
 * fixed-width text with a decimal comma, whether the value had to change, and whether it lay
 * outside the field's range. OptionLabelText turns a label into Windows-1251 bytes, and OptionMode
 * reads a mode by name, caption or index; errors carry the option name as their key and at the
 * start of their message.
 */
#include "config/option_values.h"

#include <gtest/gtest.h>

#include <string>

#include "protocol/editing.h"
#include "protocol/fields.h"

namespace krt::config {
namespace {

// One accepted option value together with the field text, changed flag and range flag it must
// give.
struct OptionCase {
  const char* value;
  int kind;
  const char* text;
  bool changed;
  bool outside;  // outside the field's range: the text is the nearest value
};

TEST(OptionValuesTest, ValuesGoThroughTheFieldsRules) {
  // A point or a comma is taken as the decimal separator. A value between steps goes to the
  // nearest step and sets changed, e.g. 12.3 MHz gives 12,250, and 73 gives the level 72,8.
  const OptionCase cases[] = {
      // Frequencies in MHz.
      {"12.25", kFieldF1, "12,250", false, false},
      {"12,25", kFieldF1, "12,250", false, false},
      {"12.250000", kFieldF1, "12,250", false, false},
      {"5", kFieldF2, " 5,000", false, false},
      {" 5,000", kFieldF2, " 5,000", false, false},
      {"05.", kFieldF2, " 5,000", false, false},
      {"0", kFieldF3, " 0,000", false, false},
      {"65", kFieldF4, "65,000", false, false},
      {"12.3", kFieldF1, "12,250", true, false},
      {"12.2501", kFieldF1, "12,250", true, false},
      {"12.3759", kFieldF1, "12,375", true, false},
      {"75", kFieldF1, "65,000", true, true},
      {"100", kFieldF1, "65,000", true, true},
      {"99999999999999999999", kFieldF1, "65,000", true, true},
      {"3", kFieldF1, " 5,000", true, true},
      {"0.1", kFieldF1, " 0,000", true, true},
      {".5", kFieldF1, " 5,000", true, true},
      {"4.999", kFieldF1, " 5,000", true, true},
      {"65.1", kFieldF1, "65,000", true, true},
      {"65.0001", kFieldF4, "65,000", true, false},
      {"4.8", kFieldSync, " 4,875", true, true},
      {"4.875", kFieldSync, " 4,875", false, false},
      {"0", kFieldSync, " 4,875", true, true},
      {"70", kFieldSync, "65,000", true, true},
      // The level in its unit.
      {"99.9", kFieldLevel, " 99,9", false, false},
      {"99,9", kFieldLevel, " 99,9", false, false},
      {"72", kFieldLevel, " 72,0", false, false},
      {"118.0", kFieldLevel, "118,0", false, false},
      {"100", kFieldLevel, " 99,9", true, false},
      {"73", kFieldLevel, " 72,8", true, false},
      {"99.95", kFieldLevel, " 99,9", true, false},
      {"99.90", kFieldLevel, " 99,9", false, false},
      {"50", kFieldLevel, " 72,0", true, true},
      {"71.9", kFieldLevel, " 72,0", true, true},
      {"118.1", kFieldLevel, "118,0", true, true},
      {"1000", kFieldLevel, "118,0", true, true},
      // The generator number.
      {"1", kFieldNumber, "1", false, false},
      {"8", kFieldNumber, "8", false, false},
      {"08", kFieldNumber, "8", false, false},
      {"0", kFieldNumber, "1", true, true},
      {"9", kFieldNumber, "8", true, true},
      {"12", kFieldNumber, "8", true, true},
  };
  for (const OptionCase& c : cases) {
    // The option name passed here only appears in messages, so any text will do.
    const Result<OptionText> got = OptionFieldText(c.value, c.kind, "--x");
    ASSERT_TRUE(got) << '"' << c.value << "\": " << got.error.message;
    EXPECT_EQ(got.value->text, c.text) << '"' << c.value << '"';
    EXPECT_EQ(got.value->changed, c.changed) << '"' << c.value << '"';
    EXPECT_EQ(got.value->outside_range, c.outside) << '"' << c.value << '"';
    // What the option gives is what Enter would leave in the field.
    EXPECT_EQ(NormaliseFieldText(got.value->text, c.kind), got.value->text);
  }
}

struct BadCase {
  const char* value;
  int kind;
  const char* message;
};

TEST(OptionValuesTest, TextThatIsNotANumberNamesTheOption) {
  // Every kind is given the option name "--f1", so the checks show that the caller's name is used
  // rather than one taken from the field.
  const BadCase cases[] = {
      {"", kFieldF1, "--f1: \"\" is not a frequency in MHz"},
      {"abc", kFieldF1, "--f1: \"abc\" is not a frequency in MHz"},
      {"12MHz", kFieldF1, "is not a frequency"},
      {"-5", kFieldF1, "is not a frequency"},
      {"+5", kFieldF1, "is not a frequency"},
      {"1e1", kFieldF1, "is not a frequency"},
      {".", kFieldF1, "is not a frequency"},
      {"1.2.3", kFieldF1, "is not a frequency"},
      {"1,2.3", kFieldF1, "is not a frequency"},
      {"1 2", kFieldF1, "is not a frequency"},
      {"0x10", kFieldF1, "is not a frequency"},
      {"high", kFieldLevel, "--f1: \"high\" is not a level"},
      {"1.5", kFieldNumber, "--f1: \"1.5\" is not a generator number"},
      {"1,0", kFieldNumber, "is not a generator number"},
      {"one", kFieldNumber, "is not a generator number"},
      {"DEMO", kFieldLabel, "--f1: has no numeric field"},
  };
  for (const BadCase& c : cases) {
    const Result<OptionText> got = OptionFieldText(c.value, c.kind, "--f1");
    ASSERT_FALSE(got) << '"' << c.value << '"';
    // The error's key is the option name exactly as passed in.
    EXPECT_EQ(got.error.key, "--f1");
    EXPECT_NE(got.error.message.find(c.message), std::string::npos) << got.error.message;
  }
}

// As typed into an emptied field: the characters alone, so that the message ends them with
// zero bytes.
TEST(OptionValuesTest, LabelsAreTheirWindows1251CharactersAlone) {
  // Trailing blanks are dropped and leading ones kept, and the 16-character limit is counted after
  // that, so 16 characters followed by blanks pass.
  EXPECT_EQ(OptionLabelText("DEMO", "--label").value, "DEMO");
  EXPECT_EQ(OptionLabelText("", "--label").value, "");
  // Each of the four Cyrillic letters becomes one Windows-1251 byte.
  EXPECT_EQ(OptionLabelText("  Пуск  ", "--label").value, "  \xCF\xF3\xF1\xEA");
  EXPECT_EQ(OptionLabelText("0123456789ABCDEF  ", "--label").value, "0123456789ABCDEF");

  // 17 characters is one over the limit, and the message gives both counts.
  const Result<std::string> too_long = OptionLabelText("0123456789ABCDEFG", "--label");
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error.message, "--label: 17 characters, at most 16");
  EXPECT_EQ(OptionLabelText("日本", "--label").error.message,
            "--label: \"日\" (U+65E5) is not a Windows-1251 character");
  EXPECT_EQ(OptionLabelText("a\tb", "--label").error.message,
            "--label: control character U+0009 is not allowed");
  EXPECT_EQ(OptionLabelText("\xC3\x28", "--label").error.message, "--label: is not valid UTF-8");
}

TEST(OptionValuesTest, ModesByNameCaptionOrIndexInAnyCase) {
  // Names and captions match in any letter case, and an index is a single digit from 0 to 2.
  const std::pair<const char*, int> taken[] = {
      {"pilot", 0},
      {"continuous", 1},
      {"scanning", 2},
      {"Scanning", 2},
      {"PILOT", 0},
      {"Pilot signals", 0},
      {"pilot SIGNALS", 0},
      {"Continuous", 1},
      {"0", 0},
      {"1", 1},
      {"2", 2},
  };
  for (const auto& [given, mode] : taken)
    EXPECT_EQ(OptionMode(given, "--mode").value, mode) << given;
  // Leading zeros, out-of-range or negative indices, plurals, partial captions, the empty text and
  // a leading blank are all refused with the same message listing what is accepted.
  for (const char* refused : {"3", "-1", "01", "pilots", "pilot signal", "", " pilot"}) {
    EXPECT_EQ(OptionMode(refused, "--mode").error.message,
              "--mode: \"" + std::string(refused) +
                  "\" is not a mode (pilot, continuous, scanning or 0-2)");
  }
}

}  // namespace
}  // namespace krt::config
