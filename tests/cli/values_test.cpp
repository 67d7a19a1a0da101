/*
 * Tests how the command line gathers the values a write sends, taking them from its options and a
 * settings file and filling the rest from a Check. It also tests how the program compares what a
 * generator reads back with what was sent, and how it lists field texts. GatherValues takes a
 * Write kind, an Invocation and an optional file, and returns the window-style FieldTexts plus a
 * note for each value it had to alter. MissingValues and FillFrom complete a write from read
 * texts, while CompareReadBack and FormatListing turn texts into messages for the user. Each write
 * takes only its own fields: the settings write takes F1-F4, level, mode and label, and the number
 * write takes number and sync.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/listing.h"
#include "cli/values.h"
#include "protocol/fields.h"

namespace krt::cli {
namespace {

using config::FieldTexts;

// What the window shows after a Check of a generator holding these values.
FieldTexts CheckedTexts() {
  // Texts are kept in the window's fixed-width form with a decimal comma, in the order F1, F2, F3,
  // F4, level, label, number, sync, and the label is padded with blanks to 16 characters.
  FieldTexts t;
  t.field = {"12,250", " 0,000", "65,000", " 7,125", " 99,9", "BENCH 3         ", "3", " 4,875"};
  t.mode = 1;
  t.battery = " 87%";
  return t;
}

// Only the subcommand is set, so values, mode and clamp keep the Invocation's defaults and each
// test adds just the options it means to give.
Invocation Options(Subcommand subcommand) {
  Invocation inv;
  inv.subcommand = subcommand;
  return inv;
}

TEST(GivenValues, OptionsOverrideTheFileAndEachWriteTakesOnlyItsOwnValues) {
  config::Settings file;
  // Frequency codes count 125 kHz steps, so 96 is 12.000 MHz and 520 is 65.000 MHz, and level 999
  // is 99.9.
  file.frequency = {96, 98, 0, 520};
  file.level = 999;
  file.mode = 2;
  file.label = "FILE";
  file.number = 5;
  file.sync = 100;

  Invocation inv = Options(Subcommand::kSet);
  // With clamp set, F2's 75 MHz is replaced by the nearest value in range, 65.000, instead of
  // being refused.
  inv.clamp = true;
  inv.values[kFieldF2] = "75";
  inv.values[kFieldLevel] = "100";
  // The option's UTF-8 label is expected below as the generator's Windows-1251 bytes, replacing
  // the file's "FILE".
  inv.values[kFieldLabel] = "Опция";
  inv.mode = "pilot";
  inv.values[kFieldSync] = "10";  // not the settings write's
  const config::Result<GivenValues> set = GatherValues(Write::kSettings, inv, &file);
  ASSERT_TRUE(set) << set.error.message;
  const FieldTexts& t = set.value->texts;
  // F1, F3 and F4 come from the file because no option gives them (96 / 8 = 12.000, 520 / 8 =
  // 65.000), while F2 and level come from the options.
  EXPECT_EQ(t.field[kFieldF1], "12,000");
  EXPECT_EQ(t.field[kFieldF2], "65,000");
  EXPECT_EQ(t.field[kFieldF3], " 0,000");
  EXPECT_EQ(t.field[kFieldF4], "65,000");
  EXPECT_EQ(t.field[kFieldLevel], " 99,9");
  EXPECT_EQ(t.field[kFieldLabel], "\xCE\xEF\xF6\xE8\xFF");
  // The option's "pilot" overrides the file's mode 2.
  EXPECT_EQ(t.mode, 0);
  // Number and sync belong to the number write, so neither the file's values nor the --sync option
  // reach the settings write.
  EXPECT_EQ(t.field[kFieldNumber], std::nullopt);
  EXPECT_EQ(t.field[kFieldSync], std::nullopt);
  // Only altered values are reported: F2, clamped down from 75, and level 100, snapped to the
  // generator's nearest level, 99.9.
  EXPECT_EQ(set.value->changes,
            (std::vector<std::string>{"F2: 75 became 65.000", "level: 100 became 99.9"}));

  // A fresh Invocation is used for the number write, so none of the settings options above carry
  // over into it.
  inv = Options(Subcommand::kNumber);
  inv.clamp = true;
  inv.values[kFieldNumber] = "12";
  const config::Result<GivenValues> number = GatherValues(Write::kNumber, inv, &file);
  ASSERT_TRUE(number) << number.error.message;
  EXPECT_EQ(number.value->texts.field[kFieldNumber], "8");
  // Sync comes from the file: code 100 / 8 gives 12.5 MHz.
  EXPECT_EQ(number.value->texts.field[kFieldSync], "12,500");
  EXPECT_EQ(number.value->texts.field[kFieldF1], std::nullopt);
  EXPECT_EQ(number.value->texts.mode, std::nullopt);
  EXPECT_EQ(number.value->changes, std::vector<std::string>{"number: 12 became 8"});
}

TEST(GivenValues, AValueOutsideItsRangeIsRefusedWithTheNearestUnlessClamped) {
  struct Case {
    Write write;
    int kind;
    const char* value;
    const char* said;
  };
  // Each case gives one value outside its field's range and no file, so only that value is judged;
  // without clamp the message names the nearest value in range.
  const Case cases[] = {
      {Write::kSettings, kFieldF2, "75",
       "--f2: \"75\" MHz is outside 0 (off), or 5 to 65 MHz in 0.125 steps; the nearest is "
       "65.000 (--clamp takes that)"},
      {Write::kSettings, kFieldF1, "3", "--f1: \"3\" MHz is outside 0 (off), or 5 to 65 MHz"},
      {Write::kSettings, kFieldLevel, "130",
       "--level: \"130\" is outside 72.0 to 118.0; the nearest is 118.0 (--clamp takes that)"},
      {Write::kNumber, kFieldNumber, "9",
       "number: \"9\" is outside 1 to 8; the nearest is 8 (--clamp takes that)"},
      {Write::kNumber, kFieldNumber, "0", "number: \"0\" is outside 1 to 8; the nearest is 1"},
      {Write::kNumber, kFieldSync, "4.5",
       "--sync: \"4.5\" MHz is outside 4.875 to 65 MHz in 0.125 steps; the nearest is 4.875"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    Invocation inv;
    // The field index is kept as an int in the Case and cast here to index the option values.
    inv.values[static_cast<std::size_t>(c.kind)] = c.value;
    const config::Result<GivenValues> refused = GatherValues(c.write, inv, nullptr);
    EXPECT_FALSE(refused);
    // rfind(said, 0) == 0 holds only when the message starts with the expected text; whatever
    // follows that text is not checked.
    EXPECT_EQ(refused.error.message.rfind(c.said, 0), 0u) << refused.error.message;
    // Each value that was refused above is then accepted once clamp is set.
    inv.clamp = true;
    EXPECT_TRUE(GatherValues(c.write, inv, nullptr));
  }

  // A level between the generator's levels is no value outside the range: it snaps.
  Invocation inv;
  // 100 lies between the levels 99.9 and 100.7 and inside 72.0 to 118.0, so it is accepted without
  // clamp and recorded as a change.
  inv.values[kFieldLevel] = "100";
  const config::Result<GivenValues> snapped = GatherValues(Write::kSettings, inv, nullptr);
  ASSERT_TRUE(snapped);
  EXPECT_EQ(snapped.value->changes, std::vector<std::string>{"level: 100 became 99.9"});
}

TEST(GivenValues, AValueThatIsNoValueNamesItsOption) {
  struct Case {
    Write write;
    int kind;  // -1: the mode
    const char* value;
    const char* said;
  };
  // Text that cannot be read as the field's value is refused; only the start of each message,
  // which names the option, is checked.
  const Case cases[] = {
      {Write::kSettings, kFieldF3, "abc", "--f3: \"abc\" is not a frequency"},
      {Write::kSettings, kFieldF1, "-5", "--f1: "},
      {Write::kSettings, kFieldLevel, "1e2", "--level: "},
      {Write::kSettings, kFieldLabel, "SEVENTEEN LETTERS", "--label: 17 characters"},
      {Write::kSettings, kFieldLabel, "caf\xC3\xA9", "--label: "},
      {Write::kSettings, -1, "Scan", "--mode: \"Scan\" is not a mode"},
      {Write::kNumber, kFieldNumber, "2.0", "number: "},
      {Write::kNumber, kFieldSync, "", "--sync: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    Invocation inv;
    // A negative kind puts the text into inv.mode instead of into a field value.
    if (c.kind < 0) {
      inv.mode = c.value;
    } else {
      inv.values[static_cast<std::size_t>(c.kind)] = c.value;
    }
    const config::Result<GivenValues> given = GatherValues(c.write, inv, nullptr);
    EXPECT_FALSE(given);
    EXPECT_EQ(given.error.message.rfind(c.said, 0), 0u) << given.error.message;
  }
}

TEST(GivenValues, WhatIsNotGivenComesFromTheCheckAndANoteSaysWhenItCannotBeSentAsItIs) {
  FieldTexts given;
  given.field[kFieldF2] = "20,000";
  // Only F2 is given, so the settings write lacks its six other fields, named in this order, and
  // the number write lacks both of its fields.
  EXPECT_EQ(MissingValues(Write::kSettings, given),
            (std::vector<std::string>{"F1", "F3", "F4", "level", "mode", "label"}));
  EXPECT_EQ(MissingValues(Write::kNumber, given), (std::vector<std::string>{"number", "sync"}));

  FieldTexts read = CheckedTexts();
  read.field[kFieldLevel] = " 64,6";  // level code 0, which the message cannot carry
  // With the label left unread as well, FillFrom has nothing to take it from.
  read.field[kFieldLabel].reset();
  std::vector<std::string> changes;
  // FillFrom keeps what was given, so F2 stays 20,000. It takes the settings write's other fields
  // from the read texts and adds a note to changes for any read value it had to alter.
  const FieldTexts filled = FillFrom(Write::kSettings, given, read, &changes);
  EXPECT_EQ(filled.field[kFieldF1], "12,250");
  EXPECT_EQ(filled.field[kFieldF2], "20,000");
  EXPECT_EQ(filled.mode, 1);
  // The number field is not the settings write's, so it is not copied even though the read has it.
  EXPECT_EQ(filled.field[kFieldNumber], std::nullopt);
  EXPECT_EQ(MissingValues(Write::kSettings, filled), std::vector<std::string>{"label"});
  EXPECT_EQ(changes, std::vector<std::string>{"level: the generator's 64.6 is written as 72.0"});
}

TEST(ReadBack, NamesEachDifferenceAndEachValueNotReadBack) {
  const FieldTexts sent = CheckedTexts();
  // A read-back identical to what was sent gives neither differences nor unread fields.
  EXPECT_EQ(CompareReadBack(Write::kSettings, sent, sent).differences.size(), 0u);
  EXPECT_EQ(CompareReadBack(Write::kSettings, sent, sent).unread.size(), 0u);

  FieldTexts read = sent;
  read.field[kFieldF1] = "12,375";
  read.field[kFieldLabel] = "BENCH 4         ";
  read.mode = 2;
  read.field[kFieldF3].reset();
  read.field[kFieldNumber] = "4";  // not the settings write's
  const Comparison c = CompareReadBack(Write::kSettings, sent, read);
  // Differences follow field order and show values with a decimal point, the mode by its caption,
  // and the label in quotes without its trailing blanks.
  EXPECT_EQ(c.differences,
            (std::vector<std::string>{"F1 reads 12.375, written 12.250",
                                      "mode reads Scanning, written Continuous",
                                      "label reads \"BENCH 4\", written \"BENCH 3\""}));
  // F3, which was sent but not read back, counts as unread rather than as a difference; the number
  // read is ignored because the settings write did not send it.
  EXPECT_EQ(c.unread, std::vector<std::string>{"F3"});

  // Written as typed, read as the generator holds it: no difference.
  FieldTexts typed = sent;
  // A typed 100,0 is sent as the level 99,9, a blank frequency as 0,000, and the unpadded label as
  // the padded one, so each of them matches the read.
  typed.field[kFieldLevel] = "100,0";
  typed.field[kFieldF2] = "  ,   ";
  typed.field[kFieldLabel] = "BENCH 3";
  EXPECT_EQ(CompareReadBack(Write::kSettings, typed, sent).differences.size(), 0u);

  FieldTexts number = sent;
  number.field[kFieldSync] = " 4,750";  // below the sync minimum, limited when sent
  // The sent 4,750 is limited to 4,875, which is what the read holds, so there is no difference.
  EXPECT_EQ(CompareReadBack(Write::kNumber, number, sent).differences.size(), 0u);
  read = sent;
  read.field[kFieldNumber] = "1";
  read.field[kFieldSync].reset();
  const Comparison n = CompareReadBack(Write::kNumber, sent, read);
  // Number differs (1 against 3), and sync, missing from the read, is reported as unread.
  EXPECT_EQ(n.differences, std::vector<std::string>{"number reads 1, written 3"});
  EXPECT_EQ(n.unread, std::vector<std::string>{"sync"});
}

TEST(Listing, ShowsEachValueAsTheWindowDoesAndUnknownForTheRest) {
  // Each name is padded to ten columns. The field text follows as stored, leading blanks included,
  // with its comma shown as the decimal separator; the mode is shown by caption and the label
  // trimmed and quoted.
  EXPECT_EQ(FormatListing(CheckedTexts()),
            "F1:       12.250 MHz\n"
            "F2:        0.000 MHz\n"
            "F3:       65.000 MHz\n"
            "F4:        7.125 MHz\n"
            "Level:     99.9\n"
            "Mode:     Continuous\n"
            "Label:    \"BENCH 3\"\n"
            "Number:   3\n"
            "Sync:      4.875 MHz\n"
            "Battery:   87%\n");
  // In a locale that writes a decimal comma, the comma; the label keeps its own.
  SetDecimalSeparator(',');
  // The separator is a setting that later listings share, so it is set back to '.' straight after
  // this listing is made, before any check runs.
  FieldTexts comma = CheckedTexts();
  comma.field[kFieldLabel] = "1,5 V";
  const std::string commas = FormatListing(comma);
  SetDecimalSeparator('.');
  EXPECT_NE(commas.find("F1:       12,250 MHz\n"), std::string::npos) << commas;
  EXPECT_NE(commas.find("Level:     99,9\n"), std::string::npos) << commas;
  EXPECT_NE(commas.find("Label:    \"1,5 V\"\n"), std::string::npos) << commas;
  // Every field of a default FieldTexts is unset, battery included, so each lists as unknown.
  EXPECT_EQ(FormatListing(FieldTexts{}),
            "F1:       unknown\nF2:       unknown\nF3:       unknown\nF4:       unknown\n"
            "Level:    unknown\nMode:     unknown\nLabel:    unknown\nNumber:   unknown\n"
            "Sync:     unknown\nBattery:  unknown\n");

  // A label is the generator's text: Windows-1251 shown as UTF-8, control bytes escaped.
  FieldTexts hostile;
  // The label holds an ESC sequence, a BEL, two high bytes and eight blanks. The listing escapes
  // the control bytes as \x text, converts the high bytes to UTF-8 and drops the trailing blanks.
  hostile.field[kFieldLabel] = std::string("\x1B]0;x\x07\xCF\xD0") + std::string(8, ' ');
  const std::string listing = FormatListing(hostile);
  EXPECT_NE(listing.find("Label:    \"\\x1B]0;x\\x07ПР\"\n"), std::string::npos) << listing;
}

}  // namespace
}  // namespace krt::cli
