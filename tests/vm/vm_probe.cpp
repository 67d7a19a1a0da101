// vm_probe: what the virtual machine's cases need beside busybox, run inside the guest. Each
// command prints what it finds as "key=value" lines on standard output, flushed before any
// command it runs, and exits with that command's status (128 + N for a signal), or 125 when
// the probe itself fails.
//
//   vm_probe as USER -- CMD...            CMD as USER with the groups /etc/group gives USER
//   vm_probe open DEV                     open=ok, or open=<errno name> when the open fails
//   vm_probe while-locked NAME -- CMD...  CMD while this process holds /run/lock/LCK..NAME
//   vm_probe while-exclusive DEV -- CMD.. CMD while this process holds DEV in TIOCEXCL
//   vm_probe timed [--holding DEV] -- CMD...
//       elapsed_ms=N, CMD's time from spawn to exit; with DEV also held_ms=N, the time from
//       when CMD is first seen with DEV open to its exit ("never" when it was not seen so,
//       holding it for less than the probe's period of a millisecond or so, if at all)
//   vm_probe watch DEV [--latency FILE] [--during SHELL] -- CMD...
//       DEV's modem lines, serial flags and (from FILE) latency timer before CMD, while CMD
//       holds DEV in the middle of its exchange (stopped there with SIGSTOP, once DEV is in
//       exclusive mode and CMD waits in poll), and after CMD; SHELL runs while CMD is stopped.
#include <fcntl.h>
#include <grp.h>
#include <linux/serial.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr int kProbeFailed = 125;
// How long `watch` waits for CMD to reach the middle of its exchange: generous, for an
// emulated CPU.
constexpr long kWatchBoundMs = 30'000;

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "vm_probe: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(kProbeFailed);
}

void Say(const std::string& key, const std::string& value) {
  std::printf("%s=%s\n", key.c_str(), value.c_str());
  std::fflush(stdout);
}

long NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000 + ts.tv_nsec / 1'000'000;
}

void SleepMs(long ms) {
  const timespec ts{ms / 1000, (ms % 1000) * 1'000'000};
  nanosleep(&ts, nullptr);
}

pid_t Spawn(std::vector<char*> argv) {
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int error = posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
  if (error != 0) {
    errno = error;
    Die(std::string("spawn ") + argv[0]);
  }
  return pid;
}

// The exit status of the shell's convention.
int Status(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return kProbeFailed;
}

int WaitFor(pid_t pid) {
  int wait_status = 0;
  while (waitpid(pid, &wait_status, 0) < 0) {
    if (errno != EINTR) Die("waitpid");
  }
  return Status(wait_status);
}

int Run(const std::vector<char*>& argv) {
  return WaitFor(Spawn(argv));
}

std::string ErrnoName(int error) {
  const char* name = strerrorname_np(error);
  return name ? name : std::to_string(error);
}

std::string Lines(int fd) {
  int bits = 0;
  if (ioctl(fd, TIOCMGET, &bits) != 0) return "unknown:" + ErrnoName(errno);
  std::string lines;
  if (bits & TIOCM_DTR) lines = "DTR";
  if (bits & TIOCM_RTS) lines += lines.empty() ? "RTS" : ",RTS";
  return lines.empty() ? "none" : lines;
}

std::string SerialFlags(int fd) {
  serial_struct info{};
  if (ioctl(fd, TIOCGSERIAL, &info) != 0) return "none";
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(info.flags));
  return text;
}

std::string FirstLine(const std::string& path) {
  std::ifstream file(path);
  std::string line;
  if (!std::getline(file, line)) return "unreadable";
  return line;
}

bool Exclusive(int fd) {
  int on = 0;
  return ioctl(fd, TIOCGEXCL, &on) == 0 && on != 0;
}

// Whether process `pid` sleeps in poll() or ppoll(): /proc/PID/syscall names the system call
// a sleeping process is in.
bool SleepsInPoll(pid_t pid) {
  const std::string call = FirstLine("/proc/" + std::to_string(pid) + "/syscall");
  const std::string number = call.substr(0, call.find(' '));
  return number == "7" || number == "271";
}

// Whether process `pid` has a descriptor open on `device`.
bool HasOpen(pid_t pid, const std::string& device) {
  const std::string dir = "/proc/" + std::to_string(pid) + "/fd/";
  for (int fd = 0; fd < 64; ++fd) {
    char target[256];
    const ssize_t n = readlink((dir + std::to_string(fd)).c_str(), target, sizeof target);
    if (n > 0 && device == std::string(target, static_cast<std::size_t>(n))) return true;
  }
  return false;
}

// In the middle of an exchange: the port has been taken (exclusive mode, the generator's 19200
// baud) and the program sleeps in poll, which it does only once its port is open.
bool MidExchange(int fd, pid_t pid) {
  termios settings{};
  if (!Exclusive(fd) || tcgetattr(fd, &settings) != 0 || cfgetospeed(&settings) != B19200) {
    return false;
  }
  return SleepsInPoll(pid);
}

// The arguments after "--".
std::vector<char*> Command(int argc, char** argv, int from) {
  for (int i = from; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0) {
      if (i + 1 == argc) break;
      return std::vector<char*>(argv + i + 1, argv + argc);
    }
  }
  errno = EINVAL;
  Die("no command after --");
}

int As(const char* user, const std::vector<char*>& command) {
  const passwd* account = getpwnam(user);
  if (account == nullptr) Die(std::string("no user ") + user);
  if (initgroups(user, account->pw_gid) != 0 || setgid(account->pw_gid) != 0 ||
      setuid(account->pw_uid) != 0) {
    Die(std::string("become ") + user);
  }
  std::vector<char*> argv = command;
  argv.push_back(nullptr);
  execvp(argv[0], argv.data());
  Die(std::string("exec ") + argv[0]);
}

int Open(const char* device) {
  const int fd = open(device, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  Say("open", fd >= 0 ? "ok" : ErrnoName(errno));
  if (fd >= 0) close(fd);
  return 0;
}

// A lock file as UUCP programs write it: the holder's pid as ten ASCII columns.
int WhileLocked(const char* name, const std::vector<char*>& command) {
  const std::string path = std::string("/run/lock/LCK..") + name;
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) Die("create " + path);
  char text[16];
  const int size = std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(getpid()));
  if (write(fd, text, static_cast<std::size_t>(size)) != size) Die("write " + path);
  close(fd);
  Say("holder", std::to_string(getpid()));
  const int status = Run(command);
  unlink(path.c_str());
  return status;
}

int WhileExclusive(const char* device, const std::vector<char*>& command) {
  const int fd = open(device, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) Die(std::string("open ") + device);
  if (ioctl(fd, TIOCEXCL) != 0) Die("TIOCEXCL");
  Say("holder", std::to_string(getpid()));
  const int status = Run(command);
  ioctl(fd, TIOCNXCL);
  close(fd);
  return status;
}

int Timed(const std::string& device, const std::vector<char*>& command) {
  const long start = NowMs();
  const pid_t pid = Spawn(command);
  std::optional<long> holding_since;
  int wait_status = 0;
  for (;;) {
    const pid_t done = waitpid(pid, &wait_status, device.empty() ? 0 : WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) Die("waitpid");
    if (!holding_since && HasOpen(pid, device)) holding_since = NowMs();
    SleepMs(1);
  }
  const long end = NowMs();
  Say("elapsed_ms", std::to_string(end - start));
  if (!device.empty()) {
    Say("held_ms", holding_since ? std::to_string(end - *holding_since) : "never");
  }
  return Status(wait_status);
}

struct WatchOptions {
  const char* device = nullptr;
  std::string latency;  // the latency timer's sysfs file, empty when none
  std::string during;   // a shell command to run while the exchange is held
};

void SayState(const WatchOptions& options, int fd, const char* when) {
  Say(std::string("lines_") + when, Lines(fd));
  Say(std::string("flags_") + when, SerialFlags(fd));
  if (!options.latency.empty()) Say(std::string("latency_") + when, FirstLine(options.latency));
}

// Holds CMD in the middle of its exchange, looks, lets it go on. The probe's own descriptor
// is opened first, with the lines then dropped, so that raised lines are CMD's doing.
int Watch(const WatchOptions& options, const std::vector<char*>& command) {
  const int fd = open(options.device, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) Die(std::string("open ") + options.device);
  const int lines = TIOCM_DTR | TIOCM_RTS;
  if (ioctl(fd, TIOCMBIC, &lines) != 0) Die("TIOCMBIC");
  SayState(options, fd, "before");

  const pid_t pid = Spawn(command);
  const long until = NowMs() + kWatchBoundMs;
  bool held = false;
  std::optional<int> ended;  // CMD's wait status once it has ended
  int wait_status = 0;
  while (NowMs() < until) {
    if (waitpid(pid, &wait_status, WNOHANG) == pid) {
      ended = wait_status;
      break;
    }
    if (MidExchange(fd, pid)) {
      kill(pid, SIGSTOP);
      waitpid(pid, &wait_status, WUNTRACED);
      held = WIFSTOPPED(wait_status);
      if (!held) ended = wait_status;
      break;
    }
    SleepMs(1);
  }
  Say("held", held ? "yes" : "no");
  if (held) {
    SayState(options, fd, "during");
    Say("exclusive_during", Exclusive(fd) ? "yes" : "no");
    if (!options.during.empty()) {
      std::string shell = "/bin/sh", flag = "-c", during = options.during;
      Run({shell.data(), flag.data(), during.data()});
    }
    kill(pid, SIGCONT);
  }
  const int status = ended ? Status(*ended) : WaitFor(pid);
  Say("status", std::to_string(status));
  SayState(options, fd, "after");
  close(fd);
  return status;
}

int Usage() {
  std::fputs("usage: vm_probe as|open|while-locked|while-exclusive|timed|watch ...\n", stderr);
  return kProbeFailed;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string verb = argv[1];
  if (verb == "open" && argc == 3) return Open(argv[2]);
  if (verb == "timed") {
    const bool on = argc > 3 && std::strcmp(argv[2], "--holding") == 0;
    return Timed(on ? argv[3] : "", Command(argc, argv, on ? 4 : 2));
  }
  if (argc < 3) return Usage();
  if (verb == "as") return As(argv[2], Command(argc, argv, 3));
  if (verb == "while-locked") return WhileLocked(argv[2], Command(argc, argv, 3));
  if (verb == "while-exclusive") return WhileExclusive(argv[2], Command(argc, argv, 3));
  if (verb == "watch") {
    WatchOptions options;
    options.device = argv[2];
    int i = 3;
    for (; i + 1 < argc && std::strcmp(argv[i], "--") != 0; i += 2) {
      if (std::strcmp(argv[i], "--latency") == 0) {
        options.latency = argv[i + 1];
      } else if (std::strcmp(argv[i], "--during") == 0) {
        options.during = argv[i + 1];
      } else {
        return Usage();
      }
    }
    return Watch(options, Command(argc, argv, i));
  }
  return Usage();
}
