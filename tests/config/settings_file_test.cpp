/*
 * Tests the JSON settings file. FormatSettingsFile writes a Settings record as every key in a
 * fixed order under format 1, with null for unknown values. ParseSettingsFile reads that text back
 * exactly and also takes the looser forms people write by hand. Values also pass through the
 * window's field texts (FieldTextsFromSettings, SettingsFromFieldTexts), so a round trip through
 * the file must leave texts and the messages built from them unchanged. Anything that cannot be
 * taken exactly is refused with a short, printable message naming the key, and ReadFileBounded
 * reads files up to a byte bound and can refuse anything but regular files.
 */
#include "config/settings_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "config/option_values.h"
#include "protocol/fields.h"
#include "protocol/frames.h"
#include "tests/config/every_value.h"
#include "tests/support/fifo.h"
#include "tests/support/temp_dir.h"
#include "trace/utf8.h"

namespace krt::config {
namespace {

// The text FormatSettingsFile must give for Example(): codes 98, 40, 0 and 520 are 12.25, 5, 0 and
// 65 MHz, level 999 is 99.9, and sync 39 is 4.875 MHz.
constexpr const char* kExampleFile = R"({
  "format": 1,
  "f1": 12.25,
  "f2": 5.0,
  "f3": 0.0,
  "f4": 65.0,
  "level": 99.9,
  "mode": "scanning",
  "label": "DEMO",
  "number": 3,
  "sync": 4.875,
  "battery": 87
}
)";

TEST(SettingsFileTest, WritesEveryKeyInOrderAndReadsItBack) {
  // Formatting and parsing must be exact inverses for this record.
  const Result<std::string> text = FormatSettingsFile(Example());
  ASSERT_TRUE(text) << text.error.message;
  EXPECT_EQ(*text.value, kExampleFile);
  const Result<Settings> back = ParseSettingsFile(*text.value);
  ASSERT_TRUE(back) << back.error.message;
  EXPECT_EQ(*back.value, Example());

  // In a default Settings every value is unknown, yet every key still appears, as null, after
  // format 1.
  const Result<std::string> unknown = FormatSettingsFile(Settings{});
  ASSERT_TRUE(unknown);
  EXPECT_EQ(*unknown.value,
            "{\n  \"format\": 1,\n  \"f1\": null,\n  \"f2\": null,\n  \"f3\": null,\n"
            "  \"f4\": null,\n  \"level\": null,\n  \"mode\": null,\n  \"label\": null,\n"
            "  \"number\": null,\n  \"sync\": null,\n  \"battery\": null\n}\n");
}

// The file as `check --json` writes it, read by `set --from`, must put the same texts in the
// fields as the generator's answers did.
TEST(SettingsFileTest, EveryValueSurvivesTheFile) {
  // Each record makes two round trips: Settings through the file, and field texts through Settings
  // and the file back to the same texts.
  for (const Settings& s : EverySettingValue()) {
    const Result<std::string> text = FormatSettingsFile(s);
    ASSERT_TRUE(text) << text.error.message;
    const Result<Settings> back = ParseSettingsFile(*text.value);
    ASSERT_TRUE(back) << back.error.message << "\n" << *text.value;
    EXPECT_EQ(*back.value, s) << *text.value;

    // Texts made from the record are turned into Settings, written, read and turned back, and must
    // give the same texts again.
    const FieldTexts texts = FieldTextsFromSettings(s);
    EXPECT_EQ(
        FieldTextsFromSettings(
            *ParseSettingsFile(*FormatSettingsFile(SettingsFromFieldTexts(texts).settings).value)
                 .value),
        texts);
  }
}

// Saving fields that are still being typed into, loading the file and pressing Set sends what
// Set would have sent straight away, but for the label's trailing blanks: the file does not
// keep them, and the loaded label is sent as typed into an emptied field, zero bytes after its
// characters (which the generator shows as the same blanks).
TEST(SettingsFileTest, SavedTypedFieldsSendTheSameMessages) {
  // Texts as they may stand in the middle of an edit: out of range, between steps, partly blank or
  // too large for the field.
  struct Typed {
    const char* f1;
    const char* f2;
    const char* level;
    const char* number;
    const char* sync;
  };
  const Typed cases[] = {
      {"75,000", "12,345", "100,0", "9", " 0,000"},
      {"  ,   ", " 3,000", " 73,0", " ", "70,000"},
      {" 4,875", "65,999", "   , ", "0", " 4,000"},
      {"12,3  ", " 5,000", "999,9", "5", "12,250"},
  };
  // The label has trailing blanks after its Windows-1251 bytes, and the file drops those blanks.
  const std::string label = "Set  \xCF\xF3\xF1\xEA       ";
  for (const Typed& c : cases) {
    FieldTexts typed;
    // Order as in FieldTexts; F3, F4 and mode are fixed so that only the typed columns vary.
    typed.field = {c.f1, c.f2, " 0,000", "65,000", c.level, label, c.number, c.sync};
    typed.mode = 1;
    // SettingsFromFieldTexts reads the typed texts into a record, which is written as a file and
    // read back.
    const Result<std::string> file = FormatSettingsFile(SettingsFromFieldTexts(typed).settings);
    ASSERT_TRUE(file) << file.error.message;
    const Result<Settings> read = ParseSettingsFile(*file.value);
    ASSERT_TRUE(read) << read.error.message;
    const FieldTexts loaded = FieldTextsFromSettings(*read.value);

    const auto settings_message = [](const FieldTexts& t) {
      // Designated initializers name SettingsTexts' members in declaration order, and each
      // optional is dereferenced, so every text used here must be set.
      return BuildSettingsMessage(
          SettingsTexts{.frequency = {*t.field[kFieldF1], *t.field[kFieldF2], *t.field[kFieldF3],
                                      *t.field[kFieldF4]},
                        .level = *t.field[kFieldLevel],
                        .mode = *t.mode,
                        .label = *t.field[kFieldLabel]});
    };
    const auto number_message = [](const FieldTexts& t) {
      return BuildNumberMessage(*t.field[kFieldNumber], *t.field[kFieldSync]);
    };
    // Only the label is adjusted before comparing: its trailing blanks are removed, as the file
    // removes them.
    FieldTexts trimmed = typed;
    trimmed.field[kFieldLabel] = "Set  \xCF\xF3\xF1\xEA";
    EXPECT_EQ(settings_message(loaded), settings_message(trimmed)) << c.f1 << " " << c.level;
    // The number message needs no adjustment: the loaded number and sync must send what the typed
    // ones would.
    EXPECT_EQ(number_message(loaded), number_message(typed)) << c.number << " " << c.sync;
  }
}

// The description's example is a file exactly as the program writes it.
TEST(SettingsFileTest, TheDocumentedExampleIsAWrittenFile) {
  // The documented example is read with a 1 MiB bound; KRT01_SOURCE_DIR must be a string literal,
  // since it is joined to the path at compile time.
  const Result<std::string> doc =
      ReadFileBounded(KRT01_SOURCE_DIR "/docs/settings-file.md", 1 << 20);
  ASSERT_TRUE(doc) << doc.error.message;
  // The example is taken from the first json code fence, and 8 is the length of the opening fence
  // line with its newline.
  const std::size_t start = doc.value->find("```json\n");
  ASSERT_NE(start, std::string::npos);
  const std::size_t end = doc.value->find("```", start + 8);
  // The text between the fences must parse, then format back to exactly itself.
  const std::string example = doc.value->substr(start + 8, end - start - 8);

  const Result<Settings> parsed = ParseSettingsFile(example);
  ASSERT_TRUE(parsed) << parsed.error.message;
  EXPECT_EQ(parsed.value->label, "BENCH 3");
  EXPECT_EQ(FormatSettingsFile(*parsed.value).value, example);
}

TEST(SettingsFileTest, WritesCyrillicLabelsAsUtf8) {
  Settings s;
  s.label =
      "\xC3\xC5\xCD \xB9"
      "1";  // Windows-1251 for "ГЕН №1"
  // The record's label bytes must come out in the file as UTF-8 text.
  const Result<std::string> text = FormatSettingsFile(s);
  ASSERT_TRUE(text);
  EXPECT_NE(text.value->find("\"label\": \"ГЕН №1\""), std::string::npos) << *text.value;
}

TEST(SettingsFileTest, RefusesToWriteAValueTheFileCannotHold) {
  Settings s = Example();
  // Level 1000 is 100.0, which lies between the generator's levels, so the file refuses to write
  // it and names the level key.
  s.level = 1000;
  const Result<std::string> text = FormatSettingsFile(s);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error.key, "level");
}

// One readable file: a description for failures, the file's text, and the Settings it must give.
struct ReadCase {
  const char* what;
  std::string text;
  Settings expected;
};

// A Settings with only F1 set, to the given frequency code.
Settings WithF1(uint32_t code) {
  Settings s;
  s.frequency[0] = code;
  return s;
}

// An abbreviated function template: member is a pointer to a Settings member and value is what it
// is set to, so one case can set a field of any type.
Settings With(auto member, auto value) {
  Settings s;
  s.*member = value;
  return s;
}

TEST(SettingsFileTest, ReadsWhatPeopleWriteByHand) {
  // Blanks that bring the file, with "{}", to exactly kMaxSettingsFileSize bytes, which must still
  // be read.
  const std::string pad(kMaxSettingsFileSize - 2, ' ');
  // Whole MHz, exponents and extra zeros all read as the same code. A level reads in tenths, so 72
  // is 720. Labels lose trailing blanks before the 16-character count and are kept as
  // Windows-1251. A leading byte order mark is skipped.
  const ReadCase cases[] = {
      {"empty object", "{}", Settings{}},
      {"no format key", R"({"f1": 12.25})", WithF1(98)},
      {"nulls", R"({"format": 1, "f1": null, "level": null, "mode": null, "label": null})",
       Settings{}},
      {"whole MHz", R"({"f1": 5})", WithF1(40)},
      {"zero", R"({"f1": 0})", WithF1(0)},
      {"exponent", R"({"f1": 1.225e1})", WithF1(98)},
      {"extra zeros", R"({"f1": 12.250000})", WithF1(98)},
      {"level integer", R"({"level": 72})", With(&Settings::level, 720u)},
      {"level top", R"({"level": 118.0})", With(&Settings::level, 1180u)},
      {"level 99.90", R"({"level": 99.90})", With(&Settings::level, 999u)},
      {"sync minimum", R"({"sync": 4.875})", With(&Settings::sync, 39u)},
      {"mode", R"({"mode": "continuous"})", With(&Settings::mode, 1)},
      {"label trailing blanks", R"({"label": "DEMO                    "})",
       With(&Settings::label, std::string("DEMO"))},
      {"label 16 + blanks", R"({"label": "0123456789ABCDEF   "})",
       With(&Settings::label, std::string("0123456789ABCDEF"))},
      {"label Cyrillic", R"({"label": "Привет €?"})",
       With(&Settings::label, std::string("\xCF\xF0\xE8\xE2\xE5\xF2 \x88?"))},
      {"label escapes", R"({"label": "\u0410\"\\"})",
       With(&Settings::label, std::string("\xC0\"\\"))},
      {"number", R"({"number": 8})", With(&Settings::number, 8u)},
      {"battery", R"({"battery": 0})", With(&Settings::battery, 0u)},
      {"byte order mark", "\xEF\xBB\xBF{}", Settings{}},
      {"exactly the limit", pad + "{}", Settings{}},
  };
  for (const ReadCase& c : cases) {
    const Result<Settings> got = ParseSettingsFile(c.text);
    ASSERT_TRUE(got) << c.what << ": " << got.error.message;
    EXPECT_EQ(*got.value, c.expected) << c.what;
  }
}

struct RefuseCase {
  const char* what;
  std::string text;
  const char* key;      // the key the error names; "" for the file as a whole
  const char* message;  // part of the message
};

// Builds an f1 value made of depth arrays nested inside each other, empty at the centre.
std::string Nested(int depth) {
  return R"({"f1": )" + std::string(depth, '[') + std::string(depth, ']') + "}";
}

// Hostile and mistaken files alike: each is refused with a message that says what is wrong and
// where, never a crash or a partial result.
TEST(SettingsFileTest, RefusesWhatItCannotTakeExactly) {
  // Each case names the key the error must carry, or "" when the fault lies in the file's text.
  // kMaxSettingsFileSize - 1 blanks plus "{}" is one byte over the limit, 65537 bytes. The NUL
  // case builds the string with an explicit length of 20 so the bytes after the NUL reach the
  // parser.
  const RefuseCase cases[] = {
      // Size, checked before parsing.
      {"10 MB", R"({"label": ")" + std::string(10 << 20, 'x') + "\"}", "", "larger than 65536"},
      {"one byte over", std::string(kMaxSettingsFileSize - 1, ' ') + "{}", "",
       "larger than 65536 bytes (65537)"},
      // Not JSON.
      {"empty", "", "", "empty"},
      {"blank", " \n\t", "", "empty"},
      {"trailing garbage", "{} x", "", "at line 1, column 4: text after the object: 'x'"},
      {"two objects", "{}{}", "", "at line 1, column 3: text after the object: '{'"},
      {"trailing comma", "{\n  \"f1\": 5,\n}", "", "at line 3, column 1: unexpected '}'"},
      {"comment", "{} // note", "", "text after the object: '//'"},
      {"truncated", R"({"f1": 5)", "", "line 1, column 8: the text ends before the object does"},
      {"no closing quote", R"({"label": "abc)", "", "a string without its closing quote"},
      {"NaN", R"({"f1": NaN})", "", "at line 1, column 8: unexpected 'NaN'"},
      {"missing colon", R"({"f1" 5})", "", "at line 1, column 7: unexpected '5'"},
      {"string for a colon", R"({"f1" "5"})", "", "at line 1, column 9: unexpected '\"5\"'"},
      {"invalid UTF-8", "{\"label\": \"\xC3\x28\"}", "", "bytes that are not UTF-8 in a string"},
      {"encoded surrogate", "{\"label\": \"\xED\xA0\x80\"}", "", "bytes that are not UTF-8"},
      {"overlong", "{\"label\": \"\xC0\xAF\"}", "", "bytes that are not UTF-8"},
      {"invalid UTF-8 outside a string", "{\xFF}", "", "line 1, column 2: unexpected '\\xFF'"},
      {"lone surrogate escape", R"({"label": "\ud800"})", "",
       "a \\u escape of half a surrogate pair in a string ('\\ud800')"},
      {"broken pair", R"({"label": "\ud800\u0041"})", "", "half a surrogate pair"},
      {"short escape", R"({"label": "\u12g4"})", "", "a \\u escape without four hex digits"},
      {"unknown escape", R"({"label": "a\qb"})", "", "an escape that JSON does not have"},
      {"raw newline in a string", "{\"label\": \"a\nb\"}", "",
       "line 1, column 13: control character U+000A in a string, where JSON needs an escape"},
      // The parser's own text quotes what it last read; none of it reaches a message.
      {"the parser's words in the file", "{\"label\": \"x'; expected \xE2\x80\xAE\xD8\x9C\xFF\"}",
       "", "line 1, column 30: bytes that are not UTF-8 in a string"},
      // Numbers a double cannot hold: refused, not taken as 0 or infinity.
      {"overflow", R"({"f1": 1e400})", "f1", "f1: 1e400 is too large a number to be read"},
      {"negative overflow", R"({"level": -1e400})", "level", "level: -1e400 is too large"},
      {"overflow inside", R"({"f1": [1, 1e400]})", "f1", "f1: item 2: 1e400 is too large"},
      {"overflow in an object", R"({"label": {"number": 1e400}})", "label",
       "label: number: 1e400 is too large"},
      {"underflow", R"({"f1": 1e-400})", "f1",
       "f1: 1e-400 is too small a number to be read (it would read as 0)"},
      {"underflow of a fraction", R"({"sync": 0.5e-330})", "sync", "sync: 0.5e-330 is too small"},
      {"overflow at the top", "1e400", "", "1e400 is too large a number to be read"},
      {"NUL byte", std::string("{\"f1\": 5}\0{\"f1\": 75}", 20), "",
       "line 1, column 10: a NUL byte"},
      {"deep nesting", Nested(30000), "", "nested deeper than 64"},
      {"deep at top", std::string(1000, '['), "", "nested deeper than 64"},
      // Not one object.
      {"array", "[]", "", "holds an array, where a JSON object was expected"},
      {"string", R"("f1")", "", "holds a string"},
      {"number", "5", "", "holds a number"},
      {"null", "null", "", "holds null"},
      // Keys.
      {"duplicate key", R"({"f1": 5, "f1": 5})", "f1", "f1: appears more than once"},
      {"unknown key", R"({"F1": 5})", "F1", "F1: unknown key (the keys are format, f1"},
      {"unknown null", R"({"colour": null})", "colour", "unknown key"},
      {"first problem first", R"({"f1": 75, "f9": 1})", "f1", "f1: 75 MHz"},
      // Versions.
      {"newer format", R"({"format": 2, "wobble": 1})", "format",
       "format: version 2 is newer than this program reads (1)"},
      {"format 0", R"({"format": 0})", "format", "format: 0 is not a format version"},
      {"format text", R"({"format": "1"})", "format",
       "format: expected an integer format version, got the string \"1\""},
      {"format 1.0", R"({"format": 1.0})", "format", "got 1.0"},
      {"format null", R"({"format": null})", "format", "got null"},
      // Frequencies.
      {"F1 75", R"({"f1": 75})", "f1", "f1: 75 MHz is outside 5 to 65 MHz (0 is off)"},
      {"F2 3", R"({"f2": 3})", "f2", "f2: 3 MHz is outside"},
      {"F3 4.875", R"({"f3": 4.875})", "f3", "outside"},
      {"F4 negative", R"({"f4": -5})", "f4", "f4: -5 MHz is outside"},
      {"F1 not a step", R"({"f1": 12.3})", "f1",
       "f1: 12.3 MHz is not a whole 125 kHz step (the nearest are 12.25 and 12.375 MHz)"},
      {"F1 kHz", R"({"f1": 12250})", "f1", "12250 MHz is outside"},
      {"F1 as text", R"({"f1": "12.25"})", "f1",
       "f1: expected a frequency in MHz or null, got the string \"12.25\""},
      {"F1 comma text", R"({"f1": "12,250"})", "f1", "got the string"},
      {"F1 true", R"({"f1": true})", "f1", "got true"},
      {"F1 array", R"({"f1": [12.25]})", "f1", "got an array"},
      {"F1 object", R"({"f1": {"mhz": 12.25}})", "f1", "got an object"},
      {"sync 4.75", R"({"sync": 4.75})", "sync", "sync: 4.75 MHz is outside 4.875 to 65 MHz"},
      {"sync 0", R"({"sync": 0})", "sync", "outside"},
      {"sync 66", R"({"sync": 66})", "sync", "outside"},
      {"sync not a step", R"({"sync": 5.1})", "sync", "not a whole 125 kHz step"},
      // Level.
      {"level 130", R"({"level": 130})", "level", "level: 130 is outside 72.0 to 118.0"},
      {"level 71.9", R"({"level": 71.9})", "level", "outside"},
      {"level between", R"({"level": 100})", "level",
       "level: 100 is not one of the generator's levels (the nearest are 99.9 and 100.7)"},
      {"level 72.5", R"({"level": 72.5})", "level", "(the nearest are 72.0 and 72.8)"},
      {"level 117.9", R"({"level": 117.9})", "level", "(the nearest are 117.2 and 118.0)"},
      {"level decimals", R"({"level": 99.95})", "level", "level: 99.95 has more than one decimal"},
      {"level as text", R"({"level": " 99,9"})", "level", "got the string \" 99,9\""},
      // Mode.
      {"mode capital", R"({"mode": "Pilot"})", "mode",
       "mode: \"Pilot\" is not a mode (pilot, continuous or scanning)"},
      {"mode index", R"({"mode": 1})", "mode", "got 1"},
      // Label.
      {"1000 characters", R"({"label": ")" + std::string(1000, 'x') + "\"}", "label",
       "label: 1000 characters, at most 16"},
      {"17 Cyrillic", R"({"label": "ЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖ"})", "label", "17 characters"},
      {"not Windows-1251", R"({"label": "café"})", "label",
       "label: \"é\" (U+00E9) is not a Windows-1251 character"},
      {"emoji", R"({"label": "\ud83d\ude00"})", "label", "(U+1F600)"},
      {"control", R"({"label": "a\nb"})", "label", "control character U+000A"},
      {"NUL escape", R"({"label": "\u0000"})", "label", "control character U+0000"},
      {"C1 control", R"({"label": "\u0085"})", "label", "control character U+0085"},
      {"label number", R"({"label": 7})", "label", "expected a text or null, got 7"},
      {"long text shortened", R"({"f1": ")" + std::string(1000, 'y') + "\"}", "f1", "yyy...\""},
      // Number and battery.
      {"number 0", R"({"number": 0})", "number", "number: 0 is outside 1 to 8"},
      {"number 9", R"({"number": 9})", "number", "9 is outside"},
      {"number 2.0", R"({"number": 2.0})", "number", "expected a whole number 1 to 8 or null"},
      {"number text", R"({"number": "2"})", "number", "got the string \"2\""},
      {"number huge", R"({"number": 18446744073709551615})", "number", "is outside 1 to 8"},
      {"battery 256", R"({"battery": 256})", "battery", "battery: 256 is outside 0 to 255"},
      {"battery -1", R"({"battery": -1})", "battery", "-1 is outside"},
      {"battery 87%", R"({"battery": "87%"})", "battery", "got the string"},
  };
  for (const RefuseCase& c : cases) {
    const Result<Settings> got = ParseSettingsFile(c.text);
    ASSERT_FALSE(got) << c.what;
    // The key is compared exactly, so a problem with the file as a whole must leave it empty.
    EXPECT_EQ(got.error.key, c.key) << c.what << ": " << got.error.message;
    EXPECT_NE(got.error.message.find(c.message), std::string::npos)
        << c.what << ": " << got.error.message;
    // Every message stays under 200 bytes however long the text it quotes.
    EXPECT_LT(got.error.message.size(), 200u) << c.what << ": " << got.error.message;
    // Passing the message through PrintableText must change nothing, so it holds nothing that
    // would need escaping.
    EXPECT_EQ(PrintableText(got.error.message, std::string::npos), got.error.message) << c.what;
  }
}

// Keys and strings from a file or the command line reach a terminal or the window's message
// box inside the message: control bytes there must not act, and a huge one must not flood it.
TEST(SettingsFileTest, MessagesShowGivenTextEscapedAndShort) {
  // One key of 60000 characters and 5000 escapes that each stand for an ESC; the messages show
  // only the first 40 characters of the escaped text, then "...".
  const std::string long_key(60000, 'k');
  std::string escaped_value;
  for (int i = 0; i < 5000; ++i) escaped_value += "\\u001b";
  struct Case {
    const char* what;
    Error error;
    std::string message;  // part of the message
  };
  // The errors are made while the array is built: the first six come from files and the rest from
  // options, which quote given text in the same way.
  const Case cases[] = {
      {"key with ESC", ParseSettingsFile(R"({"\u001b[2Jx": 1})").error, "\\x1B[2Jx: unknown key"},
      {"60 KB key", ParseSettingsFile(R"({")" + long_key + R"(": 1})").error,
       std::string(40, 'k') + "...: unknown key"},
      {"value with ESC and BEL", ParseSettingsFile(R"({"f1": "\u001b]0;x\u0007"})").error,
       "got the string \"\\x1B]0;x\\x07\""},
      {"value of 5000 ESC", ParseSettingsFile(R"({"level": ")" + escaped_value + "\"}").error,
       "got the string \"\\x1B\\x1B\\x1B\\x1B\\x1B\\x1B\\x1B\\x1B\\x1B\\x1B...\""},
      {"mode with C1 CSI", ParseSettingsFile(R"({"mode": "\u009b2J"})").error,
       "mode: \"\\xC2\\x9B2J\" is not a mode"},
      {"label with bidi override", ParseSettingsFile(R"({"label": "\u202e"})").error,
       "label: \"\\xE2\\x80\\xAE\" (U+202E) is not a Windows-1251 character"},
      {"option with ESC", OptionFieldText("\x1b[31m5", kFieldF1, "--f1").error,
       "--f1: \"\\x1B[31m5\" is not a frequency in MHz"},
      {"long option", OptionFieldText(std::string(10000, '9') + "x", kFieldF1, "--f1").error,
       "--f1: \"" + std::string(40, '9') + "...\" is not"},
      {"mode option with ESC", OptionMode("\x1b[2J\r", "--mode").error,
       "--mode: \"\\x1B[2J\\x0D\" is not a mode"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_NE(c.error.message.find(c.message), std::string::npos) << c.error.message;
    EXPECT_EQ(PrintableText(c.error.message, std::string::npos), c.error.message);
    EXPECT_LT(c.error.message.size(), 200u);
  }
}

// Gives each test a temporary folder of its own; SetUp stops the test if the folder has no path.
class ReadFileTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }

  // Writes the content as raw bytes; the temporary stream closes at the end of the statement, so
  // the file is complete before its path is returned.
  std::string Write(const std::string& name, const std::string& content) {
    const std::string path = dir_ / name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  // A folder of this test's own: ctest runs the tests of this fixture side by side.
  krt::testing::TempDir dir_;
};

TEST_F(ReadFileTest, ReadsUpToTheBoundAndNoFurther) {
  // A file of exactly the bound is read whole, while one byte more is refused with a message that
  // names the limit.
  const std::string exact(kMaxSettingsFileSize, 'x');
  const Result<std::string> read = ReadFileBounded(Write("exact.json", exact));
  ASSERT_TRUE(read) << read.error.message;
  EXPECT_EQ(*read.value, exact);

  const Result<std::string> over = ReadFileBounded(Write("over.json", exact + 'x'));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error.message, "larger than 65536 bytes");

  // An explicit bound of 3 reads this 3-byte file, and a bound of 2 refuses it.
  EXPECT_EQ(*ReadFileBounded(Write("small.json", "{}\n"), 3).value, "{}\n");
  EXPECT_FALSE(ReadFileBounded(Write("small2.json", "{}\n"), 2));
}

TEST_F(ReadFileTest, SaysWhyAFileCannotBeRead) {
  // A failed read gives its reason as the message and leaves the key empty.
  const Result<std::string> missing = ReadFileBounded(dir_ / "missing.json");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error.message, "No such file or directory");
  EXPECT_EQ(missing.error.key, "");

  const Result<std::string> directory = ReadFileBounded(dir_.path());
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error.message, "Is a directory");

  // A device that never ends is cut off at the bound like any long file.
  const Result<std::string> endless = ReadFileBounded("/dev/zero");
  ASSERT_FALSE(endless);
  EXPECT_EQ(endless.error.message, "larger than 65536 bytes");
}

// The window must never wait on a file: what is not a regular file is refused by its kind
// without being opened. The command line reads pipes, a FIFO as much as standard input.
TEST_F(ReadFileTest, RegularFilesOnlyRefusesWhatCouldWaitAndAnyReadsPipes) {
  // A regular file is read as usual when only regular files are allowed.
  const std::string file = Write("plain.json", "{}\n");
  EXPECT_EQ(*ReadFileBounded(file, kMaxSettingsFileSize, FileKinds::kRegularOnly).value, "{}\n");

  struct Case {
    std::string path;
    std::string message;
  };
  {
    // FifoFeeder makes a named pipe that gives the text to whoever opens it; the inner block ends
    // this pipe before the second one is made.
    krt::testing::FifoFeeder fifo(dir_ / "fifo.json", "{}");
    ASSERT_TRUE(fifo.made());
    const Case cases[] = {
        {fifo.path(), "a named pipe (FIFO), not a regular file"},
        {"/dev/zero", "a character device, not a regular file"},
        {dir_.path(), "Is a directory"},
        {dir_ / "missing.json", "No such file or directory"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.path);
      const Result<std::string> read =
          ReadFileBounded(c.path, kMaxSettingsFileSize, FileKinds::kRegularOnly);
      ASSERT_FALSE(read) << *read.value;
      EXPECT_EQ(read.error.message, c.message);
    }
    // The pipe was never opened, so every kind was judged without opening, and the read could not
    // wait on a writer.
    EXPECT_FALSE(fifo.opened());
  }

  krt::testing::FifoFeeder fifo(dir_ / "fed.json", "{\"f1\": 5}");
  ASSERT_TRUE(fifo.made());
  // With the default kinds, a FIFO is read like standard input and gives what was fed into it.
  const Result<std::string> fed = ReadFileBounded(fifo.path());
  ASSERT_TRUE(fed) << fed.error.message;
  EXPECT_EQ(*fed.value, "{\"f1\": 5}");
}

}  // namespace
}  // namespace krt::config
