// krt01-sim: the generator on a pseudo-terminal. See UsageText() in options.cpp.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "sim/generator.h"
#include "sim/options.h"

namespace {

using krt::sim::Generator;
using krt::sim::Options;

// 19200 baud with a start bit, 8 data bits and 2 stop bits.
constexpr int64_t kByteNs = 1'000'000'000LL * 11 / 19200;
// While the tool has the port closed, a hang-up on the master is waited out at this period.
constexpr int kHangupRetryMs = 50;
// How long a hang-up waits for the tool to read what was sent before it.
constexpr int64_t kDrainBeforeHangupNs = 2'000'000'000LL;

int64_t NowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000LL + ts.tv_nsec;
}

void Fail(const std::string& what) {
  std::fprintf(stderr, "krt01-sim: %s: %s\n", what.c_str(), std::strerror(errno));
}

struct Pty {
  int master = -1;
  int slave = -1;
  std::string path;
};

// The slave is held open here for the emulator's whole life, so the master never sees a
// hang-up when the tool closes the port between exchanges. It is never locked here: the tool
// takes its own lock on it.
bool OpenPty(Pty& pty) {
  pty.master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (pty.master < 0) return Fail("posix_openpt"), false;
  if (grantpt(pty.master) != 0 || unlockpt(pty.master) != 0) return Fail("grantpt"), false;
  char name[128];
  if (ptsname_r(pty.master, name, sizeof name) != 0) return Fail("ptsname"), false;
  pty.path = name;
  pty.slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (pty.slave < 0) return Fail("open " + pty.path), false;
  termios tio{};
  if (tcgetattr(pty.slave, &tio) != 0) return Fail("tcgetattr"), false;
  cfmakeraw(&tio);
  tio.c_cflag |= CLOCAL | CREAD | CSTOPB;
  cfsetispeed(&tio, B19200);
  cfsetospeed(&tio, B19200);
  if (tcsetattr(pty.slave, TCSANOW, &tio) != 0) return Fail("tcsetattr"), false;
  const int flags = fcntl(pty.master, F_GETFL);
  if (flags < 0 || fcntl(pty.master, F_SETFL, flags | O_NONBLOCK) != 0) {
    return Fail("fcntl"), false;
  }
  return true;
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

// Waits until the tool has read what the slave holds, or the bound passes.
void DrainSlave(const Pty& pty, int64_t bound_ns) {
  const int64_t until = NowNs() + bound_ns;
  int queued = 0;
  while (NowNs() < until && ioctl(pty.slave, TIOCINQ, &queued) == 0 && queued > 0) {
    poll(nullptr, 0, 10);
  }
}

class Line {
 public:
  Line(const Pty& pty, Generator& generator, bool pace)
      : pty_(pty), generator_(generator), pace_(pace) {}

  // Runs until a signal arrives on `signal_fd` or the generator hangs up. Returns the exit
  // status.
  int Run(int signal_fd) {
    std::vector<uint8_t> out;
    uint8_t buf[4096];
    bool master_hung_up = false;
    for (;;) {
      if (generator_.HungUp() && queue_.empty()) {
        DrainSlave(pty_, kDrainBeforeHangupNs);
        return 0;
      }
      pollfd fds[2] = {{signal_fd, POLLIN, 0}, {pty_.master, 0, 0}};
      nfds_t nfds = 1;
      int64_t wait_ns = -1;
      if (master_hung_up) {
        wait_ns = kHangupRetryMs * 1'000'000LL;
        master_hung_up = false;
      } else {
        nfds = 2;
        fds[1].events = POLLIN;
        if (!queue_.empty()) {
          const int64_t until_due = next_due_ns_ - NowNs();
          if (pace_ && until_due > 0) {
            wait_ns = until_due;
          } else {
            fds[1].events |= POLLOUT;
          }
        }
      }
      timespec timeout{wait_ns / 1'000'000'000LL, wait_ns % 1'000'000'000LL};
      const int ready = ppoll(fds, nfds, wait_ns < 0 ? nullptr : &timeout, nullptr);
      if (ready < 0) {
        if (errno == EINTR) continue;
        return Fail("poll"), 1;
      }
      if (fds[0].revents & POLLIN) return 0;
      if (nfds < 2) continue;
      if (fds[1].revents & POLLIN) {
        const ssize_t n = read(pty_.master, buf, sizeof buf);
        if (n > 0) {
          out.clear();
          generator_.Receive(buf, static_cast<std::size_t>(n), out);
          Queue(out);
        } else if (n < 0 && errno != EAGAIN && errno != EIO) {
          return Fail("read"), 1;
        }
      } else if (fds[1].revents & (POLLHUP | POLLERR)) {
        master_hung_up = true;
      }
      if (!queue_.empty() && !Send()) return 1;
    }
  }

 private:
  void Queue(const std::vector<uint8_t>& bytes) {
    if (bytes.empty()) return;
    if (queue_.empty()) next_due_ns_ = std::max(next_due_ns_, NowNs());
    queue_.insert(queue_.end(), bytes.begin(), bytes.end());
  }

  // Writes what is due: everything without pacing, otherwise the bytes whose line time has
  // come. A full pty just leaves the rest for the next POLLOUT.
  bool Send() {
    std::size_t n = queue_.size();
    if (pace_) {
      const int64_t now = NowNs();
      if (now < next_due_ns_) return true;
      n = std::min<std::size_t>(n, static_cast<std::size_t>((now - next_due_ns_) / kByteNs + 1));
    }
    chunk_.assign(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(n));
    const ssize_t written = write(pty_.master, chunk_.data(), chunk_.size());
    if (written < 0) {
      if (errno == EAGAIN || errno == EIO) return true;
      return Fail("write"), false;
    }
    queue_.erase(queue_.begin(), queue_.begin() + written);
    next_due_ns_ += written * kByteNs;
    return true;
  }

  const Pty& pty_;
  Generator& generator_;
  bool pace_;
  std::deque<uint8_t> queue_;
  std::vector<uint8_t> chunk_;
  int64_t next_due_ns_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  Options options;
  if (const auto error = krt::sim::ParseOptions(args, options)) {
    std::fprintf(stderr, "krt01-sim: %s\nTry 'krt01-sim --help'.\n", error->c_str());
    return 2;
  }
  if (options.help) {
    std::fputs(krt::sim::UsageText().c_str(), stdout);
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

  Pty pty;
  if (!OpenPty(pty)) return 1;
  // The path goes out before the link exists, so whoever waits for the link can read it.
  std::printf("%s\n", pty.path.c_str());
  std::fflush(stdout);
  if (!options.link.empty() && !MakeLink(options.link, pty.path)) return 1;

  Generator::Log log;
  if (options.verbose) {
    log = [](std::string_view line) {
      std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
    };
  }
  Generator generator(options.state, options.faults, log);
  const int status = Line(pty, generator, options.pace).Run(signal_fd);

  close(pty.master);
  close(pty.slave);
  RemoveLink(options.link, pty.path);
  return status;
}
