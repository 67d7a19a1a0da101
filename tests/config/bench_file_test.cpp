/*
 * Tests ParseApplyFile, which reads either a bench file, with shared "settings" and a "generators"
 * list, or a plain settings file when there is no "generators" key. In a bench, each generator's
 * wanted Settings start from the shared ones, and the generator's own keys replace them, with a
 * null removing the shared value. Any problem refuses the whole file with one message. The message
 * names the generator by its place in the list, adds its port once known, and then names the key.
 */
#include "config/bench_file.h"

#include <gtest/gtest.h>

#include <string>

namespace krt::config {
namespace {

TEST(BenchFileTest, EachGeneratorHasTheSharedValuesWithItsOwnOverThem) {
  // The first generator keeps the shared f1, level and mode but uses its own label; the second
  // sets f1 to 0 (off) and clears mode with null.
  const Result<ApplyFile> file = ParseApplyFile(R"({
    "format": 1,
    "settings": {"f1": 12.25, "level": 99.9, "mode": "scanning", "label": "BENCH"},
    "generators": [
      {"port": "/dev/serial/by-id/usb-A-if00-port0", "number": 1, "label": "BENCH 1"},
      {"port": "COM2", "number": 2, "f1": 0, "mode": null}
    ]})");
  ASSERT_TRUE(file) << file.error.message;
  EXPECT_TRUE(file.value->bench);
  ASSERT_EQ(file.value->generators.size(), 2u);
  const BenchGenerator& first = file.value->generators[0];
  // entry counts generators from 1, in the order they appear in the list.
  EXPECT_EQ(first.entry, 1u);
  EXPECT_EQ(first.port, "/dev/serial/by-id/usb-A-if00-port0");
  // 12.25 MHz is read as code 98, in 125 kHz steps.
  EXPECT_EQ(first.wanted.frequency[0], 98u);
  EXPECT_EQ(first.wanted.level, 999u);
  EXPECT_EQ(first.wanted.mode, 2);
  EXPECT_EQ(first.wanted.label, "BENCH 1");
  EXPECT_EQ(first.wanted.number, 1u);
  // Neither the shared settings nor this generator give sync, so it stays unknown.
  EXPECT_EQ(first.wanted.sync, std::nullopt);
  const BenchGenerator& second = file.value->generators[1];
  EXPECT_EQ(second.port, "COM2");
  EXPECT_EQ(second.wanted.frequency[0], 0u);
  EXPECT_EQ(second.wanted.mode, std::nullopt);  // null: not set on this generator
  EXPECT_EQ(second.wanted.label, "BENCH");

  // A file without "generators" is a settings file, read as one.
  const Result<ApplyFile> settings = ParseApplyFile(R"({"f2": 7.5, "battery": 80})");
  ASSERT_TRUE(settings) << settings.error.message;
  EXPECT_FALSE(settings.value->bench);
  // 7.5 MHz is code 60.
  EXPECT_EQ(settings.value->settings.frequency[1], 60u);
  EXPECT_EQ(ParseApplyFile(R"({"f2": 75})").error.message,
            "f2: 75 MHz is outside 5 to 65 MHz (0 is off)");
}

TEST(BenchFileTest, AFileWithAnyProblemIsRefusedNamingTheEntryAndTheKey) {
  // Builds a list of 65 generators, one more than a bench may hold.
  const std::string many = [] {
    std::string list;
    // The first item gets no leading comma because i is 0.
    for (int i = 0; i < 65; ++i) list += std::string(i ? "," : "") + R"({"port": "COM1"})";
    return R"({"generators": [)" + list + "]}";
  }();
  struct Case {
    std::string text;
    const char* message;
  };
  // The port appears in parentheses only once it is known: the "no port" and number-overflow cases
  // name just the index, and a port holding control bytes is shown escaped.
  const Case cases[] = {
      {R"({"generators": [{"port": "COM1"}], "bench": 1})",
       "bench: unknown key (a bench file has format, settings and generators)"},
      {R"({"format": 2, "generators": [{"port": "COM1"}]})",
       "format: version 2 is newer than this program reads (1)"},
      {R"({"generators": [{"port": "COM1"}], "generators": []})",
       "generators: appears more than once"},
      {R"({"settings": [1], "generators": [{"port": "COM1"}]})",
       "settings: expected an object, got an array"},
      {R"({"settings": {"f1": 75}, "generators": [{"port": "COM1"}]})",
       "settings: f1: 75 MHz is outside 5 to 65 MHz (0 is off)"},
      {R"({"settings": {"battery": 80}, "generators": [{"port": "COM1"}]})",
       "settings: battery: is read from a generator, never written; leave it out"},
      {R"({"settings": {"format": 1}, "generators": [{"port": "COM1"}]})",
       "settings: format: belongs at the top of the bench file"},
      {R"({"settings": {"f9": 1}, "generators": [{"port": "COM1"}]})",
       "settings: f9: unknown key (the settings take the keys of a settings file but format and "
       "battery)"},
      {R"({"generators": {"port": "COM1"}})",
       "generators: expected a list of generators, got an object"},
      {R"({"generators": []})", "generators: 0 generators; a bench has 1 to 64"},
      {many, "generators: 65 generators; a bench has 1 to 64"},
      {R"({"generators": [{"port": "COM1"}, "COM2"]})",
       "generator 2: expected an object with its port, got a string"},
      {R"({"generators": [{"number": 2}]})", "generator 1: no \"port\""},
      {R"({"generators": [{"port": "ttyUSB0"}]})",
       "generator 1: port: \"ttyUSB0\" is neither COM1-COM4 nor an absolute device path"},
      {R"({"generators": [{"port": "COM5"}]})", "generator 1: port: \"COM5\" is neither COM1-COM4"},
      {R"({"generators": [{"port": 1}]})",
       "generator 1: port: expected a port (COM1-COM4 or a device path), got 1"},
      {R"({"generators": [{"port": "COM1"}, {"port": "/dev/ttyUSB1", "label": "SEVENTEEN LETTERS"}]})",
       "generator 2 (/dev/ttyUSB1): label: 17 characters, at most 16"},
      {R"({"generators": [{"port": "COM1", "number": 9}]})",
       "generator 1 (COM1): number: 9 is outside 1 to 8"},
      {R"({"generators": [{"port": "COM1", "number": 1, "number": 2}]})",
       "generator 1 (COM1): number: appears more than once"},
      {R"({"generators": [{"port": "COM1", "battery": 1}]})",
       "generator 1 (COM1): battery: is read from a generator"},
      {R"({"generators": [{"port": "/dev/\u001b[2J", "level": 1}]})",
       "generator 1 (/dev/\\x1B[2J): level: 1 is outside 72.0 to 118.0"},
      {"{\"generators\": [{\"port\": \"COM1\",\n \"f1\": 5,}]}",
       "not valid JSON at line 2, column"},
      {R"({"generators": [{"port": "COM1"}, {"port": "COM2", "f1": 1e400}]})",
       "generator 2: f1: 1e400 is too large a number to be read"},
      {R"({"generators": [{"port": "COM1", "f9": 1}]})",
       "generator 1 (COM1): f9: unknown key (a generator takes port and the keys of a settings "
       "file but format and battery)"},
  };
  // Every file is refused, and only the start of its message is checked, through rfind(message, 0)
  // == 0.
  for (const Case& c : cases) {
    const Result<ApplyFile> file = ParseApplyFile(c.text);
    EXPECT_FALSE(file) << c.text;
    EXPECT_EQ(file.error.message.rfind(c.message, 0), 0u) << file.error.message;
  }
}

}  // namespace
}  // namespace krt::config
