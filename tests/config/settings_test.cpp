/*
 * Tests the two-way conversion between Settings values and the texts the window shows in its
 * fields, mode choice and battery caption, and the check that names the first value out of range.
 * FieldTextsFromSettings turns values into texts. SettingsFromFieldTexts reads texts back and adds
 * a note for each text it had to change or refuse. CheckSettings returns one Error keyed by the
 * offending value. The round-trip test sends every value from EverySettingValue through both
 * directions; the table tests pin single cases.
 */
#include "config/settings.h"

#include <gtest/gtest.h>

#include <string>

#include "protocol/editing.h"
#include "protocol/fields.h"
#include "tests/config/every_value.h"

namespace krt::config {
namespace {

TEST(SettingsTest, ValuesBecomeTheTextsTheWindowShows) {
  // Example() sets every value, so each field gets a text, with a comma as decimal point and left
  // padding to the field's width.
  const FieldTexts t = FieldTextsFromSettings(Example());
  EXPECT_EQ(t.field[kFieldF1], "12,250");
  EXPECT_EQ(t.field[kFieldF2], " 5,000");
  EXPECT_EQ(t.field[kFieldF3], " 0,000");
  EXPECT_EQ(t.field[kFieldF4], "65,000");
  EXPECT_EQ(t.field[kFieldLevel], " 99,9");
  EXPECT_EQ(t.field[kFieldLabel], "DEMO");  // as typed into an emptied field
  EXPECT_EQ(t.field[kFieldNumber], "3");
  EXPECT_EQ(t.field[kFieldSync], " 4,875");
  EXPECT_EQ(t.mode, 2);
  EXPECT_EQ(t.battery, " 87%");

  // An all-default Settings gives all-default texts, so an unknown value leaves its field as it
  // was.
  EXPECT_EQ(FieldTextsFromSettings(Settings{}), FieldTexts{});
}

// Values -> texts -> values is the identity, the texts are what Enter leaves in each field,
// and nothing needs a note.
TEST(SettingsTest, EveryValueSurvivesTheFieldsUnchanged) {
  for (const Settings& s : EverySettingValue()) {
    const FieldTexts texts = FieldTextsFromSettings(s);
    for (int kind = 0; kind < kFieldKindCount; ++kind) {
      // ASSERT ends the test here, because the next lines dereference the text.
      ASSERT_TRUE(texts.field[kind]) << kind;
      // Texts must already be in the form NormaliseFieldText gives them, so pressing Enter changes
      // nothing.
      EXPECT_EQ(NormaliseFieldText(*texts.field[kind], kind), *texts.field[kind]);
    }
    EXPECT_EQ(*texts.field[kFieldLabel], *s.label);
    const SettingsFromFields back = SettingsFromFieldTexts(texts);
    EXPECT_EQ(back.settings, s) << *texts.field[kFieldF1] << " " << *texts.field[kFieldLevel]
                                << " \"" << *texts.field[kFieldLabel] << '"';
    // The streamed message runs only when the expectation fails, that is when notes is non-empty,
    // so front() is never read on an empty vector.
    EXPECT_TRUE(back.notes.empty()) << back.notes.front();
  }
}

// One row: the input texts, the values they should read as, and the start of the single note
// expected.
struct FromTextsCase {
  const char* what;
  FieldTexts texts;
  Settings expected;
  const char* note;  // the start of the one note expected, or nullptr for none
};

// Sets one part of a FieldTexts and leaves the rest at their defaults.
FieldTexts WithField(int kind, std::string text) {
  FieldTexts t;
  t.field[kind] = std::move(text);
  return t;
}

FieldTexts WithMode(int mode) {
  FieldTexts t;
  t.mode = mode;
  return t;
}

FieldTexts WithBattery(std::string text) {
  FieldTexts t;
  t.battery = std::move(text);
  return t;
}

// Sets one Settings member through a pointer to member, for example With(&Settings::sync, 39u).
Settings With(auto member, auto value) {
  Settings s;
  s.*member = value;
  return s;
}

Settings WithF1(uint32_t code) {
  Settings s;
  s.frequency[0] = code;
  return s;
}

TEST(SettingsTest, TextsAreReadAsTheSetButtonsSendThem) {
  // A changed text gives one note that quotes the typed and the resulting text, e.g. "75,000"
  // becomes "65,000" (code 520). Mode -1 gives no value and no note. A label keeps its leading
  // spaces, loses its trailing ones and is cut at 16 bytes. Byte positions count from 1, so
  // "AB\x01" is reported at 3. The accepted captions begin with a space; "100%" has none and is
  // refused.
  const FromTextsCase cases[] = {
      {"typed F1", WithField(kFieldF1, "75,000"), WithF1(520),
       "f1: \"75,000\" was read as \"65,000\""},
      {"typed kHz", WithField(kFieldF1, "12,345"), WithF1(98),
       "f1: \"12,345\" was read as \"12,250\""},
      {"blank F1", WithField(kFieldF1, "  ,   "), WithF1(0),
       "f1: \"  ,   \" was read as \" 0,000\""},
      {"sync 0", WithField(kFieldSync, " 0,000"), With(&Settings::sync, 39u), "sync: "},
      {"level off the table", WithField(kFieldLevel, "256,8"), With(&Settings::level, 1180u),
       "level: \"256,8\" was read as \"118,0\""},
      {"level between", WithField(kFieldLevel, "100,0"), With(&Settings::level, 999u), "level: "},
      {"number 9", WithField(kFieldNumber, "9"), With(&Settings::number, 8u), "number: "},
      {"no mode", WithMode(-1), Settings{}, nullptr},
      {"mode 1", WithMode(1), With(&Settings::mode, 1), nullptr},
      {"mode 3", WithMode(3), Settings{}, "mode: index 3 is not a mode"},
      {"padded label", WithField(kFieldLabel, " A B            "),
       With(&Settings::label, std::string(" A B")), nullptr},
      {"blank label", WithField(kFieldLabel, std::string(16, ' ')),
       With(&Settings::label, std::string()), nullptr},
      {"long label", WithField(kFieldLabel, "0123456789ABCDEFGH"),
       With(&Settings::label, std::string("0123456789ABCDEF")),
       "label: \"0123456789ABCDEFGH\" was cut"},
      {"control byte", WithField(kFieldLabel, "AB\x01"), Settings{},
       "label: byte 0x01 at 3 cannot be written"},
      {"undefined byte", WithField(kFieldLabel, "\x98"), Settings{}, "label: byte 0x98 at 1"},
      {"charge", WithBattery(" 87%"), With(&Settings::battery, 87u), nullptr},
      {"charge 255", WithBattery(" 255%"), With(&Settings::battery, 255u), nullptr},
      {"initial caption", WithBattery("100%"), Settings{}, "battery: \"100%\" is not a charge"},
      {"charge too big", WithBattery(" 256%"), Settings{}, "battery: "},
      {"charge garbage", WithBattery(" 8x%"), Settings{}, "battery: "},
      {"nothing", FieldTexts{}, Settings{}, nullptr},
  };
  for (const FromTextsCase& c : cases) {
    const SettingsFromFields got = SettingsFromFieldTexts(c.texts);
    EXPECT_EQ(got.settings, c.expected) << c.what;
    if (c.note) {
      // ASSERT ends the whole test, so notes[0] is only read when exactly one note exists.
      ASSERT_EQ(got.notes.size(), 1u) << c.what;
      EXPECT_TRUE(got.notes[0].starts_with(c.note)) << c.what << ": " << got.notes[0];
    } else {
      EXPECT_TRUE(got.notes.empty()) << c.what << ": " << got.notes.front();
    }
  }
}

struct CheckCase {
  const char* what;
  Settings settings;
  const char* key;  // nullptr: valid
};

Settings WithLabel(std::string label) {
  return With(&Settings::label, std::move(label));
}

// In these rows, sync codes 38 and 521 fail, and level codes 719, 1000 and 1181 fail while 999
// passes. Numbers 0 and 9 fail, and so do modes -1 and 3.
TEST(SettingsTest, CheckNamesTheFirstValueTheGeneratorCannotHold) {
  Settings f4_low;
  // Code 39 passes as a sync value yet fails as F4.
  f4_low.frequency[3] = 39;
  const CheckCase cases[] = {
      {"example", Example(), nullptr},
      {"all unknown", Settings{}, nullptr},
      {"F1 above", WithF1(521), "f1"},
      {"F4 4.875", f4_low, "f4"},
      {"sync below", With(&Settings::sync, 38u), "sync"},
      {"sync above", With(&Settings::sync, 521u), "sync"},
      {"level between", With(&Settings::level, 1000u), "level"},
      {"level below", With(&Settings::level, 719u), "level"},
      {"level above", With(&Settings::level, 1181u), "level"},
      {"mode", With(&Settings::mode, 3), "mode"},
      {"mode below", With(&Settings::mode, -1), "mode"},
      {"label long", WithLabel(std::string(17, 'x')), "label"},
      {"label blank end", WithLabel("DEMO "), "label"},
      {"label control", WithLabel("A\nB"), "label"},
      {"label 0x98", WithLabel("\x98"), "label"},
      {"number 0", With(&Settings::number, 0u), "number"},
      {"number 9", With(&Settings::number, 9u), "number"},
      {"battery", With(&Settings::battery, 256u), "battery"},
  };
  for (const CheckCase& c : cases) {
    const std::optional<Error> error = CheckSettings(c.settings);
    if (!c.key) {
      EXPECT_FALSE(error) << c.what << ": " << error->message;
      continue;
    }
    ASSERT_TRUE(error) << c.what;
    EXPECT_EQ(error->key, c.key) << c.what;
    // The message starts with the key and ": ", so it can be shown on its own.
    EXPECT_TRUE(error->message.starts_with(std::string(c.key) + ": ")) << error->message;
  }
}

}  // namespace
}  // namespace krt::config
