// krt01-sim: the generator on a pseudo-terminal. See UsageText() in options.cpp.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/exclusivity.h"
#include "sim/generator.h"
#include "sim/options.h"
#include "sim/pty.h"
#include "sim/wire.h"

namespace {

using krt::sim::ExclusivityKeeper;
using krt::sim::Generator;
using krt::sim::Options;
using krt::sim::Pty;
using krt::sim::TimeSource;
using krt::sim::Wire;

// While the master reports a hang-up, it is looked at again at this period.
constexpr int64_t kHangupRetryNs = 50'000'000;
// How long a hang-up waits for the tool to read what was sent before it.
constexpr int64_t kDrainBeforeHangupNs = 2'000'000'000;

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
  if (link.empty()) return;
  char buf[256];
  const ssize_t n = readlink(link.c_str(), buf, sizeof buf);
  if (n > 0 && std::string_view(buf, static_cast<std::size_t>(n)) == target) unlink(link.c_str());
}

void WaitUntilRead(const Pty& pty, const TimeSource& clock, int64_t bound_ns) {
  // What was written to the master reaches the slave's queue a little later, from a kernel
  // work item, so an empty queue only means "read" once it has stayed empty for a while.
  constexpr int64_t kQuietNs = 100'000'000;
  const int64_t until = clock.NowNs() + bound_ns;
  int64_t empty_since = -1;
  while (clock.NowNs() < until) {
    const std::optional<int> unread = pty.Unread();
    if (!unread) return;
    const int64_t now = clock.NowNs();
    if (*unread > 0) {
      empty_since = -1;
    } else if (empty_since < 0) {
      empty_since = now;
    } else if (now - empty_since >= kQuietNs) {
      return;
    }
    poll(nullptr, 0, 10);
  }
}

std::optional<int64_t> Earliest(std::optional<int64_t> a, std::optional<int64_t> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

class Loop {
 public:
  // `received`, when not negative, gets every byte read from the tool.
  Loop(Pty& pty, Generator& generator, ExclusivityKeeper& keeper, const TimeSource& clock,
       bool pace, int received)
      : pty_(pty),
        generator_(generator),
        keeper_(keeper),
        clock_(clock),
        wire_(generator, clock, pace),
        received_(received) {}

  // Runs until a signal arrives on `signal_fd` or the generator hangs up. Returns the exit
  // status.
  int Run(int signal_fd) {
    uint8_t buf[4096];
    bool master_hung_up = false;
    for (;;) {
      wire_.Deliver();
      if (!Send()) return 1;
      if (generator_.HungUp() && wire_.ToolQueueEmpty()) {
        WaitUntilRead(pty_, clock_, kDrainBeforeHangupNs);
        return 0;
      }

      const int64_t now = clock_.NowNs();
      std::optional<int64_t> wake = wire_.NextArrivalNs();
      // Bytes for the tool that are due already are held up by a full pty: they wait for room,
      // not for time.
      const std::optional<int64_t> next_out = wire_.NextToToolNs();
      const bool blocked = next_out && *next_out <= now;
      if (!blocked) wake = Earliest(wake, next_out);

      pollfd fds[3] = {{signal_fd, POLLIN, 0}, {-1, 0, 0}, {-1, 0, 0}};
      nfds_t nfds = 1;
      pollfd* master = nullptr;
      pollfd* watch = nullptr;
      if (master_hung_up) {
        wake = Earliest(wake, now + kHangupRetryNs);
        master_hung_up = false;
      } else {
        master = &fds[nfds++];
        *master = {pty_.master(), static_cast<short>(POLLIN | (blocked ? POLLOUT : 0)), 0};
      }
      if (pty_.watch() >= 0) {
        watch = &fds[nfds++];
        *watch = {pty_.watch(), POLLIN, 0};
      }
      const int64_t wait_ns = wake ? std::max<int64_t>(*wake - now, 0) : -1;
      const timespec timeout{wait_ns / 1'000'000'000, wait_ns % 1'000'000'000};
      const int ready = ppoll(fds, nfds, wait_ns < 0 ? nullptr : &timeout, nullptr);
      if (ready < 0) {
        if (errno == EINTR) continue;
        return Fail("poll"), 1;
      }
      if (fds[0].revents & POLLIN) return 0;
      if (watch != nullptr && (watch->revents & POLLIN) && !keeper_.Update()) {
        return Fail("lost the pty: open " + pty_.path()), 1;
      }
      if (master == nullptr) continue;
      if (master->revents & POLLIN) {
        const ssize_t n = read(pty_.master(), buf, sizeof buf);
        if (n > 0) {
          if (!Record(buf, static_cast<std::size_t>(n))) return 1;
          wire_.FromTool(buf, static_cast<std::size_t>(n));
        } else if (n < 0 && errno != EAGAIN && errno != EIO) {
          return Fail("read"), 1;
        }
      } else if (master->revents & (POLLHUP | POLLERR)) {
        master_hung_up = true;
      }
    }
  }

 private:
  // Writes what is due. A full pty just leaves the rest for the next POLLOUT.
  bool Send() {
    wire_.DueToTool(chunk_);
    if (chunk_.empty()) return true;
    const ssize_t written = write(pty_.master(), chunk_.data(), chunk_.size());
    if (written < 0) {
      if (errno == EAGAIN || errno == EIO) return true;
      return Fail("write"), false;
    }
    wire_.ToolTook(static_cast<std::size_t>(written));
    return true;
  }

  // Appends to the --received file; a byte that cannot be recorded would make it lie.
  bool Record(const uint8_t* bytes, std::size_t count) {
    while (received_ >= 0 && count > 0) {
      const ssize_t written = write(received_, bytes, count);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) return Fail("write --received"), false;
      bytes += written;
      count -= static_cast<std::size_t>(written);
    }
    return true;
  }

  Pty& pty_;
  Generator& generator_;
  ExclusivityKeeper& keeper_;
  const TimeSource& clock_;
  Wire wire_;
  int received_;
  std::vector<uint8_t> chunk_;
};

void PrintLine(std::string_view line) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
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
    std::printf("krt01-sim %s\n", KRT01_VERSION);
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

  int received = -1;
  if (!options.received.empty()) {
    received =
        open(options.received.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    if (received < 0) return Fail("open " + options.received), 1;
  }

  Pty pty;
  if (const auto error = pty.Open()) {
    std::fprintf(stderr, "krt01-sim: %s\n", error->c_str());
    return 1;
  }
  // The path goes out before the link exists, so whoever waits for the link can read it.
  std::printf("%s\n", pty.path().c_str());
  std::fflush(stdout);
  if (!pty.WatchError().empty()) {
    std::fprintf(stderr,
                 "krt01-sim: %s; an exclusivity left by a client that dies will not be cleared\n",
                 pty.WatchError().c_str());
  }
  if (!options.link.empty() && !MakeLink(options.link, pty.path())) return 1;

  const Generator::Log log = options.verbose ? Generator::Log(PrintLine) : Generator::Log();
  Generator generator(options.state, options.faults, log);
  ExclusivityKeeper keeper(pty, log);
  const SteadyTime clock;
  const int status = Loop(pty, generator, keeper, clock, options.pace, received).Run(signal_fd);
  if (received >= 0) close(received);

  pty.Close();
  RemoveLink(options.link, pty.path());
  return status;
}
