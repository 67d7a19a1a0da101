#pragma once

// What the benchmarks need around the real code, kept apart from the tests' fakes so that a
// benchmark builds and measures on its own (also with the tests switched off): the clock, a
// window that only counts, and the emulator as a child process, started by the tests' Spawn
// (a header alone, which builds without the tests). Everything here is inline, so that
// including it links nothing (the bare window of the start-up benchmark includes it for the
// clock).

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "protocol/window_ops.h"
#include "tests/support/spawn.h"

namespace krt::bench {

using krt::testing::ChildStreams;
using krt::testing::Spawn;

// The monotonic clock in nanoseconds.
inline int64_t NowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// The window as an exchange sees it. The fields hold what a window just opened shows and are
// never changed; what the answers would show is dropped: the trace tells whether they came.
class BenchWindow final : public WindowOps {
 public:
  std::string FieldText(int kind) const override {
    static const std::array<const char*, 8> kTexts = {
        " 5,000", " 5,000", " 5,000", " 5,000", " 99,9", "                ", "1", " 4,875"};
    return kind >= 0 && kind < 8 ? kTexts[static_cast<std::size_t>(kind)] : "";
  }
  int PortIndex() const override { return 0; }
  int ModeIndex() const override { return 0; }
  void SetButtonEnabled(CommandButton button, bool on) override {
    buttons_[static_cast<std::size_t>(button)] = on;
  }
  void SetFieldsEnabled(bool on) override { fields_ = on; }
  void SetLabelText(std::string_view) override {}
  void SetNumberText(std::string_view) override {}
  void SetChargeText(std::string_view) override {}
  void ShowPortError() override { ++port_errors; }

  // Every button and field enabled, as after a finished exchange.
  bool AllEnabled() const { return fields_ && buttons_[0] && buttons_[1] && buttons_[2]; }

  int port_errors = 0;

 protected:
  void SetFrequencyText(int, std::string_view) override {}
  void SetLevelText(std::string_view) override {}
  void SelectMode(int) override {}

 private:
  std::array<bool, 3> buttons_{true, true, true};
  bool fields_ = true;
};

// What the emulator plays beyond its options: how many generators, and whether it records
// the bytes each receives (ReceivedFile()).
struct SimBench {
  int generators = 1;
  bool record_received = false;
};

// The emulator (`program`, normally krt01-sim) as a child with `args`, playing a bench,
// reached through links in a scratch directory of its own, which also holds its log, the
// received bytes and whatever a benchmark puts there. Links() is empty when a link did not
// appear within 5 s. The destructor stops the child (SIGTERM), reaps it and removes the
// directory.
class SimChild {
 public:
  SimChild(const std::string& program, std::vector<std::string> args, SimBench bench = {})
      : generators_(bench.generators) {
    std::string pattern = (std::filesystem::temp_directory_path() / "krt01-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return;
    dir_ = pattern;
    const std::string link = dir_ + "/krt01";
    const std::string log = dir_ + "/sim.log";
    if (generators_ != 1) args.insert(args.end(), {"--generators", std::to_string(generators_)});
    if (bench.record_received) args.insert(args.end(), {"--received", dir_ + "/received"});
    args.insert(args.end(), {"--link", link});
    ChildStreams streams;
    streams.err = log;
    pid_ = Spawn(program, args, {}, streams);
    std::vector<std::string> links;
    for (int k = 1; k <= generators_; ++k) links.push_back(Numbered(link, k));
    if (pid_ > 0 && AwaitLinks(links)) links_ = links;
  }
  ~SimChild() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }
  SimChild(const SimChild&) = delete;
  SimChild& operator=(const SimChild&) = delete;

  // Where generator k (from 1) has the bytes it received, with SimBench::record_received.
  std::string ReceivedFile(int k) const { return Numbered(dir_ + "/received", k); }

  // The first generator's link; empty when the emulator did not come up.
  std::string Link() const { return links_.empty() ? std::string() : links_.front(); }
  const std::vector<std::string>& Links() const { return links_; }
  // The pty the first link points at.
  std::string Device() const {
    std::error_code ignored;
    return std::filesystem::read_symlink(Link(), ignored).string();
  }
  const std::string& Dir() const { return dir_; }
  // The CPU time the emulator has used so far, in ms; -1 when it cannot be read.
  double CpuMs() const {
    clockid_t clock{};
    timespec ts{};
    if (pid_ <= 0 || clock_getcpuclockid(pid_, &clock) != 0 || clock_gettime(clock, &ts) != 0) {
      return -1;
    }
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
  }

 private:
  // False when the child ends or 5 s pass before every link is there.
  bool AwaitLinks(const std::vector<std::string>& links) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::error_code ignored;
    for (const std::string& link : links) {
      while (!std::filesystem::is_symlink(link, ignored)) {
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
          pid_ = -1;
          return false;
        }
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    return true;
  }

  // The emulator names the files of generator k of several PATH1..PATHN, those of one PATH.
  std::string Numbered(const std::string& path, int k) const {
    return generators_ == 1 ? path : path + std::to_string(k);
  }

  int generators_;
  std::string dir_;
  std::vector<std::string> links_;
  pid_t pid_ = -1;
};

}  // namespace krt::bench
