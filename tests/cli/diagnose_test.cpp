// `krt01 diagnose` as a child process against the emulator's faults on a pseudo-terminal.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/child.h"
#include "tests/support/emulator.h"
#include "tests/support/temp_dir.h"

namespace krt {
namespace {

using Json = nlohmann::json;
using testing::ChildRun;
using testing::Emulator;
using testing::RunChild;
using testing::TempDir;

constexpr const char* kKrt01 = KRT01_PATH;
constexpr const char* kSim = KRT01_SIM_PATH;

std::vector<std::string> FindingIds(const Json& report) {
  std::vector<std::string> ids;
  for (const Json& f : report["findings"]) ids.push_back(f["finding"].get<std::string>());
  return ids;
}

struct DiagnoseTest : ::testing::Test {
  ChildRun Diagnose(const std::vector<std::string>& sim_args, std::vector<std::string> args) {
    Emulator sim(kSim, sim_args, dir / "sim.log");
    if (sim.path().empty()) return {};
    args.insert(args.begin(), "diagnose");
    return RunChild(kKrt01, args, {{"KRT01_COM1", sim.path()}});
  }
  TempDir dir;
};

// Each fault the emulator plays gives its own finding, the verdict that goes with it and the
// status `krt01 check` would give.
TEST_F(DiagnoseTest, EachFaultOnTheLineGivesItsFindingAndVerdict) {
  struct Case {
    std::vector<std::string> sim;
    std::vector<std::string> findings;  // the verdict rests on the first
    int status;
  };
  const Case cases[] = {
      {{}, {"complete"}, 0},
      {{"--no-answer"}, {"nothing"}, 3},
      {{"--echo"}, {"echo", "incomplete"}, 4},
      {{"--echo", "--no-answer"}, {"echo", "incomplete"}, 4},
      {{"--noise", "0.2", "--seed", "3"}, {"stray_bytes", "incomplete"}, 4},
      {{"--noise", "1"}, {"no_frames", "incomplete"}, 4},
      {{"--garbage", "40"}, {"stray_bytes", "incomplete"}, 4},
      {{"--second", "4"}, {"two_generators", "incomplete"}, 4},
      {{"--latency", "300"}, {"slow", "complete"}, 0},
      {{"--battery", "15"}, {"low_battery", "complete"}, 0},
      {{"--pace", "--hangup", "40"}, {"line_failure", "incomplete"}, 2},
  };
  for (const Case& c : cases) {
    std::string label;
    for (const std::string& arg : c.sim) label += (label.empty() ? "" : " ") + arg;
    SCOPED_TRACE(label);
    const ChildRun run = Diagnose(c.sim, {"--json"});
    EXPECT_EQ(run.status, c.status) << run.err;
    const Json report = Json::parse(run.out, nullptr, false);
    ASSERT_FALSE(report.is_discarded()) << run.out;
    std::vector<std::string> found = FindingIds(report);
    // A loaded machine may hold either program back long enough for answers to look late;
    // only the latency fault must be found slow.
    if (c.findings.front() != "slow") std::erase(found, "slow");
    EXPECT_EQ(found, c.findings);
    if (found == c.findings) {
      EXPECT_EQ(report["verdict"]["finding"], c.findings.front());
    }
    EXPECT_EQ(report["status"], c.status);
    EXPECT_EQ(report["port"], "COM1");
    // A pseudo-terminal has no modem lines and keeps no counts.
    EXPECT_TRUE(report["modem_lines"].is_null());
    EXPECT_TRUE(report["error_counters"].is_null());
    EXPECT_EQ(report["check"]["sent"],
              "55 03 00 03 55 03 01 02 55 03 02 01 55 03 03 00 55 03 04 07 55 04 04 55 08 08");
    if (label == "--echo") {
      EXPECT_EQ(report["findings"][0]["reply"], true);
      EXPECT_EQ(report["findings"][0]["bytes"], 26);
      EXPECT_EQ(report["check"]["received"].get<std::string>().substr(0, 11), "55 03 00 03");
    }
    if (label == "--second 4") {
      EXPECT_EQ(report["findings"][0]["generators"], Json::array({1, 4}));
    }
    if (label == "--battery 15") {
      EXPECT_EQ(report["findings"][0]["charge"], 15);
    }
  }
}

// The text form: a heading, one line for each check in the order they complete, then the
// findings, the verdict and what to try; the trace on standard error when asked.
TEST_F(DiagnoseTest, TextHasALineForEachCheckThenTheVerdict) {
  const ChildRun run = Diagnose({"--echo"}, {"--trace"});
  EXPECT_EQ(run.status, 4) << run.err;
  EXPECT_EQ(run.out.rfind("Diagnosis of COM1\n  port:            COM1 is /dev/pts/", 0), 0u)
      << run.out;
  std::size_t at = 0;
  for (const char* part :
       {"\n  device:", "\n  open:            opened", "\n  line settings:   19200 baud",
        "\n  modem lines:     not reported by this driver", "\n  error counters:  not reported",
        "\n  check:           26 bytes sent; 96 bytes received", "\n  received:        55 03 00 03",
        "\n  after the read:  ", "\n  answers:         accepted: F1, F2, F3, F4 and sync",
        "\n  line errors:     not reported", "\nFindings:\n  - The request came back",
        "\nVerdict: The adapter or cable echoes", "\nWhat to try: Switch the echo off"}) {
    const std::size_t found = run.out.find(part, at);
    EXPECT_NE(found, std::string::npos) << part << " after byte " << at << " in\n" << run.out;
    if (found != std::string::npos) at = found;
  }
  EXPECT_EQ(run.out.find('\x1b'), std::string::npos);
  EXPECT_NE(run.err.find("Запрос: начало"), std::string::npos) << run.err;
}

TEST_F(DiagnoseTest, APortThatCannotBeOpenedIsExplained) {
  const ChildRun missing = RunChild(kKrt01, {"diagnose", "--port", dir / "ttyUSB9", "--json"});
  EXPECT_EQ(missing.status, 2);
  const Json report = Json::parse(missing.out, nullptr, false);
  ASSERT_FALSE(report.is_discarded()) << missing.out;
  EXPECT_EQ(FindingIds(report), std::vector<std::string>{"missing"});
  EXPECT_EQ(report["open"]["error"]["kind"], "missing");
  EXPECT_TRUE(report["check"].is_null());
  EXPECT_EQ(report["verdict"]["cause"], "There is no device behind " + dir / "ttyUSB9" + ".");
}

// A failed Check in `krt01 check` points to the diagnosis on its last line.
TEST_F(DiagnoseTest, AFailedCheckPointsToTheDiagnosis) {
  Emulator sim(kSim, {"--no-answer"}, dir / "sim.log");
  ASSERT_FALSE(sim.path().empty());
  const ChildRun check = RunChild(kKrt01, {"check"}, {{"KRT01_COM1", sim.path()}});
  EXPECT_EQ(check.status, 3);
  EXPECT_EQ(check.err,
            "krt01: COM1: No answer from the generator — krt01 diagnose --port COM1 for details\n");
  const ChildRun missing = RunChild(kKrt01, {"check", "--port", dir / "ttyUSB9"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.err, "krt01: " + dir / "ttyUSB9" +
                             ": missing: no device is connected there — krt01 diagnose --port " +
                             dir / "ttyUSB9" + " for details\n");
}

}  // namespace
}  // namespace krt
