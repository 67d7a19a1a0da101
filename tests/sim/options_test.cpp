#include "sim/options.h"

#include <gtest/gtest.h>

#include <vector>

namespace krt::sim {
namespace {

TEST(SimOptions, MegahertzAndLevelTexts) {
  struct Case {
    const char* text;
    std::optional<uint32_t> code;
  };
  const Case frequencies[] = {
      {"12.250", 98}, {"12,25", 98},  {"5", 40},      {"4.875", 39}, {"65", 520},
      {"0", 0},       {"65.125", {}}, {"12.345", {}}, {"12.", {}},   {".5", {}},
      {"", {}},       {"-5", {}},     {"5.0000", {}}, {"1 2", {}},
  };
  for (const Case& c : frequencies) EXPECT_EQ(ParseMegahertz(c.text), c.code) << c.text;

  struct Level {
    const char* text;
    std::optional<unsigned> tenths;
  };
  const Level levels[] = {{"99.9", 999}, {"99,9", 999}, {"100", 1000}, {"99.95", {}}, {"x", {}}};
  for (const Level& c : levels) EXPECT_EQ(ParseTenths(c.text), c.tenths) << c.text;
}

TEST(SimOptions, ValuesLandInTheStateAndFaults) {
  const std::vector<std::string_view> args = {"--f1",
                                              "12.250",
                                              "--f4=0",
                                              "--sync",
                                              "4.875",
                                              "--level",
                                              "100.0",
                                              "--mode",
                                              "2",
                                              "--label",
                                              "\xD0\x9A\xD0\xA0\xD0\xA2-01",
                                              "--number",
                                              "3",
                                              "--battery",
                                              "87",
                                              "--garbage",
                                              "5",
                                              "--bad-crc",
                                              "7",
                                              "--missing=1",
                                              "--cut",
                                              "0",
                                              "--hangup",
                                              "40",
                                              "--pace",
                                              "--no-answer",
                                              "--verbose",
                                              "--link",
                                              "/tmp/x",
                                              "--received",
                                              "/tmp/r"};
  Options o;
  ASSERT_EQ(ParseOptions(args, o), std::nullopt);
  EXPECT_EQ(o.state.frequency, (std::array<uint32_t, 5>{98, 40, 40, 0, 39}));
  EXPECT_EQ(o.state.level_code, 47);
  EXPECT_EQ(o.state.mode, 2);
  const std::array<uint8_t, 16> label{0xCA, 0xD0, 0xD2, '-', '0', '1'};
  EXPECT_EQ(o.state.label, label);
  EXPECT_EQ(o.state.number, 3);
  EXPECT_EQ(o.state.battery, 87);
  EXPECT_EQ(o.faults.garbage, 5u);
  EXPECT_EQ(o.faults.bad_crc, 7u);
  EXPECT_EQ(o.faults.missing, 1u);
  EXPECT_EQ(o.faults.cut, 0u);
  EXPECT_EQ(o.faults.hangup, 40u);
  EXPECT_TRUE(o.pace && o.faults.no_answer && o.verbose);
  EXPECT_EQ(o.link, "/tmp/x");
  EXPECT_EQ(o.received, "/tmp/r");

  Options code;
  const std::vector<std::string_view> raw = {"--level-code", "255"};
  ASSERT_EQ(ParseOptions(raw, code), std::nullopt);
  EXPECT_EQ(code.state.level_code, 255);
}

TEST(SimOptions, ModesAsKrt01TakesThem) {
  const std::pair<std::string_view, int> modes[] = {
      {"pilot", 0}, {"Continuous", 1}, {"SCANNING", 2}, {"Pilot signals", 0}, {"2", 2}};
  for (const auto& [given, mode] : modes) {
    Options o;
    const std::vector<std::string_view> args = {"--mode", given};
    EXPECT_EQ(ParseOptions(args, o), std::nullopt) << given;
    EXPECT_EQ(o.state.mode, mode) << given;
  }
}

TEST(SimOptions, OutOfRangeAndMalformedAreRefused) {
  const std::vector<std::vector<std::string_view>> bad = {
      {"--f1", "3"},
      {"--f2", "66"},
      {"--sync", "0"},
      {"--level", "71.9"},
      {"--level", "118.1"},
      {"--level-code", "256"},
      {"--mode", "3"},
      {"--number", "0"},
      {"--number", "9"},
      {"--battery", "-1"},
      {"--bad-crc", "0"},
      {"--missing", "8"},
      {"--label", "seventeen chars!!"},
      {"--cut"},
      {"--pace=1"},
      {"--frobnicate"},
      {"--link", ""},
  };
  for (const auto& args : bad) {
    Options o;
    EXPECT_NE(ParseOptions(args, o), std::nullopt) << args[0];
  }
  // Messages say what is wrong in words, with what was given made printable.
  Options m;
  EXPECT_EQ(ParseOptions(std::vector<std::string_view>{"--f\x1b[2J"}, m),
            "unknown option --f\\x1B[2J");
  EXPECT_EQ(ParseOptions(std::vector<std::string_view>{"--cut"}, m), "--cut needs a value (N)");
  EXPECT_EQ(ParseOptions(std::vector<std::string_view>{"--pace=1"}, m), "--pace takes no value");
  EXPECT_EQ(ParseOptions(std::vector<std::string_view>{"--mode", "fast"}, m),
            "--mode: \"fast\" is not what it takes: pilot, continuous or scanning (or 0-2) "
            "(default pilot)");

  // Sixteen Cyrillic letters are 32 bytes of UTF-8 but 16 once converted.
  Options o;
  const std::vector<std::string_view> cyrillic = {
      "--label",
      "\xD0\x90\xD0\x91\xD0\x92\xD0\x93\xD0\x94\xD0\x95\xD0\x96\xD0\x97"
      "\xD0\x98\xD0\x99\xD0\x9A\xD0\x9B\xD0\x9C\xD0\x9D\xD0\x9E\xD0\x9F"};
  EXPECT_EQ(ParseOptions(cyrillic, o), std::nullopt);
  EXPECT_EQ(o.state.label[15], 0xCF);
}

}  // namespace
}  // namespace krt::sim
