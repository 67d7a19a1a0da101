// krt01 apply and find against emulated benches: what reaches each generator, byte for byte,
// and what each run reports.

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include "cli/commands.h"
#include "cli/interrupt.h"
#include "protocol/frames.h"
#include "tests/support/bytes.h"
#include "tests/support/child.h"
#include "tests/support/device_tree.h"
#include "tests/support/emulator.h"
#include "tests/support/files.h"
#include "tests/support/holding_child.h"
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

const bool kInTheCLocale = setenv("LC_ALL", "C.UTF-8", 1) == 0;

Bytes Query() {
  return testing::ToBytes(BuildQueryMessage());
}

// The settings message a window shows after a Check of a new emulator, with these changes.
Bytes Settings(const SettingsTexts& texts) {
  return testing::ToBytes(BuildSettingsMessage(texts));
}

Bytes Number(const char* number, const char* sync = " 4,875") {
  return testing::ToBytes(BuildNumberMessage(number, sync));
}

// The bytes an emulator recorded with --received.
Bytes Received(const std::string& file) {
  const std::string text = testing::ReadText(file);
  return Bytes(text.begin(), text.end());
}

// The lines of `text` in order, without their newlines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The line of `out` that starts with `port`, empty when none does.
std::string LineOf(const std::string& out, const std::string& port) {
  for (const std::string& line : Lines(out)) {
    if (line.rfind(port + ": ", 0) == 0) return line;
  }
  return {};
}

// Runs `run` in a child process with krt01's signal handlers installed, as its main() installs
// them, so that a signal the child raises itself stops only the child. `run` fills the output
// and error texts and returns the status, which are the ChildRun's.
ChildRun InAChildWithTheHandlers(const TempDir& dir,
                                 const std::function<int(std::string&, std::string&)>& run) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    cli::CatchInterrupts();
    std::string out, err;
    const int status = run(out, err);
    testing::WriteText(dir / "child.out", out);
    testing::WriteText(dir / "child.err", err);
    ::_exit(status);
  }
  ChildRun result;
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return result;
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  result.out = testing::ReadText(dir / "child.out");
  result.err = testing::ReadText(dir / "child.err");
  return result;
}

// Output that raises SIGINT once its first line is through: a signal that comes right after
// the first result.
class SignalAfterTheFirstLine : public std::streambuf {
 public:
  const std::string& text() const { return text_; }

 private:
  int overflow(int c) override {
    if (c == traits_type::eof()) return traits_type::not_eof(c);
    text_ += static_cast<char>(c);
    if (c == '\n' && !raised_) {
      raised_ = true;
      ::raise(SIGINT);
    }
    return c;
  }
  std::string text_;
  bool raised_ = false;
};

struct ApplyTest : ::testing::Test {
  void SetUp() override { ASSERT_TRUE(kInTheCLocale); }
  std::string Path(const std::string& name) const { return dir / name; }
  // A bench of `n` emulated generators numbered 1..n, each recording what it receives in
  // rx1..rxn and linked at g1..gn.
  std::unique_ptr<Emulator> Bench(int n, std::vector<std::string> more = {}) {
    // One generator takes the paths as given, several a number after them.
    const std::string one = n == 1 ? "1" : "";
    std::vector<std::string> args = {"--generators",   std::to_string(n), "--received",
                                     Path("rx" + one), "--link",          Path("g" + one)};
    args.insert(args.end(), more.begin(), more.end());
    auto sim = std::make_unique<Emulator>(kSim, args, Path("sim.log"), n);
    // The links are made after the paths go out: each is waited for.
    const auto until = std::chrono::steady_clock::now() + testing::kEmulatorStartBound;
    for (int k = 1; k <= n; ++k) {
      std::error_code ignored;
      while (std::filesystem::read_symlink(G(k), ignored) != sim->paths()[k - 1] &&
             std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      EXPECT_EQ(std::filesystem::read_symlink(G(k), ignored), sim->paths()[k - 1]) << k;
    }
    return sim;
  }
  std::string Rx(int k) const { return Path("rx" + std::to_string(k)); }
  std::string G(int k) const { return Path("g" + std::to_string(k)); }
  TempDir dir;
};

TEST_F(ApplyTest, WritesOnlyTheMessagesWhoseValuesDifferAndASecondRunWritesNothing) {
  const auto sim = Bench(3);
  // Generator 1 differs in its settings only, 2 in both messages, 3 in nothing: it holds the
  // shared values taken away from it, and its own number.
  testing::WriteText(Path("bench.json"), R"({
    "format": 1,
    "settings": {"f1": 12.25, "level": 80.3, "mode": "continuous"},
    "generators": [
      {"port": ")" + G(1) + R"(", "number": 1, "label": "B1"},
      {"port": ")" + G(2) + R"(", "number": 6, "label": "B2", "sync": 10},
      {"port": ")" + G(3) + R"(", "f1": 5, "level": null, "mode": null, "number": 3}
    ]})");

  const ChildRun dry = RunChild(kKrt01, {"apply", Path("bench.json"), "--dry-run"});
  EXPECT_EQ(dry.status, 5) << dry.err;
  EXPECT_EQ(LineOf(dry.out, G(1)), G(1) +
                                       ": generator 1: would change: f1 5.000 → 12.250, "
                                       "level 99.9 → 80.3, mode Pilot signals → Continuous, "
                                       "label \"\" → \"B1\"");
  EXPECT_EQ(LineOf(dry.out, G(3)), G(3) + ": generator 3: unchanged");
  for (int k = 1; k <= 3; ++k) EXPECT_EQ(Received(Rx(k)), Query()) << k;

  const ChildRun run = RunChild(kKrt01, {"apply", Path("bench.json")});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(LineOf(run.out, G(2)),
            G(2) +
                ": generator 6: changed: f1 5.000 → 12.250, level 99.9 → 80.3, mode Pilot "
                "signals → Continuous, label \"\" → \"B2\", number 2 → 6, sync 4.875 → 10.000");
  EXPECT_EQ(Lines(run.out).back(), "apply: 3 generators: 2 changed and 1 unchanged");

  SettingsTexts changed;
  changed.frequency[0] = "12,250";
  changed.level = " 80,3";
  changed.mode = 1;
  changed.label = "B1";
  const Bytes first = Settings(changed);
  changed.label = "B2";
  EXPECT_EQ(Received(Rx(1)), testing::Concat({Query(), Query(), first, Query()}));
  EXPECT_EQ(Received(Rx(2)),
            testing::Concat({Query(), Query(), Settings(changed), Number("6", "10,000"), Query()}));
  EXPECT_EQ(Received(Rx(3)), testing::Concat({Query(), Query()}));

  // Now every generator holds the file's values: nothing is written.
  const ChildRun again = RunChild(kKrt01, {"apply", Path("bench.json")});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(Lines(again.out).back(), "apply: 3 generators: 3 unchanged");
  EXPECT_EQ(Received(Rx(3)), testing::Concat({Query(), Query(), Query()}));
  EXPECT_EQ(Received(Rx(1)).size(), first.size() + 4 * Query().size());
}

// A level outside the codes cannot go back as it is: written with the file's F1, it becomes
// 72.0, which the line says; without anything to write, it stays as it is.
TEST_F(ApplyTest, AValueCarriedOverIsToldWhenItsMessageChangesIt) {
  Emulator sim(kSim, {"--level-code", "9"}, Path("sim.log"));
  testing::WriteText(Path("f1.json"), R"({"f1": 6})");
  testing::WriteText(Path("same.json"), R"({"f1": 5})");
  const ChildRun same = RunChild(kKrt01, {"apply", Path("same.json"), "--port", sim.path()});
  EXPECT_EQ(same.status, 0) << same.err;
  EXPECT_EQ(LineOf(same.out, sim.path()), sim.path() + ": generator 1: unchanged");
  const std::string changes = "f1 5.000 → 6.000, level 71.3 → 72.0";
  const ChildRun dry =
      RunChild(kKrt01, {"apply", Path("f1.json"), "--port", sim.path(), "--dry-run"});
  EXPECT_EQ(LineOf(dry.out, sim.path()), sim.path() + ": generator 1: would change: " + changes);
  const ChildRun run = RunChild(kKrt01, {"apply", Path("f1.json"), "--port", sim.path()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(LineOf(run.out, sim.path()), sim.path() + ": generator 1: changed: " + changes);
}

TEST_F(ApplyTest, EachFailureStaysWithItsGeneratorAndTheWorstIsTheStatus) {
  const auto good = Bench(1);
  Emulator stubborn(kSim, {"--ignore-writes", "--received", Path("stubborn.rx")},
                    Path("stubborn.log"));
  Emulator silent(kSim, {"--no-answer", "--received", Path("silent.rx")}, Path("silent.log"));
  Emulator held(kSim, {"--received", Path("held.rx")}, Path("held.log"));
  // Another program holds the last port with an flock.
  testing::HoldingChild holder([path = held.path()] {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    return fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  });
  ASSERT_TRUE(holder.holds());
  testing::WriteText(Path("one.json"), R"({"f2": 20.5, "label": "SAME"})");

  const ChildRun run =
      RunChild(kKrt01, {"apply", Path("one.json"), "--port", G(1), "--port", stubborn.path(),
                        "--port", silent.path(), "--port", held.path()});
  EXPECT_EQ(run.status, 5) << run.out << run.err;
  EXPECT_EQ(LineOf(run.out, G(1)),
            G(1) + ": generator 1: changed: f2 5.000 → 20.500, label \"\" → \"SAME\"");
  EXPECT_EQ(LineOf(run.out, stubborn.path()),
            stubborn.path() +
                ": generator 1: failed: verify: F2 reads 5.000, written 20.500 and "
                "label reads \"\", written \"SAME\"");
  EXPECT_EQ(LineOf(run.out, silent.path()),
            silent.path() + ": failed: no answer from the generator — krt01 diagnose --port " +
                silent.path() + " for details");
  EXPECT_NE(LineOf(run.out, held.path()).find(": failed: busy: "), std::string::npos) << run.out;
  EXPECT_EQ(Lines(run.out).back(), "apply: 4 generators: 1 changed and 3 failed");
  // Nothing was written to a generator that did not answer, nor to the port another holds.
  EXPECT_EQ(Received(Path("silent.rx")), Query());
  EXPECT_EQ(Received(Path("held.rx")), Bytes());
}

// The line hangs up while the settings message's reply is awaited: the settings went out, the
// number never did, and the line says so and lists only what went out.
TEST_F(ApplyTest, APortFailureAfterAWriteTellsHowFarItGot) {
  SettingsTexts cut;
  cut.label = "CUT";
  for (const bool json : {false, true}) {
    SCOPED_TRACE(json ? "--json" : "text");
    const auto sim = Bench(2, {"--pace", "--verbose"});
    testing::WriteText(Path("bench.json"), R"({"settings": {"label": "CUT"}, "generators": [
        {"port": ")" + G(1) + R"(", "number": 5}, {"port": ")" +
                                               G(2) + R"("}]})");
    std::vector<std::string> args = {"apply", Path("bench.json")};
    if (json) args.push_back("--json");
    testing::Child apply(kKrt01, args);
    // Each generator has its settings message; each exchange waits 584 ms for a reply.
    for (int k = 1; k <= 2; ++k) {
      ASSERT_TRUE(sim->WaitForLog("[" + std::to_string(k) + "] set label")) << sim->Log();
    }
    sim->Stop();
    const ChildRun run = apply.Wait();
    EXPECT_EQ(run.status, 2) << run.out << run.err;
    const std::string after = "failed after writing the settings; ";
    const std::string hung_up = "nothing read back: the line hung up";
    if (json) {
      std::map<std::string, nlohmann::json> by_port;
      for (const std::string& line : Lines(run.out)) {
        const nlohmann::json j = nlohmann::json::parse(line);
        if (j.contains("port")) by_port[j["port"].get<std::string>()] = j;
      }
      EXPECT_EQ(by_port[G(1)]["reason"], after + "the number not written; " + hung_up);
      EXPECT_EQ(by_port[G(2)]["reason"], after + hung_up);
      for (int k = 1; k <= 2; ++k) {
        EXPECT_EQ(by_port[G(k)]["result"], "failed");
        EXPECT_EQ(by_port[G(k)]["changes"],
                  nlohmann::json::parse(R"([{"key": "label", "from": "", "to": "CUT"}])"));
      }
    } else {
      const std::string written = R"( (written: label "" → "CUT") — krt01 diagnose --port )";
      EXPECT_EQ(LineOf(run.out, G(1)), G(1) + ": generator 1: " + after +
                                           "the number not written; " + hung_up + written + G(1) +
                                           " for details");
      EXPECT_EQ(LineOf(run.out, G(2)),
                G(2) + ": generator 2: " + after + hung_up + written + G(2) + " for details");
      EXPECT_EQ(Lines(run.out).back(), "apply: 2 generators: 2 failed");
    }
    for (int k = 1; k <= 2; ++k) {
      EXPECT_EQ(Received(Rx(k)), testing::Concat({Query(), Settings(cut)})) << k;
    }
  }
}

// Bytes that hold no answer (noise, the query echoed) are no generator to write to, even with
// a file that gives every value of both messages, which needs nothing read.
TEST_F(ApplyTest, ALineOfNoAnswersIsNotWrittenTo) {
  testing::WriteText(Path("all.json"), R"({"f1": 7, "f2": 5, "f3": 5, "f4": 5, "level": 99.9,
      "mode": "pilot", "label": "ALL", "number": 2, "sync": 4.875})");
  struct Case {
    std::vector<std::string> fault;
    int status;
    std::string said;  // after "failed: nothing written: "
  };
  const Case cases[] = {
      {{"--garbage", "50", "--cut", "50"},
       3,
       "of the 50 bytes that came back, none was a generator's answer"},
      {{"--echo", "--no-answer"},
       3,
       "of the " + std::to_string(Query().size()) +
           " bytes that came back, none was a generator's answer"},
      // A generator whose only answer the line damaged: there, but what it holds is unknown.
      {{"--bad-crc", "1", "--cut", "13"}, 4, "no answer accepted: F1 rejected, bad checksum; "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault.front());
    std::vector<std::string> args = c.fault;
    args.insert(args.end(), {"--received", Path("noise.rx")});
    Emulator noise(kSim, args, Path("noise.log"));
    const ChildRun run = RunChild(kKrt01, {"apply", Path("all.json"), "--port", noise.path()});
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    const std::string line = LineOf(run.out, noise.path());
    EXPECT_EQ(line.rfind(noise.path() + ": failed: nothing written: " + c.said, 0), 0u) << line;
    EXPECT_NE(line.find(" — krt01 diagnose --port " + noise.path() + " for details"),
              std::string::npos)
        << line;
    EXPECT_EQ(Received(Path("noise.rx")), Query());
  }
}

// A number given to several generators is told, one line for each such number, and written all
// the same: generators on separate ports may share one.
TEST_F(ApplyTest, ANumberForSeveralGeneratorsIsToldAndWritten) {
  const auto sim = Bench(3);
  const auto entries = [this](const std::string& first, const std::string& third) {
    return R"("generators": [{"port": ")" + G(1) + R"(")" + first + R"(}, {"port": ")" + G(2) +
           R"("}, {"port": ")" + G(3) + R"(")" + third + "}]";
  };
  struct Case {
    std::string file;
    std::vector<std::string> ports;
    std::string told;
  };
  const Case cases[] = {
      {R"({"number": 5})",
       {G(1), G(2), G(3)},
       "krt01: number 5 would go to every generator: " + G(1) + ", " + G(2) + " and " + G(3) +
           "; for a number each, use a bench file with a number per generator "
           "(docs/bench-file.md)\n"},
      {R"({"number": 5})", {G(1)}, ""},
      {R"({"settings": {"number": 7}, )" + entries("", R"(, "number": 3)") + "}",
       {},
       "krt01: number 7 would go to 2 generators: " + G(1) + " and " + G(2) +
           "; for a number each, give each generator's entry its own \"number\" "
           "(docs/bench-file.md)\n"},
      {R"({"settings": {"number": 2}, )" + entries(R"(, "number": 1)", R"(, "number": 3)") + "}",
       {},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    testing::WriteText(Path("file.json"), c.file);
    std::vector<std::string> args = {"apply", Path("file.json")};
    for (const std::string& port : c.ports) args.insert(args.end(), {"--port", port});
    const ChildRun run = RunChild(kKrt01, args);
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.err, c.told);
  }
  const ChildRun check = RunChild(kKrt01, {"check", "--port", G(2)});
  EXPECT_NE(check.out.find("Number:   2\n"), std::string::npos) << check.out;
}

TEST_F(ApplyTest, JsonGivesOneObjectPerGeneratorAndASummary) {
  const auto sim = Bench(2);
  testing::WriteText(Path("bench.json"), R"({"settings": {"level": 72}, "generators": [
      {"port": ")" + G(1) + R"("}, {"port": ")" +
                                             G(2) + R"(", "label": "Ж2"}]})");
  const ChildRun run = RunChild(kKrt01, {"apply", Path("bench.json"), "--json"});
  EXPECT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 3u) << run.out;
  std::map<std::string, nlohmann::json> by_port;
  for (std::size_t i = 0; i < 2; ++i) {
    const nlohmann::json j = nlohmann::json::parse(lines[i]);
    by_port[j["port"].get<std::string>()] = j;
  }
  const nlohmann::json& second = by_port[G(2)];
  EXPECT_EQ(second["number"], 2);
  EXPECT_EQ(second["label"], "Ж2");
  EXPECT_EQ(second["battery"], 100);
  EXPECT_EQ(second["result"], "changed");
  EXPECT_EQ(second["status"], 0);
  EXPECT_TRUE(second["reason"].is_null());
  EXPECT_EQ(second["changes"], nlohmann::json::parse(R"([{"key": "level", "from": 99.9,
      "to": 72.0}, {"key": "label", "from": "", "to": "Ж2"}])"));
  EXPECT_EQ(nlohmann::json::parse(lines[2]), nlohmann::json::parse(R"({"summary": {
      "generators": 2, "changed": 2, "unchanged": 0, "would_change": 0, "failed": 0,
      "interrupted": 0, "not_reached": 0, "status": 0}})"));
}

TEST_F(ApplyTest, ABenchFileWithAnyProblemIsRefusedBeforeAnythingIsSent) {
  const auto sim = Bench(2);
  struct Case {
    std::string text;
    std::vector<std::string> more;
    const char* said;
  };
  const Case cases[] = {
      {R"({"generators": [{"port": ")" + G(1) + R"("}, {"port": ")" + G(2) + R"(", "f1": 75}]})",
       {},
       "generator 2 (" /* the port */},
      {R"({"generators": [{"port": ")" + G(1) + R"("}, {"port": ")" + G(1) + R"("}]})",
       {},
       "generator 2: port: "},
      {R"({"f1": 12.5})", {}, "is a settings file: give the generators' ports with --port"},
      {R"({"generators": [{"port": ")" + G(1) + R"("}]})", {"--port", G(2)}, "is a bench file"},
      {R"({"generators": []})", {}, "generators: 0 generators"},
  };
  for (const Case& c : cases) {
    testing::WriteText(Path("bad.json"), c.text);
    std::vector<std::string> args = {"apply", Path("bad.json")};
    args.insert(args.end(), c.more.begin(), c.more.end());
    const ChildRun run = RunChild(kKrt01, args);
    SCOPED_TRACE(run.err);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(c.said), std::string::npos);
    EXPECT_EQ(run.out, "");
  }
  // Two names of one device: the link and the pty it leads to.
  testing::WriteText(Path("two.json"), R"({"f1": 7})");
  const ChildRun twice =
      RunChild(kKrt01, {"apply", Path("two.json"), "--port", G(1), "--port", sim->paths()[0]});
  EXPECT_EQ(twice.status, 1);
  EXPECT_NE(twice.err.find("names already"), std::string::npos) << twice.err;
  for (int k = 1; k <= 2; ++k) EXPECT_EQ(Received(Rx(k)), Bytes()) << k;
}

// What a port's terminal settings are, as the test sees them from its own descriptor.
termios SettingsOf(const std::string& path) {
  termios t{};
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  EXPECT_GE(fd, 0) << path;
  if (fd >= 0) {
    EXPECT_EQ(tcgetattr(fd, &t), 0) << path;
    ::close(fd);
  }
  return t;
}

// `link`'s settings are `before` again, and no lock file of the pty `pts` is left.
void ExpectLeftAsFound(const std::string& link, const std::string& pts, const termios& before) {
  const termios after = SettingsOf(link);
  EXPECT_EQ(after.c_cflag, before.c_cflag) << link;
  EXPECT_EQ(after.c_lflag, before.c_lflag) << link;
  EXPECT_EQ(after.c_iflag, before.c_iflag) << link;
  EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before)) << link;
  // The port's lock file is named after the device: LCK..pts_3 for /dev/pts/3.
  std::string lock = "LCK.." + pts.substr(std::string("/dev/").size());
  std::replace(lock.begin(), lock.end(), '/', '_');
  for (const char* folder : {"/run/lock/", "/var/lock/"}) {
    EXPECT_FALSE(std::filesystem::exists(folder + lock)) << folder << lock;
  }
}

// Ctrl-C: the exchanges under way finish, nothing new starts, every port is left as found.
TEST_F(ApplyTest, AnInterruptLetsTheExchangesFinishAndLeavesEveryPortAsFound) {
  const auto sim = Bench(3, {"--pace", "--verbose"});
  std::vector<termios> before;
  for (int k = 1; k <= 3; ++k) before.push_back(SettingsOf(G(k)));
  testing::WriteText(Path("one.json"), R"({"label": "STOP"})");
  testing::Child apply(kKrt01,
                       {"apply", Path("one.json"), "--port", G(1), "--port", G(2), "--port", G(3)});
  // Once every generator has its settings message, each exchange is waiting for its reply.
  for (int k = 1; k <= 3; ++k) {
    ASSERT_TRUE(sim->WaitForLog("[" + std::to_string(k) + "] set label")) << sim->Log();
  }
  ::kill(apply.pid(), SIGINT);
  const ChildRun run = apply.Wait();
  EXPECT_EQ(run.status, 130) << run.out << run.err;
  for (int k = 1; k <= 3; ++k) {
    EXPECT_EQ(LineOf(run.out, G(k)),
              G(k) + ": generator " + std::to_string(k) +
                  ": interrupted after writing the settings; nothing read back (written: label "
                  "\"\" → \"STOP\")")
        << run.out;
  }
  EXPECT_EQ(Lines(run.out).back(), "apply: 3 generators: 3 interrupted");
  // No read-back started, and every port is as it was: settings, and no lock file left.
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(Received(Rx(static_cast<int>(k) + 1)).size(), Query().size() + kSettingsMessageSize)
        << k;
    ExpectLeftAsFound(G(static_cast<int>(k) + 1), sim->paths()[k], before[k]);
  }
}

// A signal that comes once every generator has finished stops nothing: the run completed, and
// its results decide the status.
TEST_F(ApplyTest, ASignalAfterTheLastGeneratorChangesNothing) {
  const auto sim = Bench(1);
  testing::WriteText(Path("one.json"), R"({"label": "LATE"})");
  const ChildRun run = InAChildWithTheHandlers(dir, [&](std::string& out, std::string& err) {
    SignalAfterTheFirstLine late;
    std::ostream late_out(&late);
    std::ostringstream err_stream;
    const std::string file = Path("one.json"), port = G(1);
    const char* argv[] = {"krt01", "apply", file.c_str(), "--port", port.c_str()};
    const int status = cli::Main(5, argv, late_out, err_stream);
    out = late.text();
    err = err_stream.str();
    return cli::Interrupted() ? status : -1;
  });
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(run.out, G(1) +
                         ": generator 1: changed: label \"\" → \"LATE\"\n"
                         "apply: 1 generator: 1 changed\n");
}

// A reader that goes away while ports are open (krt01 apply | head -1): every generator is
// still seen through and every port left as found; the lost output is the failure.
TEST_F(ApplyTest, OutputNobodyReadsEndsTheRunWithEveryPortAsFound) {
  const auto sim = Bench(2);
  Emulator silent(kSim, {"--no-answer"}, Path("silent.log"));
  const termios before = SettingsOf(silent.path());
  testing::WriteText(Path("one.json"), R"({"label": "PIPE"})");
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  ::close(out[0]);  // nobody will read
  testing::ChildStreams streams;
  streams.out_fd = out[1];
  streams.err = Path("err");
  const pid_t pid = testing::Spawn(
      kKrt01, {"apply", Path("one.json"), "--port", G(1), "--port", silent.path(), "--port", G(2)},
      {}, streams);
  ::close(out[1]);
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 3);
  EXPECT_NE(testing::ReadText(Path("err")).find("krt01: standard output could not be written"),
            std::string::npos)
      << testing::ReadText(Path("err"));
  ExpectLeftAsFound(silent.path(), silent.path(), before);
  for (int k = 1; k <= 2; ++k) {
    EXPECT_EQ(Received(Rx(k)).size(), 2 * Query().size() + kSettingsMessageSize) << k;
  }
}

// find, in the program itself with a /dev of the test's own: the serial devices there lead to
// emulators; anything else in it is no serial device and must not be touched. Each emulator
// keeps its pty open, as a program that has a port open does: only those a KRT01_COMn names
// are asked.
TEST_F(ApplyTest, FindAsksEverySerialDeviceOnceAndLeavesTheBusyAndTheRestAlone) {
  const auto bench = Bench(2);
  Emulator silent(kSim, {"--no-answer", "--received", Path("silent.rx")}, Path("silent.log"));
  Emulator busy(kSim, {"--received", Path("busy.rx")}, Path("busy.log"));
  Emulator open(kSim, {"--received", Path("open.rx")}, Path("open.log"));
  Emulator other(kSim, {"--received", Path("other.rx")}, Path("other.log"));
  Emulator console(kSim, {"--received", Path("console.rx")}, Path("console.log"));
  testing::FakeDeviceTree fake;
  fake.tree.proc_dir = "/proc";
  const auto link = [&](const std::string& target, const std::string& name) {
    std::filesystem::create_symlink(target, fake.Dev(name));
  };
  link(bench->paths()[0], "ttyUSB0");
  link(bench->paths()[1], "ttyACM3");
  link(silent.path(), "ttyUSB1");
  link(busy.path(), "ttyUSB2");
  link(console.path(), "ttyUSB3");
  link(open.path(), "ttyUSB4");
  link(other.path(), "pts7");
  fake.SetConsoles("tty0 ttyUSB3");
  const char* const named[] = {"ttyUSB0", "ttyUSB1", "ttyUSB2", "ttyACM3"};
  for (int i = 0; i < 4; ++i) fake.env["KRT01_COM" + std::to_string(i + 1)] = fake.Dev(named[i]);
  std::filesystem::create_symlink(fake.Dev("ttyUSB0"),
                                  fake.Dev("serial/by-id/usb-Test_Adapter_A1-if00-port0"));
  // Another live process holds a lock file on ttyUSB2, named after the pty it leads to.
  testing::HoldingChild holder;
  std::string lock = "LCK.." + busy.path().substr(std::string("/dev/").size());
  std::replace(lock.begin(), lock.end(), '/', '_');
  testing::WriteText(fake.Path("lock/" + lock), std::to_string(holder.pid()) + "\n");

  std::ostringstream out, err;
  const char* argv[] = {"krt01", "find"};
  const int status = cli::Main(2, argv, out, err, fake.tree);
  EXPECT_EQ(status, 0) << err.str();
  const std::vector<std::string> lines = Lines(out.str());
  ASSERT_EQ(lines.size(), 7u) << out.str();
  const std::vector<std::string> want = {
      fake.Dev("ttyUSB0") + " (COM1): generator 1, label \"\" and battery 100%",
      "    by-id: " + fake.Dev("serial/by-id/usb-Test_Adapter_A1-if00-port0"),
      fake.Dev("ttyUSB1") + " (COM2): no generator (no answer)",
      fake.Dev("ttyUSB2") + " (COM3): busy: lock file " + fake.Path("lock/" + lock) +
          " of cli_tests (pid " + std::to_string(holder.pid()) + "); not asked",
      fake.Dev("ttyACM3") + " (COM4): generator 2, label \"\" and battery 100%",
  };
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 5), want) << out.str();
  EXPECT_EQ(lines[5].rfind(fake.Dev("ttyUSB4") + ": in use: open in krt01-sim (pid ", 0), 0u)
      << lines[5];
  EXPECT_EQ(lines[6], "find: 5 devices, 2 generators found, 2 busy or in use and not asked");
  EXPECT_EQ(Received(Rx(1)), Query());
  EXPECT_EQ(Received(Rx(2)), Query());
  EXPECT_EQ(Received(Path("silent.rx")), Query());
  for (const char* untouched : {"busy.rx", "open.rx", "other.rx", "console.rx"}) {
    EXPECT_EQ(Received(Path(untouched)), Bytes()) << untouched;
  }

  // --json: one object per device and the summary; with no generator at all, status 3.
  std::ostringstream json_out, json_err;
  const char* json_argv[] = {"krt01", "find", "--json"};
  EXPECT_EQ(cli::Main(3, json_argv, json_out, json_err, fake.tree), 0);
  const std::vector<std::string> objects = Lines(json_out.str());
  ASSERT_EQ(objects.size(), 6u) << json_out.str();
  const nlohmann::json first = nlohmann::json::parse(objects[0]);
  EXPECT_EQ(first["result"], "generator") << first;
  EXPECT_EQ(first["com"], "COM1");
  EXPECT_EQ(first["number"], 1);
  EXPECT_EQ(first["by_id"], fake.Dev("serial/by-id/usb-Test_Adapter_A1-if00-port0"));
  EXPECT_EQ(nlohmann::json::parse(objects[2])["result"], "busy");
  const nlohmann::json in_use = nlohmann::json::parse(objects[4]);
  EXPECT_EQ(in_use["result"], "in use") << in_use;
  EXPECT_EQ(in_use["reason"].get<std::string>().rfind("open in krt01-sim (pid ", 0), 0u);
  EXPECT_EQ(nlohmann::json::parse(objects[5])["summary"]["generators"], 2);

  fake.env.erase("KRT01_COM1");
  fake.env.erase("KRT01_COM4");
  std::ostringstream none, none_err;
  EXPECT_EQ(cli::Main(2, argv, none, none_err, fake.tree), 3) << none.str();
}

// A signal before find asks anything: every device it would have asked is told as not asked,
// and counted; the one in use is told as before.
TEST_F(ApplyTest, FindStoppedBeforeAskingTellsAndCountsTheDevicesNotAsked) {
  const auto bench = Bench(2);
  testing::FakeDeviceTree fake;
  fake.tree.proc_dir = "/proc";
  std::filesystem::create_symlink(bench->paths()[0], fake.Dev("ttyUSB0"));
  std::filesystem::create_symlink(bench->paths()[1], fake.Dev("ttyUSB1"));
  fake.env["KRT01_COM1"] = fake.Dev("ttyUSB0");
  for (const bool json : {false, true}) {
    SCOPED_TRACE(json ? "--json" : "text");
    const ChildRun run = InAChildWithTheHandlers(dir, [&](std::string& out, std::string& err) {
      ::raise(SIGINT);
      std::ostringstream out_stream, err_stream;
      const char* argv[] = {"krt01", "find", "--json"};
      const int status = cli::Main(json ? 3 : 2, argv, out_stream, err_stream, fake.tree);
      out = out_stream.str();
      err = err_stream.str();
      return status;
    });
    EXPECT_EQ(run.status, 130) << run.out << run.err;
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 3u) << run.out;
    if (json) {
      EXPECT_EQ(nlohmann::json::parse(lines[0])["result"], "not asked");
      EXPECT_EQ(nlohmann::json::parse(lines[0])["reason"], "interrupted before it was reached");
      EXPECT_EQ(nlohmann::json::parse(lines[2]), nlohmann::json::parse(R"({"summary": {
          "devices": 2, "generators": 0, "busy": 1, "not_asked": 1, "status": 130}})"));
    } else {
      EXPECT_EQ(lines[0],
                fake.Dev("ttyUSB0") + " (COM1): not asked: interrupted before it was reached");
      EXPECT_EQ(lines[1].rfind(fake.Dev("ttyUSB1") + " (COM2): in use: open in krt01-sim", 0), 0u)
          << lines[1];
      EXPECT_EQ(lines[2],
                "find: 2 devices, 0 generators found, 1 busy or in use and not asked, 1 not "
                "asked: interrupted");
    }
  }
  for (int k = 1; k <= 2; ++k) EXPECT_EQ(Received(Rx(k)), Bytes()) << k;
}

// A line whose bytes hold no answer at all (an echo, noise, another device) has no generator
// on it, as apply would not write to it either.
TEST_F(ApplyTest, FindTakesBytesWithoutAnAnswerForNoGenerator) {
  Emulator noise(kSim, {"--garbage", "50", "--cut", "50"}, Path("noise.log"));
  testing::FakeDeviceTree fake;
  fake.tree.proc_dir = "/proc";
  fake.env["KRT01_COM1"] = noise.path();
  std::ostringstream out, err;
  const char* argv[] = {"krt01", "find", "--json"};
  EXPECT_EQ(cli::Main(3, argv, out, err, fake.tree), 3) << err.str();
  const std::vector<std::string> objects = Lines(out.str());
  ASSERT_EQ(objects.size(), 2u) << out.str();
  EXPECT_EQ(nlohmann::json::parse(objects[0])["result"], "no generator") << objects[0];

  std::ostringstream text, text_err;
  const char* text_argv[] = {"krt01", "find"};
  EXPECT_EQ(cli::Main(2, text_argv, text, text_err, fake.tree), 3);
  EXPECT_NE(text.str().find(" (COM1): no generator (50 bytes came back, none a generator's "
                            "answer)\n"),
            std::string::npos)
      << text.str();
  // Answers the line damaged are a generator's all the same.
  Emulator damaged(kSim, {"--bad-crc", "1", "--cut", "13"}, Path("damaged.log"));
  fake.env["KRT01_COM1"] = damaged.path();
  std::ostringstream again, again_err;
  EXPECT_EQ(cli::Main(3, argv, again, again_err, fake.tree), 3) << again_err.str();
  EXPECT_EQ(nlohmann::json::parse(Lines(again.str()).at(0))["result"], "incomplete") << again.str();
}

// With no serial device at all, find says how to name one it would not look for.
TEST(Find, WithNoDeviceSaysHowToNameOne) {
  testing::FakeDeviceTree fake;
  std::ostringstream out, err;
  const char* argv[] = {"krt01", "find"};
  EXPECT_EQ(cli::Main(2, argv, out, err, fake.tree), 3);
  EXPECT_EQ(out.str(), "find: 0 devices, 0 generators found\n");
  EXPECT_NE(err.str().find("a pseudo-terminal or any other device is asked only when a "
                           "KRT01_COMn names it"),
            std::string::npos)
      << err.str();
}

}  // namespace
}  // namespace krt
