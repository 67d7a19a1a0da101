// krt01-sim: the generator on a pseudo-terminal, or a bench of them each on its own, all served
// by one poll loop. See UsageText() in options.cpp.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/exclusivity.h"
#include "sim/generator.h"
#include "sim/options.h"
#include "sim/pty.h"
#include "sim/schedule.h"
#include "sim/wire.h"

namespace {

using krt::sim::Drain;
using krt::sim::ExclusivityKeeper;
using krt::sim::Generator;
using krt::sim::Options;
using krt::sim::Pty;
using krt::sim::TimeSource;
using krt::sim::UnitPlan;
using krt::sim::Wire;

class SteadyTime final : public TimeSource {
 public:
  int64_t NowNs() const override {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
  }
};

void Fail(const std::string& what) {
  std::fprintf(stderr, "krt01-sim: %s: %s\n", what.c_str(), std::strerror(errno));
}

bool MakeLink(const std::string& link, const std::string& target) {
  struct stat st {};
  if (lstat(link.c_str(), &st) == 0) {
    if (!S_ISLNK(st.st_mode)) {
      std::fprintf(stderr, "krt01-sim: %s exists and is not a symlink; not replacing it\n",
                   link.c_str());
      return false;
    }
    if (unlink(link.c_str()) != 0) return Fail("unlink " + link), false;
  }
  if (symlink(target.c_str(), link.c_str()) != 0) return Fail("symlink " + link), false;
  return true;
}

// Only a link that still points at this emulator's pty is removed: another emulator may have
// taken the path over meanwhile.
void RemoveLink(const std::string& link, const std::string& target) {
  char buf[256];
  const ssize_t n = readlink(link.c_str(), buf, sizeof buf);
  if (n > 0 && std::string_view(buf, static_cast<std::size_t>(n)) == target) unlink(link.c_str());
}

// Log lines to standard error, each after `prefix`; nothing unless `verbose`.
Generator::Log LogTo(bool verbose, std::string prefix) {
  if (!verbose) return {};
  return [prefix = std::move(prefix)](std::string_view line) {
    std::fprintf(stderr, "%s%.*s\n", prefix.c_str(), static_cast<int>(line.size()), line.data());
  };
}

std::vector<Generator*> OnTheLine(Generator& first, std::optional<Generator>& second) {
  std::vector<Generator*> generators = {&first};
  if (second) generators.push_back(&*second);
  return generators;
}

// One generator of the bench with everything that is its own: its pty, the generators on its
// line, the line, the exclusivity kept on its pty, and its hang-up. Closed, it takes no part
// in the loop any more; its link goes with it.
class Unit {
 public:
  enum class Step { kRunning, kClosed, kFailed };

  Unit(const UnitPlan& plan, const Options& options, const TimeSource& clock)
      : log_(LogTo(options.verbose, plan.log_prefix)),
        clock_(clock),
        generator_(plan.state, options.faults, log_),
        second_(SecondGenerator(plan, options)),
        wire_(OnTheLine(generator_, second_), clock, plan.line, log_),
        keeper_(pty_, log_),
        link_(plan.link),
        received_path_(plan.received) {}
  Unit(const Unit&) = delete;
  Unit& operator=(const Unit&) = delete;

  ~Unit() {
    Close();
    if (received_ >= 0) close(received_);
  }

  std::optional<std::string> Open() {
    if (!received_path_.empty()) {
      received_ =
          open(received_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
      if (received_ < 0) return "open " + received_path_ + ": " + std::strerror(errno);
    }
    return pty_.Open();
  }
  const Pty& pty() const { return pty_; }
  bool closed() const { return closed_; }

  bool Link() {
    if (link_.empty()) return true;
    linked_ = MakeLink(link_, pty_.path());
    return linked_;
  }

  // Hands the generators what has reached them and the tool what is due, and drops the line
  // once a hang-up has been read.
  Step Advance() {
    if (closed_) return Step::kClosed;
    const int64_t now = clock_.NowNs();
    if (drain_) {
      if (!drain_->Done(now, pty_.Unread())) return Step::kRunning;
      Close();
      return Step::kClosed;
    }
    wire_.Deliver();
    if (!Send()) return Step::kFailed;
    if (generator_.HungUp() && wire_.ToolQueueEmpty()) drain_.emplace(now);
    return Step::kRunning;
  }

  // Adds what it waits for to `fds` and returns when it wants to be looked at regardless.
  std::optional<int64_t> AddPolls(std::vector<pollfd>& fds) {
    master_slot_ = watch_slot_ = -1;
    const int64_t now = clock_.NowNs();
    if (drain_) return drain_->NextLookNs(now);
    const krt::sim::Wait wait = krt::sim::WaitFor(wire_, now, master_hung_up_);
    master_hung_up_ = false;
    if (wait.read) {
      master_slot_ = static_cast<int>(fds.size());
      fds.push_back({pty_.master(), static_cast<short>(POLLIN | (wait.room ? POLLOUT : 0)), 0});
    }
    if (pty_.watch() >= 0) {
      watch_slot_ = static_cast<int>(fds.size());
      fds.push_back({pty_.watch(), POLLIN, 0});
    }
    return wait.wake_ns;
  }

  // Takes what the poll found on its descriptors. False on a failure that ends the emulator.
  bool Handle(const std::vector<pollfd>& fds) {
    if (watch_slot_ >= 0 && (fds[watch_slot_].revents & POLLIN) && !keeper_.Update()) {
      return Fail("lost the pty: open " + pty_.path()), false;
    }
    if (master_slot_ < 0) return true;
    const short revents = fds[master_slot_].revents;
    if (revents & POLLIN) {
      uint8_t buf[4096];
      const ssize_t n = read(pty_.master(), buf, sizeof buf);
      if (n > 0) {
        if (!Record(buf, static_cast<std::size_t>(n))) return false;
        wire_.FromTool(buf, static_cast<std::size_t>(n));
      } else if (n < 0 && errno != EAGAIN && errno != EIO) {
        return Fail("read " + pty_.path()), false;
      }
    } else if (revents & (POLLHUP | POLLERR)) {
      master_hung_up_ = true;
    }
    return true;
  }

  // Closes the pty, so that a client still there sees the line hang up, and removes the link.
  void Close() {
    if (closed_) return;
    closed_ = true;
    const std::string path = pty_.path();
    pty_.Close();
    if (linked_) RemoveLink(link_, path);
  }

 private:
  static std::optional<Generator> SecondGenerator(const UnitPlan& plan, const Options& options) {
    if (!options.second) return std::nullopt;
    krt::sim::GeneratorState state = plan.state;
    state.number = *options.second;
    return std::optional<Generator>(std::in_place, state, krt::sim::Faults{},
                                    LogTo(options.verbose, plan.log_prefix + "second: "));
  }

  // Appends to the --received file; a byte that cannot be recorded would make it lie.
  bool Record(const uint8_t* bytes, std::size_t count) {
    while (received_ >= 0 && count > 0) {
      const ssize_t written = write(received_, bytes, count);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) return Fail("write " + received_path_), false;
      bytes += written;
      count -= static_cast<std::size_t>(written);
    }
    return true;
  }

  // Writes what is due. A full pty just leaves the rest for the next POLLOUT.
  bool Send() {
    wire_.DueToTool(chunk_);
    if (chunk_.empty()) return true;
    const ssize_t written = write(pty_.master(), chunk_.data(), chunk_.size());
    if (written < 0) {
      if (errno == EAGAIN || errno == EIO) return true;
      return Fail("write " + pty_.path()), false;
    }
    wire_.ToolTook(static_cast<std::size_t>(written));
    return true;
  }

  Generator::Log log_;
  const TimeSource& clock_;
  Pty pty_;
  Generator generator_;
  std::optional<Generator> second_;
  Wire wire_;
  ExclusivityKeeper keeper_;
  std::string link_;
  bool linked_ = false;
  std::string received_path_;
  int received_ = -1;
  bool closed_ = false;
  bool master_hung_up_ = false;
  std::optional<Drain> drain_;
  int master_slot_ = -1;
  int watch_slot_ = -1;
  std::vector<uint8_t> chunk_;
};

using Units = std::vector<std::unique_ptr<Unit>>;

// Serves every unit until a signal arrives on `signal_fd` or every unit has closed after a
// hang-up. Returns the exit status.
int Run(Units& units, int signal_fd, const TimeSource& clock) {
  std::vector<pollfd> fds;
  for (;;) {
    std::optional<int64_t> wake;
    fds.assign(1, {signal_fd, POLLIN, 0});
    bool any = false;
    for (const auto& unit : units) {
      const Unit::Step step = unit->Advance();
      if (step == Unit::Step::kFailed) return 1;
      if (step == Unit::Step::kClosed) continue;
      any = true;
      wake = krt::sim::Earliest(wake, unit->AddPolls(fds));
    }
    if (!any) return 0;

    const int64_t wait_ns = wake ? std::max<int64_t>(*wake - clock.NowNs(), 0) : -1;
    const timespec timeout{wait_ns / 1'000'000'000, wait_ns % 1'000'000'000};
    const int ready = ppoll(fds.data(), fds.size(), wait_ns < 0 ? nullptr : &timeout, nullptr);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return Fail("poll"), 1;
    }
    if (fds[0].revents & POLLIN) return 0;
    for (const auto& unit : units) {
      if (!unit->closed() && !unit->Handle(fds)) return 1;
    }
  }
}

// Opens every unit's pty, prints the paths, and makes the links. False when one failed.
bool StartUnits(const Options& options, const TimeSource& clock, Units& units) {
  for (const UnitPlan& plan : krt::sim::PlanUnits(options)) {
    units.push_back(std::make_unique<Unit>(plan, options, clock));
    if (const auto error = units.back()->Open()) {
      std::fprintf(stderr, "krt01-sim: %s\n", error->c_str());
      return false;
    }
  }
  // The paths go out before the links exist, so whoever waits for a link can read them.
  for (const auto& unit : units) std::printf("%s\n", unit->pty().path().c_str());
  std::fflush(stdout);
  for (const auto& unit : units) {
    if (!unit->pty().WatchError().empty()) {
      std::fprintf(stderr,
                   "krt01-sim: %s; an exclusivity left by a client that dies will not be cleared\n",
                   unit->pty().WatchError().c_str());
    }
  }
  for (const auto& unit : units) {
    if (!unit->Link()) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  Options options;
  if (const auto error = krt::sim::ParseOptions(args, options)) {
    std::fprintf(stderr, "krt01-sim: %s\nTry 'krt01-sim --help'.\n", error->c_str());
    return 1;
  }
  if (options.help) {
    std::fputs(krt::sim::UsageText().c_str(), stdout);
    return 0;
  }
  if (options.version) {
    std::printf("krt01-sim %s\n%s\n", KRT01_VERSION, KRT01_COPYRIGHT);
    return 0;
  }

  // Signals are taken from a descriptor in the poll loop, so no handler runs any code.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  sigprocmask(SIG_BLOCK, &stop, nullptr);
  const int signal_fd = signalfd(-1, &stop, SFD_CLOEXEC);
  if (signal_fd < 0) return Fail("signalfd"), 1;
  signal(SIGPIPE, SIG_IGN);

  const SteadyTime clock;
  Units units;
  if (!StartUnits(options, clock, units)) return 1;
  return Run(units, signal_fd, clock);
}
