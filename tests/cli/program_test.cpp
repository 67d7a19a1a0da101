#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/settings_file.h"
#include "protocol/frames.h"
#include "tests/support/bytes.h"
#include "tests/support/child.h"
#include "tests/support/emulator.h"
#include "tests/support/fifo.h"
#include "tests/support/files.h"
#include "tests/support/reference_reply.h"
#include "tests/support/spawn.h"
#include "tests/support/temp_dir.h"

namespace krt {
namespace {

using testing::Bytes;
using testing::ChildRun;
using testing::Emulator;
using testing::RunChild;
using testing::TempDir;

constexpr const char* kKrt01 = KRT01_PATH;
constexpr const char* kSim = KRT01_SIM_PATH;

// A generator holding a value of every kind that is not the emulator's default.
const std::vector<std::string> kBench = {"--f1",   "12.250", "--f2",    "0",         "--f3",
                                         "65",     "--f4",   "7.125",   "--level",   "118",
                                         "--mode", "2",      "--label", "ПРИВЕТ 1",  "--number",
                                         "3",      "--sync", "12.875",  "--battery", "87"};

// As krt01 prints it in the C locale, which every child here runs in unless a test says
// otherwise.
const char kBenchListing[] =
    "F1:       12.250 MHz\n"
    "F2:        0.000 MHz\n"
    "F3:       65.000 MHz\n"
    "F4:        7.125 MHz\n"
    "Level:    118.0\n"
    "Mode:     Scanning\n"
    "Label:    \"ПРИВЕТ 1\"\n"
    "Number:   3\n"
    "Sync:     12.875 MHz\n"
    "Battery:   87%\n";
const bool kInTheCLocale = setenv("LC_ALL", "C.UTF-8", 1) == 0;

const char kBenchFile[] =
    "{\n"
    "  \"format\": 1,\n"
    "  \"f1\": 12.25,\n"
    "  \"f2\": 0.0,\n"
    "  \"f3\": 65.0,\n"
    "  \"f4\": 7.125,\n"
    "  \"level\": 118.0,\n"
    "  \"mode\": \"scanning\",\n"
    "  \"label\": \"ПРИВЕТ 1\",\n"
    "  \"number\": 3,\n"
    "  \"sync\": 12.875,\n"
    "  \"battery\": 87\n"
    "}\n";

// The emulator's log lines that start with `prefix`.
std::vector<std::string> LogLines(const std::string& log, const std::string& prefix) {
  std::vector<std::string> lines;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(prefix, 0) == 0) lines.push_back(line);
  }
  return lines;
}

// Every frame the emulator received, in order: its "rx 55 01 ... (name)" lines.
Bytes ReceivedBytes(const std::string& log) {
  Bytes bytes;
  for (const std::string& line : LogLines(log, "rx ")) {
    std::istringstream hex(line.substr(3, line.find(" (") - 3));
    for (unsigned b; hex >> std::hex >> b;) bytes.push_back(static_cast<uint8_t>(b));
  }
  return bytes;
}

// The byte listing that follows the trace's "ЗАПИСЬ: начало" record in `err`.
Bytes TracedWrite(const std::string& err) {
  Bytes bytes;
  std::istringstream in(err);
  std::string line;
  while (std::getline(in, line) && line.find(" - ЗАПИСЬ: начало") == std::string::npos) {
  }
  static const std::regex kListing("( [0-9]{3})+");
  while (std::getline(in, line) && std::regex_match(line, kListing)) {
    std::istringstream numbers(line);
    for (unsigned b; numbers >> b;) bytes.push_back(static_cast<uint8_t>(b));
  }
  return bytes;
}

struct ProgramTest : ::testing::Test {
  // krt01 with COM1 mapped to `device`, as a user maps it.
  ChildRun Krt01(const std::vector<std::string>& args, const std::string& device,
                 const std::string& input = "/dev/null") {
    return RunChild(kKrt01, args, {{"KRT01_COM1", device}}, input);
  }
  std::string log_path() const { return dir / "sim.log"; }
  TempDir dir;
};

TEST_F(ProgramTest, CheckPrintsEveryValueAsTheWindowShowsIt) {
  std::vector<std::string> args = kBench;
  args.push_back("--verbose");
  Emulator sim(kSim, args, log_path());
  ASSERT_FALSE(sim.path().empty());

  const ChildRun by_com1 = Krt01({"check"}, sim.path());
  EXPECT_EQ(by_com1.status, 0) << by_com1.err;
  EXPECT_EQ(by_com1.out, kBenchListing);
  EXPECT_EQ(by_com1.err, "");

  const ChildRun by_path = RunChild(kKrt01, {"check", "--port", sim.path()});
  EXPECT_EQ(by_path.status, 0) << by_path.err;
  EXPECT_EQ(by_path.out, kBenchListing);

  const ChildRun json = Krt01({"check", "--json"}, sim.path());
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(json.out, kBenchFile);
  EXPECT_EQ(LogLines(sim.Log(), "reply ").size(), 3u);
}

TEST_F(ProgramTest, TextHasTheLocalesDecimalSeparatorAndJsonAPoint) {
  ASSERT_TRUE(kInTheCLocale);
  // A Russian locale, made here from the C library's sources so that none need be installed.
  const std::string locales = dir / "locales";
  std::filesystem::create_directories(locales);
  const ChildRun made =
      RunChild("/usr/bin/localedef", {"-i", "ru_RU", "-f", "UTF-8", locales + "/ru_RU.UTF-8"});
  ASSERT_EQ(made.status, 0) << made.err;
  Emulator sim(kSim, kBench, log_path());
  ASSERT_FALSE(sim.path().empty());
  const std::map<std::string, std::string> russian = {
      {"KRT01_COM1", sim.path()}, {"LOCPATH", locales}, {"LC_ALL", "ru_RU.UTF-8"}};

  const ChildRun check = RunChild(kKrt01, {"check"}, russian);
  EXPECT_EQ(check.status, 0) << check.err;
  std::string with_commas = kBenchListing;
  std::replace(with_commas.begin(), with_commas.end(), '.', ',');
  EXPECT_EQ(check.out, with_commas);
  const ChildRun json = RunChild(kKrt01, {"check", "--json"}, russian);
  EXPECT_EQ(json.out, kBenchFile);
  // A locale the system does not have is the C locale.
  EXPECT_EQ(
      RunChild(kKrt01, {"check"}, {{"KRT01_COM1", sim.path()}, {"LC_ALL", "xx_XX.UTF-8"}}).out,
      kBenchListing);
  const ChildRun set = RunChild(kKrt01, {"set", "--level", "100,0"}, russian);
  EXPECT_EQ(set.err, "krt01: level: 100,0 became 99,9\n");
}

// The window, after loading the file a Check of the bench generator wrote, holds these texts;
// its Set sends the settings message built from them (the label as typed into an emptied
// field, so ended by zero bytes), and its number Set the number message.
TEST_F(ProgramTest, CheckJsonThenSetFromSendsTheWindowsMessagesByteForByte) {
  const std::string file = dir / "bench3.json";
  {
    Emulator bench(kSim, kBench, dir / "bench.log");
    const ChildRun check = Krt01({"check", "--json"}, bench.path());
    ASSERT_EQ(check.status, 0) << check.err;
    testing::WriteText(file, check.out);
  }
  SettingsTexts window;
  window.frequency = {"12,250", " 0,000", "65,000", " 7,125"};
  window.level = "118,0";
  window.mode = 2;
  window.label = "\xCF\xD0\xC8\xC2\xC5\xD2 1";
  const Bytes settings = testing::ToBytes(BuildSettingsMessage(window));
  const Bytes number = testing::ToBytes(BuildNumberMessage("3", "12,875"));

  Emulator fresh(kSim, {"--verbose", "--battery", "87"}, log_path());
  const ChildRun set = Krt01({"set", "--from", file, "--trace"}, fresh.path());
  EXPECT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(set.out, "");
  EXPECT_EQ(TracedWrite(set.err), settings) << set.err;
  // Every value came from the file: no Check went first.
  EXPECT_EQ(ReceivedBytes(fresh.Log()), settings);

  // The number from standard input this time.
  const ChildRun num = Krt01({"--trace", "number", "--from", "-"}, fresh.path(), file);
  EXPECT_EQ(num.status, 0) << num.err;
  EXPECT_EQ(TracedWrite(num.err), number) << num.err;
  EXPECT_EQ(ReceivedBytes(fresh.Log()), testing::Concat({settings, number}));

  const ChildRun check = Krt01({"check"}, fresh.path());
  EXPECT_EQ(check.out, kBenchListing);
}

TEST_F(ProgramTest, PartialWritesKeepTheGeneratorsOtherValues) {
  std::vector<std::string> args = kBench;
  args.push_back("--verbose");
  Emulator sim(kSim, args, log_path());

  const ChildRun set =
      Krt01({"set", "--f2", "75", "--clamp", "--label", "NEW", "--verify"}, sim.path());
  EXPECT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(set.err, "krt01: F2: 75 became 65.000\n");
  const ChildRun number = Krt01({"number", "5", "--verify"}, sim.path());
  EXPECT_EQ(number.status, 0) << number.err;

  const ChildRun check = Krt01({"check", "--json"}, sim.path());
  ASSERT_EQ(check.status, 0) << check.err;
  config::Result<config::Settings> now = config::ParseSettingsFile(check.out);
  config::Result<config::Settings> before = config::ParseSettingsFile(kBenchFile);
  ASSERT_TRUE(now && before);
  before.value->frequency[1] = 520;
  before.value->label = "NEW";
  before.value->number = 5;
  EXPECT_EQ(*now.value, *before.value) << check.out;
  // A Check before each write and one after it; then the final Check.
  EXPECT_EQ(LogLines(sim.Log(), "reply ").size(), 5u);
}

// A level code outside 10-71 shows as a level no code of the settings message carries; the
// file states what was read, so the level is null there, and the reason is on standard error.
TEST_F(ProgramTest, CheckJsonWritesALevelOutsideTheCodesAsNull) {
  struct Case {
    const char* code;
    const char* field;  // the level field's text, as the listing shows it too
    const char* shown;  // as messages show a text
  };
  for (const Case& c :
       {Case{"9", " 71.3", "71.3"}, Case{"255", "256.8", "256.8"}, Case{"0", " 64.6", "64.6"}}) {
    SCOPED_TRACE(c.code);
    std::vector<std::string> args = kBench;
    args.insert(args.end(), {"--level-code", c.code});
    Emulator sim(kSim, args, log_path());
    ASSERT_FALSE(sim.path().empty());

    const ChildRun text = Krt01({"check"}, sim.path());
    EXPECT_NE(text.out.find(std::string("Level:    ") + c.field + "\n"), std::string::npos)
        << text.out;

    const ChildRun json = Krt01({"check", "--json"}, sim.path());
    EXPECT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(json.err, std::string("krt01: level: the generator reported ") + c.shown + " (code " +
                            c.code +
                            "), which is none of its levels 72.0 to 118.0; written as null\n");
    EXPECT_NE(json.out.find("\"level\": null,\n"), std::string::npos) << json.out;
    config::Result<config::Settings> read = config::ParseSettingsFile(json.out);
    config::Result<config::Settings> bench = config::ParseSettingsFile(kBenchFile);
    ASSERT_TRUE(read && bench) << read.error.message;
    bench.value->level.reset();
    EXPECT_EQ(*read.value, *bench.value);
  }
}

// The settings message's 16 label bytes as each source of a label gives them, at the bytes the
// generator received: a label given as text is typed into an emptied field (its characters,
// then zero bytes); one kept from the Check goes back as the window sends it after that Check.
TEST_F(ProgramTest, ALabelGoesOutAsTypedOrAsTheCheckShowedIt) {
  const std::string file = dir / "label.json";
  testing::WriteText(file, R"({"f1": 5, "f2": 5, "f3": 5, "f4": 5, "level": 99.9,)"
                           R"( "mode": "pilot", "label": "VM-USB"})");
  const std::vector<std::string> rest = {"--f1", "5", "--f2",    "5",    "--f3",   "5",
                                         "--f4", "5", "--level", "99.9", "--mode", "pilot"};
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string label;  // the message's 16 label bytes
  };
  std::vector<std::string> by_option = rest;
  by_option.insert(by_option.end(), {"--label", "VM-USB  "});
  // The command line reads pipes too; the one case that opens it reads this once.
  testing::FifoFeeder fifo(dir / "label.fifo", testing::ReadText(file));
  ASSERT_TRUE(fifo.made());
  const std::vector<Case> cases = {
      {"--label", by_option, "VM-USB" + std::string(10, '\0')},
      {"a file's label", {"--from", file}, "VM-USB" + std::string(10, '\0')},
      {"a label from a FIFO", {"--from", fifo.path()}, "VM-USB" + std::string(10, '\0')},
      {"kept from the Check", rest, "\xCF\xD0\xC8\xC2\xC5\xD2 1" + std::string(8, ' ')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = kBench;
    args.push_back("--verbose");
    Emulator sim(kSim, args, log_path());
    ASSERT_FALSE(sim.path().empty());
    std::vector<std::string> set = {"set"};
    set.insert(set.end(), c.args.begin(), c.args.end());
    const ChildRun run = Krt01(set, sim.path());
    ASSERT_EQ(run.status, 0) << run.err;

    SettingsTexts window;
    window.frequency = {" 5,000", " 5,000", " 5,000", " 5,000"};
    window.level = " 99,9";
    window.mode = 0;
    window.label = c.label;
    const Bytes message = testing::ToBytes(BuildSettingsMessage(window));
    const Bytes received = ReceivedBytes(sim.Log());
    ASSERT_GE(received.size(), message.size()) << sim.Log();
    const Bytes written(received.end() - static_cast<std::ptrdiff_t>(message.size()),
                        received.end());
    EXPECT_EQ(written, message) << sim.Log();
    // The text frame ends the message: its 16 bytes, then its checksum.
    const auto label_end = written.end() - 1;
    EXPECT_EQ(Bytes(label_end - static_cast<std::ptrdiff_t>(kLabelSize), label_end),
              Bytes(c.label.begin(), c.label.end()));
  }
}

// What each fault of the generator makes of each command: the status, a part of what standard
// error says, and whether settings reached the generator.
TEST_F(ProgramTest, EachFaultGivesItsExitStatusAndWritesOnlyWhatItMay) {
  const std::vector<std::string> all_settings = {"set",  "--f1",   "20",    "--f2",    "20",
                                                 "--f3", "20",     "--f4",  "20",      "--level",
                                                 "99.9", "--mode", "pilot", "--label", "ALL"};
  const auto with = [](std::vector<std::string> args, std::vector<std::string> more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  struct Case {
    std::vector<std::string> sim;
    std::vector<std::string> krt01;
    int status;
    const char* said;
    bool written;
  };
  const Case cases[] = {
      {{"--no-answer"},
       {"check"},
       3,
       "krt01: COM1: No answer from the generator — krt01 diagnose --port COM1 for details\n",
       false},
      {{"--no-answer"},
       {"set", "--f1", "20"},
       3,
       "nothing written: F2, F3, F4, level, mode and label were neither given nor read",
       false},
      // Every value given: nothing to read first, and a write expects no answer.
      {{"--no-answer"}, all_settings, 0, "", true},
      {{"--no-answer"}, with(all_settings, {"--verify"}), 3, "verify: F1, F2, F3, F4,", true},
      {{"--bad-crc", "3"},
       {"check"},
       4,
       "Answer incomplete: F3 rejected, bad checksum; label, number and battery not read",
       false},
      {{"--missing", "6"},
       {"set", "--f1", "20"},
       4,
       "nothing written: label was neither given nor read from the generator",
       false},
      // The search for the next answer takes the label answer for a fifth frequency answer.
      {{"--bad-crc", "1"},
       with(all_settings, {"--verify"}),
       4,
       "verify: F1 and label not read back",
       true},
      // The battery is not among the values a write needs.
      {{"--missing", "7"}, {"set", "--f1", "20", "--verify"}, 0, "", true},
      // The sync frequency is in the frequency answers, the number in the label answer.
      {{"--cut", "65"}, {"number", "2"}, 0, "", true},
      {{"--cut", "65"}, {"number", "2", "--verify"}, 4, "verify: number not read back", true},
      {{"--garbage", "5"}, {"check"}, 4, "battery not read", false},
      {{"--pace", "--hangup", "40"}, {"check"}, 2, "krt01: COM1: ", false},
      {{"--hangup", "0"}, {"set", "--level", "80"}, 2, "krt01: COM1: ", false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> sim_args = c.sim;
    sim_args.push_back("--verbose");
    Emulator sim(kSim, sim_args, log_path());
    ASSERT_FALSE(sim.path().empty());
    const ChildRun run = Krt01(c.krt01, sim.path());
    SCOPED_TRACE(c.sim[0] + " " + c.krt01[0] + ": " + run.err);
    EXPECT_EQ(run.status, c.status);
    EXPECT_NE(run.err.find(c.said), std::string::npos);
    if (c.status == 0) {
      EXPECT_EQ(run.err, "");
    }
    sim.Stop();
    EXPECT_EQ(!LogLines(sim.Log(), "set ").empty(), c.written);
  }
}

TEST_F(ProgramTest, AnUnavailablePortGivesStatusTwoAndTheWindowsReason) {
  const std::string plain = dir / "plain";
  testing::WriteText(plain, "not a tty");
  struct Case {
    std::vector<std::string> args;
    const char* said;
  };
  const Case cases[] = {
      {{"check", "--port", dir / "missing"}, "missing"},
      {{"set", "--f1", "20", "--port", plain}, "not a serial device"},
      {{"number", "1", "--port", dir.path()}, "not a serial device"},
  };
  for (const Case& c : cases) {
    const ChildRun run = RunChild(kKrt01, c.args);
    SCOPED_TRACE(run.err);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err.rfind("krt01: " + c.args.back() + ": ", 0), 0u);
    EXPECT_NE(run.err.find(c.said), std::string::npos);
    EXPECT_EQ(run.out, "");
  }
  // A COM name mapped to a device that is not there.
  const ChildRun none =
      RunChild(kKrt01, {"check", "--port", "COM4"}, {{"KRT01_COM4", dir / "missing"}});
  EXPECT_EQ(none.status, 2);
  EXPECT_EQ(none.err.rfind("krt01: COM4 (" + dir / "missing" + "): missing", 0), 0u) << none.err;
  EXPECT_EQ(testing::ReadText(plain), "not a tty");

  // /dev/tty stands for the controlling terminal, which a session of its own does not have.
  const ChildRun tty =
      RunChild("/usr/bin/setsid", {"--wait", kKrt01, "check", "--port", "/dev/tty"});
  EXPECT_EQ(tty.status, 2);
  EXPECT_EQ(tty.err,
            "krt01: /dev/tty: missing: it stands for the controlling terminal, and this program "
            "runs without one — krt01 diagnose --port /dev/tty for details\n");
}

TEST_F(ProgramTest, APortInUseIsBusyForASecondProgramAndASecondKrt01) {
  Emulator sim(kSim, {"--verbose"}, log_path());
  {
    const int fd = open(sim.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    const ChildRun run = Krt01({"check"}, sim.path());
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("krt01: COM1 (" + sim.path() + "): busy"), std::string::npos) << run.err;
    close(fd);
  }
  // The first waits up to 584 ms for a reply to its write, holding the port.
  testing::Child first(kKrt01,
                       {"set", "--f1", "20", "--f2", "20", "--f3", "20", "--f4", "20", "--level",
                        "80", "--mode", "pilot", "--label", "FIRST"},
                       {{"KRT01_COM1", sim.path()}});
  sim.WaitForLog("set label");
  const ChildRun second = Krt01({"check"}, sim.path());
  EXPECT_EQ(second.status, 2);
  EXPECT_NE(second.err.find("busy"), std::string::npos) << second.err;
  EXPECT_EQ(first.Wait().status, 0);
  EXPECT_EQ(LogLines(sim.Log(), "reply ").size(), 0u);
}

// A generator on a pty of the test's own: it takes every message and answers every query with
// the reference reply whatever it was set to, or hangs up the line once it has taken a whole
// settings message.
class StubbornGenerator {
 public:
  explicit StubbornGenerator(bool hang_up_after_write) : hang_up_(hang_up_after_write) {
    if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) return;
    // Kept from krt01, or its copy of the master would keep the line up.
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(slave_, F_SETFD, FD_CLOEXEC);
    termios raw{};
    tcgetattr(slave_, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave_, TCSANOW, &raw);
    path_ = ttyname(slave_);
    thread_ = std::thread([this] { Serve(); });
  }
  ~StubbornGenerator() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
  }
  const std::string& path() const { return path_; }

 private:
  void Serve() {
    Bytes seen;
    std::size_t total = 0;
    while (!stop_) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 10) <= 0 || (p.revents & POLLIN) == 0) continue;
      uint8_t buffer[256];
      const ssize_t n = read(master_, buffer, sizeof buffer);
      if (n <= 0) continue;
      seen.insert(seen.end(), buffer, buffer + n);
      total += static_cast<std::size_t>(n);
      if (hang_up_ && total >= kSettingsMessageSize) {
        close(master_);
        master_ = -1;
        return;
      }
      if (seen.size() >= 3 && seen[seen.size() - 3] == kSync && seen[seen.size() - 2] == 0x08 &&
          seen.back() == 0x08) {
        const Bytes reply = testing::ReferenceReply();
        (void)!write(master_, reply.data(), reply.size());
        seen.clear();
      }
    }
  }

  bool hang_up_;
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST_F(ProgramTest, VerifyNamesEveryValueTheGeneratorDidNotTake) {
  StubbornGenerator generator(false);
  ASSERT_FALSE(generator.path().empty());
  // The reference reply holds F1 12,000, F2 12,250, F3 25,000, F4 65,000, level 118,0 and
  // Scanning (from its last frequency answer), label "KRT-01 GEN 3", number 3, sync 4,875.
  const ChildRun set = RunChild(kKrt01, {"set", "--f1", "13", "--f2", "12.25", "--f3", "25", "--f4",
                                         "65", "--level", "118", "--mode", "scanning", "--label",
                                         "KRT-01 GEN 4", "--verify", "--port", generator.path()});
  EXPECT_EQ(set.status, 5);
  const std::string verify = "krt01: " + generator.path() + ": verify: ";
  EXPECT_EQ(set.err, verify + "F1 reads 12.000, written 13.000\n" + verify +
                         "label reads \"KRT-01 GEN 3\", written \"KRT-01 GEN 4\"\n");

  const ChildRun number = RunChild(kKrt01, {"number", "5", "--verify", "--port", generator.path()});
  EXPECT_EQ(number.status, 5);
  EXPECT_EQ(number.err, verify + "number reads 3, written 5\n");

  const ChildRun same = RunChild(kKrt01, {"number", "3", "--verify", "--port", generator.path()});
  EXPECT_EQ(same.status, 0) << same.err;
}

// A write whose line fails under it: the generator may have taken the message or part of it,
// which no status but the port's can promise either way.
TEST_F(ProgramTest, AWriteWhoseLineHangsUpIsAPortFailure) {
  StubbornGenerator generator(true);
  ASSERT_FALSE(generator.path().empty());
  const ChildRun set = RunChild(
      kKrt01, {"set", "--f1", "13", "--f2", "12.25", "--f3", "25", "--f4", "65", "--level", "118",
               "--mode", "scanning", "--label", "X", "--verify", "--port", generator.path()});
  EXPECT_EQ(set.status, 2);
  EXPECT_EQ(set.err, "krt01: " + generator.path() + ": the line hung up\n");
}

// Files and values that are not what they should be: one line naming the problem, status 1,
// and not a byte to the generator, not even the Check that would read what was not given.
TEST_F(ProgramTest, HostileFilesAndValuesAreRefusedBeforeAnythingIsSent) {
  Emulator sim(kSim, {"--verbose"}, log_path());
  ASSERT_FALSE(sim.path().empty());
  std::string nested;
  for (int i = 0; i < 1000; ++i) nested += "{\"f1\": ";
  struct File {
    const char* name;
    std::string text;
    const char* said;
  };
  const File files[] = {
      {"wrong-type.json", "{\"f1\": \"12.25\"}", "f1: "},
      {"number-as-float.json", "{\"number\": 2.0}", "number: "},
      {"ten-megabytes.json", "{\"f1\": 5" + std::string(10 << 20, ' ') + "}",
       "larger than 65536 bytes"},
      {"deep.json", nested, "nested deeper than 64"},
      {"invalid-utf8.json", "{\"label\": \"\xC3\x28\"}", "bytes that are not UTF-8"},
      {"long-label.json", "{\"label\": \"" + std::string(1000, 'x') + "\"}",
       "label: 1000 characters, at most 16"},
      {"newer.json", "{\"format\": 2, \"f1\": 5}", "format: version 2 is newer"},
      {"unknown-key.json", "{\"f5\": 5}", "f5"},
      {"out-of-range.json", "{\"f1\": 75}", "f1: 75 MHz is outside"},
      {"array.json", "[1, 2]", ""},
      {"empty.json", "", ""},
      // A bench file, good or not, is one: apply reads it.
      {"bench.json", R"({"generators": [{"port": "COM1"}]})", "a bench file: use krt01 apply "},
      {"bad-bench.json", R"({"generators": []})", "a bench file: use krt01 apply "},
  };
  for (const File& f : files) {
    const std::string path = dir / f.name;
    testing::WriteText(path, f.text);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"set", "--f1", "20", "--from", path},
          std::vector<std::string>{"number", "2", "--from", path}}) {
      const ChildRun run = Krt01(args, sim.path());
      SCOPED_TRACE(std::string(f.name) + " " + args[0] + ": " + run.err.substr(0, 300));
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.err.rfind("krt01: " + path + ": ", 0), 0u);
      EXPECT_NE(run.err.find(f.said), std::string::npos);
      EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1);
      EXPECT_LT(run.err.size(), 400u);
    }
  }
  const std::vector<std::vector<std::string>> refused = {
      {"set", "--from", "/dev/zero"},
      {"set", "--from", dir / "missing.json"},
      {"set", "--from", dir.path()},
      {"set", "--label", std::string(1000, 'x')},
      {"set", "--label", "\x1B[2J"},
      {"set", "--f1", "12.2.5"},
      {"set", "--level", "nan"},
      {"set", "--mode", ""},
      {"set", "--f1", "20", "--port", "COM9"},
      {"set", "--f1", "20", "--port", "ttyUSB0"},
      {"set"},
      {"number", "0x3"},
      {"number", "--sync", "20"},
      {"number", "9"},
      {"number", "3", "--sync", "3"},
      {"set", "--f2", "75"},
      {"set", "--level", "130"},
      {"check", "--port", "COM0"},
  };
  for (const std::vector<std::string>& args : refused) {
    const ChildRun run = Krt01(args, sim.path());
    SCOPED_TRACE(args.back().substr(0, 40) + ": " + run.err.substr(0, 300));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.rfind("krt01: ", 0), 0u);
    EXPECT_EQ(run.err.find('\x1B'), std::string::npos);
    EXPECT_EQ(run.out, "");
  }
  sim.Stop();
  EXPECT_EQ(LogLines(sim.Log(), "rx ").size(), 0u) << sim.Log();
}

// Ctrl-C during an exchange: the exchange ends as usual, so the port is left as it was found,
// and the run stops there.
TEST_F(ProgramTest, AnInterruptFinishesTheExchangeAndLeavesThePortAsFound) {
  Emulator sim(kSim, {"--verbose", "--no-answer"}, log_path());
  ASSERT_FALSE(sim.path().empty());
  const int watcher = ::open(sim.path().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(watcher, 0);
  termios before{};
  ASSERT_EQ(::tcgetattr(watcher, &before), 0);

  testing::Child krt01(kKrt01, {"set", "--port", sim.path(), "--f1", "12.25"});
  // The Check before the write waits up to 692 ms for an answer that does not come.
  sim.WaitForLog("rx ");
  ASSERT_FALSE(LogLines(sim.Log(), "rx ").empty()) << sim.Log();
  ASSERT_EQ(::kill(krt01.pid(), SIGINT), 0);
  const ChildRun run = krt01.Wait();

  EXPECT_EQ(run.status, 130) << run.err;
  EXPECT_NE(run.err.find("krt01: interrupted; the port was closed"), std::string::npos) << run.err;
  termios after{};
  ASSERT_EQ(::tcgetattr(watcher, &after), 0);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
  EXPECT_TRUE(LogLines(sim.Log(), "set ").empty()) << "nothing may be written after the signal";
  ::close(watcher);
}

// Ctrl-C twice: the second ends the program at once, as without a handler, but the port it
// had open is put back first (settings, exclusive mode, lock file), and one line says so.
TEST_F(ProgramTest, ASecondInterruptEndsAtOnceWithThePortAsFound) {
  Emulator sim(kSim, {"--verbose", "--no-answer"}, log_path());
  ASSERT_FALSE(sim.path().empty());
  const int watcher = ::open(sim.path().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(watcher, 0);
  termios before{};
  ASSERT_EQ(::tcgetattr(watcher, &before), 0);

  testing::ChildStreams streams;
  streams.err = dir / "err";
  const pid_t pid = testing::Spawn(kKrt01, {"check", "--port", sim.path()}, {}, streams);
  ASSERT_GT(pid, 0);
  // The Check waits up to 692 ms for an answer that does not come.
  ASSERT_TRUE(sim.WaitForLog("rx ")) << sim.Log();
  ASSERT_EQ(::kill(pid, SIGINT), 0);
  // Two signals sent at once may be taken as one; the second comes once the first has been.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_EQ(::kill(pid, SIGINT), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGINT);
  EXPECT_EQ(testing::ReadText(dir / "err"),
            "krt01: stopped at once by a second signal; the ports open were put back as found; a "
            "generator that was being written may hold part of its new values: check it\n");

  termios after{};
  ASSERT_EQ(::tcgetattr(watcher, &after), 0);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
  int exclusive = 0;
  ASSERT_EQ(::ioctl(watcher, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 0);
  std::string lock = "LCK.." + sim.path().substr(std::string("/dev/").size());
  std::replace(lock.begin(), lock.end(), '/', '_');
  for (const char* folder : {"/run/lock/", "/var/lock/"}) {
    EXPECT_FALSE(std::filesystem::exists(folder + lock)) << folder << lock;
  }
  ::close(watcher);
}

// Ctrl-C while --from - waits on standard input: the run stops before any port is opened,
// with the signal's status rather than as a file that could not be read.
TEST_F(ProgramTest, AnInterruptWhileReadingStandardInputStopsTheRun) {
  const std::string fifo = dir / "input";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Held open for writing and never written: the child's read waits.
  const int writer = ::open(fifo.c_str(), O_RDWR);
  ASSERT_GE(writer, 0);
  testing::Child krt01(kKrt01, {"set", "--port", dir / "no-port", "--from", "-"}, {}, fifo);
  // Asleep in krt01 itself, not still starting: waiting on standard input.
  const auto asleep = [&] {
    std::ifstream stat("/proc/" + std::to_string(krt01.pid()) + "/stat");
    const std::string text{std::istreambuf_iterator<char>(stat), {}};
    return text.find("(krt01) S ") != std::string::npos;
  };
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!asleep() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(asleep());
  ASSERT_EQ(::kill(krt01.pid(), SIGINT), 0);
  const ChildRun run = krt01.Wait();
  ::close(writer);

  EXPECT_EQ(run.status, 130) << run.err;
  EXPECT_EQ(run.err, "krt01: interrupted; nothing was sent\n");
}

TEST_F(ProgramTest, OutputThatCannotBeWrittenIsNoSuccess) {
  Emulator sim(kSim, {}, log_path());
  ASSERT_FALSE(sim.path().empty());
  const ChildRun run = RunChild("/bin/sh", {"-c", std::string(kKrt01) + " check --json --port " +
                                                      sim.path() + " >/dev/full"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("krt01: standard output could not be written"), std::string::npos)
      << run.err;
}

TEST_F(ProgramTest, PortsListsComOneToFour) {
  Emulator sim(kSim, {}, log_path());
  const ChildRun run = Krt01({"ports"}, sim.path());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.rfind("COM1: " + sim.path() + " (KRT01_COM1); open in krt01-sim (pid ", 0), 0u)
      << run.out;
  for (const char* com : {"\nCOM2: ", "\nCOM3: ", "\nCOM4: "}) {
    EXPECT_NE(run.out.find(com), std::string::npos) << com << run.out;
  }
}

TEST(Program, LoadsNoQt) {
  const ChildRun ldd = RunChild("/usr/bin/ldd", {kKrt01});
  ASSERT_EQ(ldd.status, 0) << ldd.err;
  EXPECT_NE(ldd.out.find("libc.so"), std::string::npos) << ldd.out;
  EXPECT_EQ(ldd.out.find("Qt"), std::string::npos) << ldd.out;
}

}  // namespace
}  // namespace krt
