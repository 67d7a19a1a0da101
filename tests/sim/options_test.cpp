/*
 * Tests the emulator's command-line parsing: the text parsers for megahertz, tenths and chances,
 * ParseOptions filling an Options from argument views and returning nullopt or an error message,
 * and PlanUnits splitting one Options into a UnitPlan per generator. Each ParseOptions call gets a
 * fresh Options, except the message checks, which reuse one because only the returned text is
 * compared. PlanUnits is only ever called on an Options that ParseOptions accepted.
 */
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
  // The expected codes are eight per megahertz: 12.25 gives 98, 4.875 gives 39 and 65 gives 520.
  // Text that is not a multiple of 0.125, lies above 65, lacks digits on either side of the
  // separator, or has four decimals is refused. Comma and point both act as the separator.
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
  // Tenths take at most one decimal, so "99.95" is refused rather than rounded.
  const Level levels[] = {{"99.9", 999}, {"99,9", 999}, {"100", 1000}, {"99.95", {}}, {"x", {}}};
  for (const Level& c : levels) EXPECT_EQ(ParseTenths(c.text), c.tenths) << c.text;
}

TEST(SimOptions, ValuesLandInTheStateAndFaults) {
  // Both the spaced form and the "--opt=value" form are mixed in here, and the flags take no
  // value.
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
                                              "/tmp/r",
                                              "--generators",
                                              "8",
                                              "--second=2",
                                              "--ignore-writes",
                                              "--echo",
                                              "--noise",
                                              "0,05",
                                              "--seed",
                                              "18446744073709551615",
                                              "--latency",
                                              "16"};
  Options o;
  ASSERT_EQ(ParseOptions(args, o), std::nullopt);
  // Only F1, F4 and the sync slot are set: 98 in slot 0, 0 in slot 3 and 39 in slot 4. The
  // untouched slots 1 and 2 are expected to hold 40, the code that "5" gives.
  EXPECT_EQ(o.state.frequency, (std::array<uint32_t, 5>{98, 40, 40, 0, 39}));
  // "--level 100.0" is expected to be stored as this code, not as tenths; a raw code can be given
  // with --level-code below.
  EXPECT_EQ(o.state.level_code, 47);
  EXPECT_EQ(o.state.mode, 2);
  // Each of the six label characters becomes one byte, and the rest of the 16-byte array stays
  // zero.
  const std::array<uint8_t, 16> label{0xCA, 0xD0, 0xD2, '-', '0', '1'};
  EXPECT_EQ(o.state.label, label);
  EXPECT_EQ(o.state.number, 3);
  EXPECT_EQ(o.state.battery, 87);
  EXPECT_EQ(o.faults.garbage, 5u);
  EXPECT_EQ(o.faults.bad_crc, 7u);
  EXPECT_EQ(o.faults.missing, 1u);
  EXPECT_EQ(o.faults.cut, 0u);
  EXPECT_EQ(o.faults.hangup, 40u);
  EXPECT_TRUE(o.line.pace && o.faults.no_answer && o.verbose);
  EXPECT_EQ(o.link, "/tmp/x");
  EXPECT_EQ(o.received, "/tmp/r");
  EXPECT_EQ(o.generators, 8);
  // Passing --number on its own sets this flag, which PlanUnits uses to give every generator the
  // same number.
  EXPECT_TRUE(o.number_given);
  EXPECT_EQ(o.second, 2);
  EXPECT_TRUE(o.faults.ignore_writes && o.line.echo);
  // A chance of 0.05 is kept as parts per billion: 0.05 × 10^9 = 50 000 000.
  EXPECT_EQ(o.line.noise_per_billion, 50'000'000u);
  // The seed takes the full unsigned 64-bit range; one more, 2^64, is in the refused list.
  EXPECT_EQ(o.line.noise_seed, UINT64_MAX);
  // Latency is given in milliseconds and stored in nanoseconds: 16 ms becomes 16 000 000 ns.
  EXPECT_EQ(o.line.latency_ns, 16'000'000);

  Options code;
  const std::vector<std::string_view> raw = {"--level-code", "255"};
  ASSERT_EQ(ParseOptions(raw, code), std::nullopt);
  EXPECT_EQ(code.state.level_code, 255);
}

TEST(SimOptions, ChancesFromZeroToOne) {
  // Nine decimals is the finest step, one part per billion, and "1" maps to kCertain. Anything
  // above 1 or without a leading digit is refused.
  const std::pair<std::string_view, std::optional<uint32_t>> chances[] = {
      {"0", 0},
      {"1", kCertain},
      {"1.0", kCertain},
      {"0.05", 50'000'000},
      {"0,05", 50'000'000},
      {"0.000000001", 1},
      {"1.01", {}},
      {".5", {}},
      {"", {}},
  };
  for (const auto& [text, chance] : chances) EXPECT_EQ(ParseChance(text), chance) << text;
}

// Generator k of a bench is numbered k unless --number says otherwise, links at PATHk and logs
// after "[k] "; one generator alone keeps the path and logs as it is. The rest is shared.
TEST(SimOptions, EachGeneratorOfABenchIsPlannedApart) {
  struct Case {
    std::vector<std::string_view> args;
    std::vector<UnitPlan> want;  // state: only the number, label and F1 are compared
  };
  // This builds an expected plan; fields not set here stay at their defaults and are not compared.
  auto unit = [](uint8_t number, uint64_t seed, std::string link, std::string prefix) {
    UnitPlan p;
    p.state.number = number;
    p.line.noise_seed = seed;
    p.link = std::move(link);
    p.log_prefix = std::move(prefix);
    return p;
  };
  // With one generator the link is kept as given and the log prefix is empty. With several,
  // generator k gets link PATHk, prefix "[k] " and seed base+k−1: 10, 11 and 12 for base 10. The
  // default base is 1.
  const Case cases[] = {
      {{}, {unit(1, 1, "", "")}},
      {{"--link", "/tmp/k"}, {unit(1, 1, "/tmp/k", "")}},
      {{"--generators", "3", "--link", "/tmp/k", "--seed", "10"},
       {unit(1, 10, "/tmp/k1", "[1] "), unit(2, 11, "/tmp/k2", "[2] "),
        unit(3, 12, "/tmp/k3", "[3] ")}},
      {{"--generators", "2", "--number", "5"}, {unit(5, 1, "", "[1] "), unit(5, 2, "", "[2] ")}},
  };
  // Each generator records what it received in a file of its own.
  Options recorded;
  // The --received path is suffixed by generator number in the same way as the link.
  const std::vector<std::string_view> two = {"--generators", "2", "--received", "/tmp/r"};
  ASSERT_EQ(ParseOptions(two, recorded), std::nullopt);
  const std::vector<UnitPlan> files = PlanUnits(recorded);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].received, "/tmp/r1");
  EXPECT_EQ(files[1].received, "/tmp/r2");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.size());
    Options o;
    ASSERT_EQ(ParseOptions(c.args, o), std::nullopt);
    const std::vector<UnitPlan> got = PlanUnits(o);
    ASSERT_EQ(got.size(), c.want.size());
    for (std::size_t k = 0; k < got.size(); ++k) {
      EXPECT_EQ(got[k].state.number, c.want[k].state.number) << k;
      EXPECT_EQ(got[k].line.noise_seed, c.want[k].line.noise_seed) << k;
      EXPECT_EQ(got[k].link, c.want[k].link) << k;
      EXPECT_EQ(got[k].log_prefix, c.want[k].log_prefix) << k;
    }
  }
  // Settings that are not per generator reach every plan unchanged.
  Options shared;
  const std::vector<std::string_view> args = {"--generators", "2",         "--f1", "12.250",
                                              "--pace",       "--latency", "5"};
  ASSERT_EQ(ParseOptions(args, shared), std::nullopt);
  for (const UnitPlan& p : PlanUnits(shared)) {
    EXPECT_EQ(p.state.frequency[0], 98u);
    EXPECT_TRUE(p.line.pace);
    EXPECT_EQ(p.line.latency_ns, 5'000'000);
  }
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
  // Each case must be refused on its own: out-of-range values, a missing value, a value given to a
  // flag, an unknown option, and text the parsers reject.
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
      {"--generators", "0"},
      {"--generators", "9"},
      {"--second", "0"},
      {"--second", "9"},
      {"--noise", "1.000000001"},
      {"--noise", "1.5"},
      {"--noise", "0.0000000001"},
      {"--noise", "-0.1"},
      {"--noise", "5%"},
      {"--seed", "18446744073709551616"},
      {"--seed", "-1"},
      {"--seed", ""},
      {"--latency", "10001"},
      {"--latency", "1.5"},
      {"--echo=yes"},
  };
  for (const auto& args : bad) {
    Options o;
    EXPECT_NE(ParseOptions(args, o), std::nullopt) << args[0];
  }
  // Messages say what is wrong in words, with what was given made printable.
  Options m;
  // Control bytes in the given text are shown as \x with two uppercase hex digits, so the escape
  // byte prints as \x1B.
  EXPECT_EQ(ParseOptions(std::vector<std::string_view>{"--f\x1b[2J"}, m),
            "unknown option --f\\x1B[2J");
  EXPECT_EQ(ParseOptions(std::vector<std::string_view>{"--cut"}, m), "--cut needs a value (N)");
  EXPECT_EQ(ParseOptions(std::vector<std::string_view>{"--pace=1"}, m), "--pace takes no value");
  EXPECT_EQ(ParseOptions(std::vector<std::string_view>{"--mode", "fast"}, m),
            "--mode: \"fast\" is not what it takes: pilot, continuous, scanning or 0-2 "
            "(default pilot)");
  EXPECT_EQ(ParseOptions(std::vector<std::string_view>{"--noise", "x\x1b"}, m),
            "--noise: \"x\\x1B\" is not what it takes: flip one bit in a byte sent to the tool, "
            "with chance RATE, 0-1 per byte");

  // Sixteen Cyrillic letters are 32 bytes of UTF-8 but 16 once converted.
  Options o;
  // Sixteen two-byte UTF-8 letters: the length limit must apply to the converted bytes, or this
  // label would count as 32 and be refused like the 17-character ASCII one above.
  const std::vector<std::string_view> cyrillic = {
      "--label",
      "\xD0\x90\xD0\x91\xD0\x92\xD0\x93\xD0\x94\xD0\x95\xD0\x96\xD0\x97"
      "\xD0\x98\xD0\x99\xD0\x9A\xD0\x9B\xD0\x9C\xD0\x9D\xD0\x9E\xD0\x9F"};
  EXPECT_EQ(ParseOptions(cyrillic, o), std::nullopt);
  // The last letter fills byte 15, so nothing was cut off by the conversion.
  EXPECT_EQ(o.state.label[15], 0xCF);
}

}  // namespace
}  // namespace krt::sim
