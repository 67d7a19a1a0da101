// The one file of krt01-sim that includes the terminal and ioctl headers: the line settings,
// the bytes waiting on the slave and the slave's exclusivity flag are reached only through them.

#include "sim/pty.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace krt::sim {

namespace {

std::string Why(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

// Read-only, so that the kernel reports the emulator's own closes as IN_CLOSE_NOWRITE and a
// client's, with the port open for writing too, as IN_CLOSE_WRITE: the kernel folds an event
// into the one before it when they are the same, and a client's close must never vanish into
// the emulator's own.
int OpenSlave(const std::string& path) {
  return open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
}

}  // namespace

Pty::~Pty() {
  Close();
}

void Pty::Close() {
  for (int* fd : {&watch_, &slave_, &master_}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

std::optional<std::string> Pty::Open() {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0) return Why("posix_openpt");
  if (grantpt(master_) != 0 || unlockpt(master_) != 0) return Why("grantpt");
  char name[128];
  if (ptsname_r(master_, name, sizeof name) != 0) return Why("ptsname");
  path_ = name;
  slave_ = OpenSlave(path_);
  if (slave_ < 0) return Why("open " + path_);
  termios tio{};
  if (tcgetattr(slave_, &tio) != 0) return Why("tcgetattr");
  cfmakeraw(&tio);
  tio.c_cflag |= CLOCAL | CREAD | CSTOPB;
  cfsetispeed(&tio, B19200);
  cfsetospeed(&tio, B19200);
  if (tcsetattr(slave_, TCSANOW, &tio) != 0) return Why("tcsetattr");
  const int flags = fcntl(master_, F_GETFL);
  if (flags < 0 || fcntl(master_, F_SETFL, flags | O_NONBLOCK) != 0) return Why("fcntl");

  // A close is reported for every open file of the slave when its last descriptor goes, by
  // close() or by the exit of a killed process alike.
  watch_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watch_ < 0) {
    watch_error_ = Why("inotify_init1");
  } else if (inotify_add_watch(watch_, path_.c_str(), IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0) {
    watch_error_ = Why("inotify_add_watch " + path_);
    close(watch_);
    watch_ = -1;
  }
  return std::nullopt;
}

std::optional<int> Pty::Unread() const {
  int queued = 0;
  if (ioctl(slave_, TIOCINQ, &queued) != 0) return std::nullopt;
  return queued;
}

bool Pty::TakeCloses() {
  if (watch_ < 0) return false;
  bool closed = false;
  alignas(inotify_event) char buf[4096];
  for (ssize_t n; (n = read(watch_, buf, sizeof buf)) > 0;) {
    for (ssize_t at = 0; at < n;) {
      inotify_event event;
      std::memcpy(&event, buf + at, sizeof event);
      at += static_cast<ssize_t>(sizeof event + event.len);
      if (event.mask & IN_Q_OVERFLOW) {
        // Which closes were the emulator's own is unknown now; any may have been a client's.
        own_closes_ = 0;
        closed = true;
      } else if ((event.mask & IN_CLOSE_NOWRITE) && own_closes_ > 0) {
        --own_closes_;
      } else if (event.mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) {
        closed = true;
      }
    }
  }
  return closed;
}

std::optional<bool> Pty::Exclusive() const {
  int on = 0;
  if (ioctl(slave_, TIOCGEXCL, &on) != 0) return std::nullopt;
  return on != 0;
}

std::optional<pid_t> Pty::FindOtherHolder() const {
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return std::nullopt;
  const pid_t self = getpid();
  std::optional<pid_t> holder;
  char target[256];
  while (!holder) {
    const dirent* entry = readdir(proc);
    if (entry == nullptr) break;
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (*end != '\0' || pid <= 0 || pid == self) continue;
    DIR* fds = opendir(("/proc/" + std::string(entry->d_name) + "/fd").c_str());
    if (fds == nullptr) continue;
    while (const dirent* fd = readdir(fds)) {
      const ssize_t n = readlinkat(dirfd(fds), fd->d_name, target, sizeof target);
      if (n > 0 && std::string_view(target, static_cast<std::size_t>(n)) == path_) {
        holder = static_cast<pid_t>(pid);
        break;
      }
    }
    closedir(fds);
  }
  closedir(proc);
  return holder;
}

ClearOutcome Pty::ClearUnlessHeld() {
  // Cleared first: while it is set, only root could open the slave again.
  if (ioctl(slave_, TIOCNXCL) != 0) return ClearOutcome::kRefused;
  close(slave_);
  if (watch_ >= 0) ++own_closes_;
  pollfd master{master_, 0, 0};
  const bool nobody = poll(&master, 1, 0) == 1 && (master.revents & POLLHUP) != 0;
  slave_ = OpenSlave(path_);
  if (slave_ < 0) return ClearOutcome::kLost;
  if (nobody) return ClearOutcome::kCleared;
  ioctl(slave_, TIOCEXCL);
  return ClearOutcome::kStillOpen;
}

}  // namespace krt::sim
