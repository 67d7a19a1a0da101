#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "link/exchange_loop.h"
#include "link/posix_serial_port.h"
#include "link/sequencer.h"
#include "tests/support/emulator.h"
#include "tests/support/fake_window.h"
#include "tests/support/files.h"
#include "tests/support/holding_child.h"
#include "tests/support/temp_dir.h"
#include "tests/support/trace_text.h"
#include "trace/messages.h"
#include "trace/trace.h"

namespace krt {
namespace {

namespace fs = std::filesystem;
using testing::Emulator;
using testing::FakeWindow;
using testing::HoldingChild;
using testing::ReadText;
using testing::TempDir;
using testing::WriteText;

constexpr const char* kSim = KRT01_SIM_PATH;

// The tool's side: a real port and sequencer, COM1 mapped to `device`, the window faked.
struct Tool {
  explicit Tool(const std::string& device)
      : device_(device),
        port(clock, DeviceTree{empty_dev.path(), empty_dev.path(),
                               [this](const char* name) -> const char* {
                                 return std::string_view(name) == "KRT01_COM1" ? device_.c_str()
                                                                               : nullptr;
                               }}),
        trace(clock),
        sequencer(port, trace, window,
                  [this](std::string_view line) { reports.emplace_back(line); }) {}

  // Runs the exchange as the command line does: a tick every 20 ms from the start and one
  // whenever the port's descriptor has what the exchange awaits. The port's own deadlines end
  // every exchange; ctest's timeout catches one that would not end.
  void Run() { RunExchange(sequencer, clock); }

  // The trace lines with their "%5u - " stamps taken off.
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines = testing::Lines(trace.Text());
    for (std::string& line : lines) {
      if (line.find(" - ") == 5) line.erase(0, 8);
    }
    return lines;
  }
  std::vector<std::string> ParserLines() const {
    std::vector<std::string> errors;
    for (const std::string& line : Lines()) {
      if (line.rfind("ERROR:", 0) == 0) errors.push_back(line);
    }
    return errors;
  }
  bool Traced(const std::string& line) const {
    const auto lines = Lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  std::string device_;
  TempDir empty_dev;  // no real serial device may stand in for COM1
  SteadyClock clock;
  PosixSerialPort port;
  Trace trace;
  FakeWindow window;
  std::vector<std::string> reports;
  Sequencer sequencer;
};

// A trace format filled in (elapsed 0, then `args`), with its stamp and line feed taken off.
template <typename... Args>
std::string Line(const char* format, Args... args) {
  std::string line = testing::Rec(format, 0u, static_cast<unsigned>(args)...);
  if (!line.empty() && line.back() == '\n') line.pop_back();
  return line.substr(8);
}

// A child process that opens `path` and takes the flock the tool takes, and keeps both until
// it is released (or the test ends).
HoldingChild LockHolder(const std::string& path) {
  return HoldingChild([path] {
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
    return fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
  });
}

struct EmulatorTest : ::testing::Test {
  std::string log_path() const { return dir.path() + "/sim.log"; }
  TempDir dir;
};

TEST_F(EmulatorTest, SettingsWriteThenQueryReturnsTheSameValues) {
  Emulator sim(kSim, {"--verbose", "--battery", "87"}, log_path());
  ASSERT_FALSE(sim.path().empty());
  Tool tool(sim.path());
  FakeWindow& w = tool.window;
  w.fields = {"12,250", " 0,000", "65,000", " 7,125", "118,0", "ABC", "1", " 4,875"};
  w.mode = 2;
  tool.sequencer.StartSettingsWrite();
  tool.Run();
  EXPECT_TRUE(tool.Traced(Line(msg::kReceived, 0)));  // nothing comes back after a write

  w.fields = FakeWindow().fields;
  w.mode = 0;
  tool.sequencer.StartQuery();
  tool.Run();
  EXPECT_TRUE(tool.Traced(Line(msg::kReceived, 96)));
  EXPECT_TRUE(tool.ParserLines().empty());
  const std::array<std::string, kFieldKindCount> want = {
      "12,250", " 0,000", "65,000", " 7,125", "118,0", "ABC" + std::string(13, ' '), "1", " 4,875"};
  EXPECT_EQ(w.fields, want);
  EXPECT_EQ(w.mode, 2);
  EXPECT_EQ(w.charge, " 87%");
  EXPECT_TRUE(w.AllEnabled());
  EXPECT_FALSE(tool.sequencer.PortOpen());
  EXPECT_TRUE(tool.Traced(Line(msg::kPortClosed)));

  sim.Stop();
  const std::string log = sim.Log();
  for (const char* line :
       {"set F1 12,250\n", "set F2  0,000\n", "set F3 65,000\n", "set F4  7,125\n",
        "set level 118,0 (code 71)\n", "set mode 2\n", "reply 96 bytes\n"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line;
  }
}

TEST_F(EmulatorTest, NumberWriteThenQuery) {
  Emulator sim(kSim, {}, log_path());
  Tool tool(sim.path());
  tool.window.fields[kFieldNumber] = "3";
  tool.window.fields[kFieldSync] = "12,875";
  tool.sequencer.StartNumberWrite();
  tool.Run();

  tool.window.fields = FakeWindow().fields;
  tool.sequencer.StartQuery();
  tool.Run();
  EXPECT_TRUE(tool.ParserLines().empty());
  EXPECT_EQ(tool.window.fields[kFieldNumber], "3");
  EXPECT_EQ(tool.window.fields[kFieldSync], "12,875");
  EXPECT_EQ(tool.window.fields[kFieldF1], " 5,000");
  EXPECT_TRUE(tool.window.AllEnabled());
}

// What the tool makes of replies the emulator spoils. In the default state no answer holds a
// 0x55 besides its sync byte, so the parser's search behaves as laid out here.
TEST_F(EmulatorTest, SpoiltRepliesGiveTheParserLines) {
  struct Case {
    std::vector<std::string> args;
    unsigned received;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {{"--no-answer"},
       0,
       {Line(msg::kParseJust, 0, 0), Line(msg::kParseLabel), Line(msg::kParseBattery)}},
      // The read stops at 96 bytes: the battery answer is pushed out.
      {{"--garbage", "5"}, 96, {Line(msg::kParseBattery)}},
      // The search restarts inside the bad answer, the label answer is taken for a fifth
      // frequency answer, and the battery answer is too short for one.
      {{"--bad-crc", "2"},
       96,
       {Line(msg::kParseCrc, 1), Line(msg::kParseLen, 4, 18), Line(msg::kParseJust, 4, 8),
        Line(msg::kParseLabel), Line(msg::kParseBattery)}},
      {{"--missing", "7"}, 87, {Line(msg::kParseBattery)}},
      {{"--cut", "65"}, 65, {Line(msg::kParseLabel), Line(msg::kParseBattery)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    Emulator sim(kSim, c.args, log_path());
    ASSERT_FALSE(sim.path().empty());
    Tool tool(sim.path());
    tool.sequencer.StartQuery();
    tool.Run();
    EXPECT_TRUE(tool.Traced(Line(msg::kReceived, c.received)));
    EXPECT_EQ(tool.ParserLines(), c.lines);
    EXPECT_TRUE(tool.window.AllEnabled());
    EXPECT_FALSE(tool.sequencer.PortOpen());
    EXPECT_EQ(tool.Lines().back(), Line(msg::kPortClosed));
  }
}

// The line drops after 40 bytes of the reply, while the tool is reading it at the line rate.
TEST_F(EmulatorTest, HangUpMidReplyEndsTheExchangeAndTheEmulator) {
  const std::string link = dir.path() + "/krt01";
  Emulator sim(kSim, {"--verbose", "--pace", "--hangup", "40", "--f1", "12.250", "--link", link},
               log_path());
  ASSERT_FALSE(sim.path().empty());
  // The link follows the path line.
  ASSERT_TRUE(sim.LinkAppears(link));
  Tool tool(link);
  tool.sequencer.StartQuery();
  tool.Run();
  EXPECT_TRUE(tool.window.AllEnabled());
  EXPECT_FALSE(tool.sequencer.PortOpen());
  EXPECT_EQ(tool.Lines().back(), Line(msg::kPortClosed));
  // Three whole frequency answers came before the drop.
  EXPECT_TRUE(tool.Traced(Line(msg::kReceived, 40)));
  EXPECT_EQ(tool.window.fields[kFieldF1], "12,250");
  EXPECT_FALSE(tool.reports.empty());

  ASSERT_TRUE(sim.EndsWithin(std::chrono::milliseconds(5000))) << sim.Log();
  std::error_code ignored;
  EXPECT_FALSE(fs::exists(fs::symlink_status(link, ignored)));

  // With the emulator gone the next exchange fails to open and still gives everything back.
  tool.sequencer.StartQuery();
  tool.Run();
  EXPECT_EQ(tool.window.port_errors, 1);
  EXPECT_TRUE(tool.window.AllEnabled());
}

// Another process holds the emulator's port with the same lock the tool takes.
TEST_F(EmulatorTest, PortHeldByAnotherProcessShowsTheBox) {
  Emulator sim(kSim, {}, log_path());
  ASSERT_FALSE(sim.path().empty());
  HoldingChild holder = LockHolder(sim.path());
  ASSERT_TRUE(holder.holds());

  Tool tool(sim.path());
  for (int command = 0; command < 3; ++command) {
    SCOPED_TRACE(command);
    if (command == 0) tool.sequencer.StartSettingsWrite();
    if (command == 1) tool.sequencer.StartNumberWrite();
    if (command == 2) tool.sequencer.StartQuery();
    tool.Run();
    EXPECT_EQ(tool.window.port_errors, command + 1);
    EXPECT_TRUE(tool.window.AllEnabled());
    EXPECT_FALSE(tool.sequencer.PortOpen());
  }
  EXPECT_FALSE(tool.Traced(Line(msg::kQueryStart)));

  holder.Release();
  // Released, the port works again.
  tool.sequencer.StartQuery();
  tool.Run();
  EXPECT_TRUE(tool.Traced(Line(msg::kReceived, 96)));
  EXPECT_EQ(tool.window.port_errors, 3);
}

TEST_F(EmulatorTest, PathsThatAreNoPortShowTheBox) {
  const std::string file = dir.path() + "/plain";
  WriteText(file, "not a tty");
  for (const std::string& path : {dir.path() + "/missing", dir.path(), file}) {
    SCOPED_TRACE(path);
    Tool tool(path);
    tool.sequencer.StartQuery();
    tool.Run();
    EXPECT_EQ(tool.window.port_errors, 1);
    EXPECT_TRUE(tool.window.AllEnabled());
    EXPECT_FALSE(tool.sequencer.PortOpen());
    EXPECT_EQ(tool.Lines(), std::vector<std::string>{Line(msg::kPortClosed)});
    EXPECT_EQ(ReadText(file), "not a tty");
  }
}

TEST_F(EmulatorTest, LinkReplacesAStaleLinkOnlyAndGoesOnExit) {
  const std::string link = dir.path() + "/krt01";
  fs::create_symlink(dir.path() + "/gone", link);
  {
    Emulator sim(kSim, {"--link", link}, log_path());
    ASSERT_TRUE(sim.LinkAppears(link));
    const int status = sim.Stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::error_code ignored;
    EXPECT_FALSE(fs::exists(fs::symlink_status(link, ignored)));
  }
  const std::string file = dir.path() + "/taken";
  WriteText(file, "keep");
  Emulator refused(kSim, {"--link", file}, log_path());
  ASSERT_TRUE(refused.EndsWithin(std::chrono::milliseconds(5000)));
  EXPECT_TRUE(WIFEXITED(refused.status()) && WEXITSTATUS(refused.status()) != 0);
  EXPECT_EQ(ReadText(file), "keep");
  EXPECT_NE(refused.Log().find("not a symlink"), std::string::npos);
}

}  // namespace
}  // namespace krt
