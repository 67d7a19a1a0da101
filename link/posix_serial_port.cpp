// The only file of the program that talks termios and terminal ioctls: everything above the
// SerialPort interface stays free of <termios.h> and <sys/ioctl.h>, so the sequencer and the
// window build and test without a terminal device.
#include "link/posix_serial_port.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "link/accounts.h"
#include "link/port_text.h"
#include "link/proc_view.h"

namespace krt {
namespace {

constexpr uint32_t kReadTimeoutBaseMs = 500;
constexpr uint32_t kReadTimeoutPerByteMs = 2;
constexpr uint32_t kWriteTimeoutMs = 250;
constexpr speed_t kBaud = B19200;
// The device numbers of /dev/tty.
constexpr unsigned kTtyAuxMajor = 5;
constexpr unsigned kControllingTtyMinor = 0;

// Where in the set-up an errno came from: it decides what an error not known to mean
// anything in particular is reported as.
enum class Step { kOpen, kCheck, kLock, kExclusive, kGetSettings, kSetSettings, kModemLines };

// Every errno of the set-up goes through here, so the same cause always reads the same way.
// `info` is the device's stat() when known; a refused permission then names its owner, group
// and mode.
PortError ErrorFor(Step step, int err, const std::string& path, const struct stat* info = nullptr) {
  PortError error;
  error.path = path;
  switch (err) {
    case EACCES:
    case EPERM:
      error.kind = PortError::Kind::kPermission;
      // The console line names the path already.
      error.reason = info
                         ? PermissionReason("the device",
                                            FileAccessOf(info->st_mode, info->st_uid, info->st_gid),
                                            CurrentUserAccess())
                         : "permission denied";
      return error;
    case EBUSY:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EAGAIN:
      error.kind = PortError::Kind::kBusy;
      error.reason = "busy: another program holds the port";
      return error;
    case ENOENT:
    case ENXIO:
    case ENODEV:
      error.kind = PortError::Kind::kMissing;
      // /dev/tty (5, 0) is whichever terminal controls the process; opened without one it
      // fails with ENXIO, although nothing is unplugged.
      error.reason = err == ENXIO && info && S_ISCHR(info->st_mode) &&
                             info->st_rdev == makedev(kTtyAuxMajor, kControllingTtyMinor)
                         ? "missing: it stands for the controlling terminal, and this program "
                           "runs without one"
                         : "missing: no device is connected there";
      return error;
    case EISDIR:
    case ENOTTY:
      error.kind = PortError::Kind::kNotSerial;
      error.reason = "not a serial device";
      return error;
    default:
      break;
  }
  const bool settings =
      step == Step::kGetSettings || step == Step::kSetSettings || step == Step::kModemLines;
  error.kind = settings ? PortError::Kind::kSettings : PortError::Kind::kOther;
  error.reason =
      std::string(settings ? "the device refused the line settings: " : "") + std::strerror(err);
  return error;
}

// {"cat (pid 812)", "minicom (pid 90)"}: the processes among `pids` that are still there, this
// one left out.
std::vector<std::string> LiveProcesses(const std::string& proc_dir, const std::vector<int>& pids) {
  std::vector<std::string> who;
  for (int pid : pids) {
    if (pid > 0 && pid != ::getpid() && ProcessExists(proc_dir, pid)) {
      who.push_back(DescribeProcess(proc_dir, pid));
    }
  }
  return who;
}

std::string CommaList(const std::vector<std::string>& items) {
  std::string list;
  for (const std::string& item : items) list += (list.empty() ? "" : ", ") + item;
  return list;
}

// The generator's line: 19200 baud, 8 data bits, no parity, 2 stop bits, every byte passed
// through untouched, no flow control of any kind, reads that never wait (the port polls).
// Fields not named here keep what `current` has, as the driver may need them.
termios MakeLineSettings(const termios& current) {
  termios t = current;
  t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                      IXON | IXOFF | IXANY | INPCK | IMAXBEL);
  // With IGNBRK and BRKINT off a break arrives as one 0 byte, which the answer parser skips
  // like any other noise between frames; no signal is involved (the port is no controlling
  // terminal). IGNPAR off with INPCK off: parity is not looked at at all.
  t.c_iflag &= ~static_cast<tcflag_t>(IGNPAR);
#ifdef IUCLC
  t.c_iflag &= ~static_cast<tcflag_t>(IUCLC);
#endif
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST | ONLCR | OCRNL | ONOCR | ONLRET);
  t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHOE | ECHOK | ECHONL | ISIG | IEXTEN);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CRTSCTS);
#ifdef CMSPAR
  t.c_cflag &= ~static_cast<tcflag_t>(CMSPAR);
#endif
  // HUPCL drops DTR and RTS on the last close even when the program dies before Close().
  t.c_cflag |= CS8 | CSTOPB | CREAD | CLOCAL | HUPCL;
  // No special characters: none of them may act on the binary stream.
  for (cc_t& c : t.c_cc) c = 0;
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  cfsetispeed(&t, kBaud);
  cfsetospeed(&t, kBaud);
  return t;
}

// tcsetattr succeeds when any part of the request took, so the result is read back and the
// fields the generator's line depends on are compared.
bool SettingsTook(const termios& wanted, const termios& actual) {
  constexpr tcflag_t kCflag = CSIZE | PARENB | CSTOPB | CRTSCTS | CREAD | CLOCAL;
  constexpr tcflag_t kIflag =
      IXON | IXOFF | IXANY | INPCK | ISTRIP | ICRNL | INLCR | IGNCR | BRKINT | PARMRK;
  constexpr tcflag_t kOflag = OPOST;
  constexpr tcflag_t kLflag = ICANON | ECHO | ISIG | IEXTEN;
  return (wanted.c_cflag & kCflag) == (actual.c_cflag & kCflag) &&
         (wanted.c_iflag & kIflag) == (actual.c_iflag & kIflag) &&
         (wanted.c_oflag & kOflag) == (actual.c_oflag & kOflag) &&
         (wanted.c_lflag & kLflag) == (actual.c_lflag & kLflag) &&
         actual.c_cc[VMIN] == wanted.c_cc[VMIN] && actual.c_cc[VTIME] == wanted.c_cc[VTIME] &&
         cfgetispeed(&actual) == cfgetispeed(&wanted) &&
         cfgetospeed(&actual) == cfgetospeed(&wanted);
}

// Pseudo-terminals have no modem lines and refuse the modem ioctls with one of these.
bool NoModemLines(int err) {
  return err == ENOTTY || err == EINVAL;
}

// A termios speed as bits per second; 0 for one that is not in the table.
uint32_t BaudOf(speed_t speed) {
  struct Speed {
    speed_t code;
    uint32_t baud;
  };
  static constexpr Speed kSpeeds[] = {
      {B0, 0},           {B50, 50},         {B75, 75},         {B110, 110},
      {B134, 134},       {B150, 150},       {B200, 200},       {B300, 300},
      {B600, 600},       {B1200, 1200},     {B1800, 1800},     {B2400, 2400},
      {B4800, 4800},     {B9600, 9600},     {B19200, 19200},   {B38400, 38400},
      {B57600, 57600},   {B115200, 115200}, {B230400, 230400}, {B460800, 460800},
      {B500000, 500000}, {B576000, 576000}, {B921600, 921600}, {B1000000, 1000000},
  };
  for (const Speed& s : kSpeeds) {
    if (s.code == speed) return s.baud;
  }
  return 0;
}

char ParityOf(tcflag_t cflag) {
  if (!(cflag & PARENB)) return 'N';
#ifdef CMSPAR
  if (cflag & CMSPAR) return (cflag & PARODD) ? 'M' : 'S';
#endif
  return (cflag & PARODD) ? 'O' : 'E';
}

// What RestoreOpenPortsNow needs of one open port, kept where a signal handler can read it:
// fixed-size, and filled in before `state` says it may be used (release stores, acquire loads,
// so that the fields are there before the state that announces them). A slot is taken by one
// port from its Open to its Close.
enum SlotState : int { kFree = 0, kFilling = 1, kReady = 2 };
struct HeldPort {
  std::atomic<int> state{kFree};
  int fd = -1;
  termios settings{};
  std::atomic<bool> has_serial{false};  // set once `serial` is filled in
  serial_struct serial{};
  bool exclusive = false;
  char lock_file[PATH_MAX] = {};
};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "a signal handler reads the slots");
constexpr int kHeldPorts = 64;
HeldPort held_ports[kHeldPorts];
// Ports open past the kHeldPorts that changed their device: RestoreOpenPortsNow cannot put them
// back.
std::atomic<int> unlisted_ports{0};

}  // namespace

bool RestoreOpenPortsNow() noexcept {
  for (HeldPort& held : held_ports) {
    int ready = kReady;
    // Once only, even when a further signal comes in the middle.
    if (!held.state.compare_exchange_strong(ready, kFilling, std::memory_order_acquire)) continue;
    ::tcflush(held.fd, TCIOFLUSH);
    if (held.has_serial.load(std::memory_order_acquire)) {
      ::ioctl(held.fd, TIOCSSERIAL, &held.serial);
    }
    ::tcsetattr(held.fd, TCSANOW, &held.settings);
    const int lines = TIOCM_DTR | TIOCM_RTS;
    ::ioctl(held.fd, TIOCMBIC, &lines);
    if (held.exclusive) ::ioctl(held.fd, TIOCNXCL);
    if (held.lock_file[0] != '\0') ::unlink(held.lock_file);
  }
  return unlisted_ports.load() == 0;
}

void PosixSerialPort::Register() {
  if (slot_ < 0) {
    for (int i = 0; i < kHeldPorts && slot_ < 0; ++i) {
      int free = kFree;
      if (held_ports[i].state.compare_exchange_strong(free, kFilling)) slot_ = i;
    }
    if (slot_ < 0) {  // more ports open than a bench has: they are closed as usual
      if (!unlisted_) unlisted_ports.fetch_add(1);
      unlisted_ = true;
      return;
    }
    HeldPort& held = held_ports[slot_];
    held.fd = fd_;
    held.settings = *found_settings_;
    held.has_serial.store(false);
    held.exclusive = exclusive_;
    const std::string& lock = uucp_lock_.path();
    const std::size_t n = std::min(lock.size(), sizeof held.lock_file - 1);
    std::memcpy(held.lock_file, lock.data(), n);
    held.lock_file[n] = '\0';
    held.state.store(kReady, std::memory_order_release);
  }
  // The serial information comes later than the rest, and the slot stays ready meanwhile: it
  // is filled in before the flag that says it is there.
  HeldPort& held = held_ports[slot_];
  if (found_serial_ && !held.has_serial.load()) {
    held.serial = *found_serial_;
    held.has_serial.store(true, std::memory_order_release);
  }
}

// Gives the slot up; from then on Close puts everything back itself. Called once the port is
// put back and before its descriptor is closed, which another open could then reuse.
void PosixSerialPort::Unregister() {
  if (unlisted_) unlisted_ports.fetch_sub(1);
  unlisted_ = false;
  if (slot_ < 0) return;
  HeldPort& held = held_ports[slot_];
  int ready = kReady;
  // A signal that took the slot already has put the port back; either way it is freed.
  held.state.compare_exchange_strong(ready, kFilling, std::memory_order_acquire);
  held.fd = -1;
  held.lock_file[0] = '\0';
  held.state.store(kFree, std::memory_order_release);
  slot_ = -1;
}

PosixSerialPort::PosixSerialPort(const Clock& clock, DeviceTree tree)
    : clock_(clock), tree_(std::move(tree)) {}

std::string PosixSerialPort::Openers() const {
  return CommaList(LiveProcesses(tree_.proc_dir,
                                 ProcessesWithOpen(tree_.proc_dir, {ResolvedPath(path_)}).front()));
}

// Exclusive mode does not record who set it: every other process with the device open is
// named, none blamed.
PortError PosixSerialPort::ExclusiveHolders(PortError error) const {
  if (const std::string openers = Openers(); !openers.empty()) {
    error.reason = "busy: the port is in exclusive mode; open in " + openers;
  }
  return error;
}

// /proc/locks names the process that took a file lock, which may have ended since and left the
// lock to a child it forked; then the processes with the device open are named instead.
PortError PosixSerialPort::FileLockHolders(PortError error, const struct stat& info) const {
  const std::vector<int> takers =
      FileLockTakers(ReadProcLocks(tree_.proc_dir), info.st_dev, info.st_ino);
  if (const std::vector<std::string> who = LiveProcesses(tree_.proc_dir, takers); !who.empty()) {
    error.reason = "busy: " + CommaList(who) + (who.size() == 1 ? " holds" : " hold") +
                   " a file lock on the port";
  } else if (const std::string openers = Openers(); !openers.empty()) {
    error.reason = "busy: another program holds a file lock on the port; open in " + openers;
  }
  return error;
}

PosixSerialPort::~PosixSerialPort() {
  Close();
}

std::optional<PortError> PosixSerialPort::Open(std::string_view com_name) {
  if (fd_ >= 0) {
    // Reopening would disturb the exchange that holds the descriptor; the port is taken.
    return PortError{PortError::Kind::kBusy, path_, "busy: the port is already open"};
  }
  failure_.clear();
  write_ = Pending{};
  read_ = Pending{};
  uucp_lock_.Release();
  found_settings_.reset();
  found_serial_.reset();

  std::optional<std::string> path = ResolveComName(com_name, tree_);
  if (!path) {
    path_.clear();
    shown_path_.clear();
    const std::string name = PrintableText(com_name, 16);
    return PortError{
        PortError::Kind::kMissing, "",
        "missing: no device is connected or mapped (set KRT01_" + name + " to its path)"};
  }
  path_ = *path;
  shown_path_ = PrintablePath(path_);

  struct stat info {};
  if (::stat(path_.c_str(), &info) != 0) return ErrorFor(Step::kOpen, errno, path_);
  if (!S_ISCHR(info.st_mode)) return ErrorFor(Step::kCheck, ENOTTY, path_);

  // Lock files come first: a program that honours them has the device open and must not see
  // it opened, let alone reconfigured, by a second one.
  const LockNames names = LockFileNames(path_, ResolvedPath(path_),
                                        DeviceNumbers{major(info.st_rdev), minor(info.st_rdev)});
  if (const std::optional<LockHolder> holder = uucp_lock_.Acquire(tree_.lock_dirs, names)) {
    return PortError{PortError::Kind::kBusy, path_,
                     "busy: " + DescribeProcess(tree_.proc_dir, holder->pid) +
                         " holds the lock file " + PrintablePath(holder->file)};
  }

  // A driver's open may sleep, and krt01's signal handlers do not restart calls: a signal
  // there is no fault of the port (the exchange sees the signal itself).
  do {
    fd_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0) {
    const PortError error = ErrorFor(Step::kOpen, errno, path_, &info);
    // A terminal refuses its open with EBUSY while another program has it in exclusive mode.
    return error.kind == PortError::Kind::kBusy ? ExclusiveHolders(error) : error;
  }

  if (::fstat(fd_, &info) != 0) return ErrorFor(Step::kCheck, errno, path_);
  if (!S_ISCHR(info.st_mode) || !::isatty(fd_)) {
    return ErrorFor(Step::kCheck, ENOTTY, path_);
  }

  // Root's open passes another program's exclusive mode, so it is asked for, before anything
  // that would touch the holder's line; it is left set. A kernel too old to answer (before
  // 3.8) is taken as "not exclusive".
  int already_exclusive = 0;
  if (::ioctl(fd_, TIOCGEXCL, &already_exclusive) == 0 && already_exclusive != 0) {
    return ExclusiveHolders(PortError{PortError::Kind::kBusy, path_,
                                      "busy: another program holds the port in exclusive mode"});
  }

  // flock is what keeps out other programs that use it; it is tied to this open file
  // description, so nothing system-wide is left behind if we die.
  int lock_result;
  do {
    lock_result = ::flock(fd_, LOCK_EX | LOCK_NB);
  } while (lock_result != 0 && errno == EINTR);
  if (lock_result != 0) {
    const PortError error = ErrorFor(Step::kLock, errno, path_);
    if (error.kind != PortError::Kind::kBusy) return error;
    return FileLockHolders(error, info);
  }
  locked_ = true;

  if (::ioctl(fd_, TIOCEXCL) != 0) return ErrorFor(Step::kExclusive, errno, path_);
  exclusive_ = true;

  termios current{};
  if (::tcgetattr(fd_, &current) != 0) return ErrorFor(Step::kGetSettings, errno, path_);
  found_settings_ = std::make_unique<termios>(current);
  Register();  // before the settings change: from here on there is something to put back
  const termios wanted = MakeLineSettings(current);
  if (::tcsetattr(fd_, TCSANOW, &wanted) != 0) {
    return ErrorFor(Step::kSetSettings, errno, path_);
  }
  termios applied{};
  if (::tcgetattr(fd_, &applied) != 0) return ErrorFor(Step::kGetSettings, errno, path_);
  if (!SettingsTook(wanted, applied)) {
    return PortError{PortError::Kind::kSettings, path_,
                     "the device refused the line settings (19200 8N2, raw)"};
  }

  RequestLowLatency();

  // The generator's line wants 32768-byte input and output queues. Linux has no call to size
  // a tty's queues: the driver's own buffers are used as they are.

  const int lines = TIOCM_DTR | TIOCM_RTS;
  if (::ioctl(fd_, TIOCMBIS, &lines) != 0 && !NoModemLines(errno)) {
    return ErrorFor(Step::kModemLines, errno, path_);
  }

  ::tcflush(fd_, TCIOFLUSH);
  return std::nullopt;
}

// Only the one flag changes; everything else goes back to the driver as it came, so that a
// driver checking the rest (speed flags, close delays) sees no change to refuse.
void PosixSerialPort::RequestLowLatency() {
  serial_struct found{};
  if (::ioctl(fd_, TIOCGSERIAL, &found) != 0) return;
  if (found.flags & ASYNC_LOW_LATENCY) return;
  // Known to be put back before it changes; should the change fail, putting back what was
  // found changes nothing.
  found_serial_ = std::make_unique<serial_struct>(found);
  Register();
  serial_struct wanted = found;
  wanted.flags |= ASYNC_LOW_LATENCY;
  ::ioctl(fd_, TIOCSSERIAL, &wanted);
}

void PosixSerialPort::Purge() {
  // Only a port we hold is flushed: after a refused open the queues belong to the holder.
  if (fd_ >= 0 && locked_) ::tcflush(fd_, TCIOFLUSH);
  write_ = Pending{};
  read_ = Pending{};
}

void PosixSerialPort::Close() {
  // The slot stays while the port is put back, so that a second signal in the middle of it
  // still finishes the job (twice is harmless); it is given up before the descriptor goes.
  if (fd_ >= 0) {
    // Results are not examined: a hung-up or vanished device fails every one of these, and
    // the descriptor must be released regardless.
    if (locked_) {
      // Flushed first, or close() may wait many seconds for pending output to drain.
      ::tcflush(fd_, TCIOFLUSH);
      // The reverse of Open's order: the serial information was changed after the settings.
      if (found_serial_) ::ioctl(fd_, TIOCSSERIAL, found_serial_.get());
      // The settings go back before the lines drop: leaving B0, a driver raises DTR again.
      if (found_settings_) ::tcsetattr(fd_, TCSANOW, found_settings_.get());
      const int lines = TIOCM_DTR | TIOCM_RTS;
      ::ioctl(fd_, TIOCMBIC, &lines);
    }
    // The exclusive flag lives on the tty, not on our descriptor: left set, it would keep a
    // pseudo-terminal busy for the next open.
    if (exclusive_) ::ioctl(fd_, TIOCNXCL);
  }
  // Off the list once put back, before anything lets another program in (the flock, the lock
  // file): a signal then must not put back a port that program may hold by then, nor remove a
  // lock file it has made since under the same name.
  Unregister();
  if (fd_ >= 0 && locked_) ::flock(fd_, LOCK_UN);
  uucp_lock_.Release();
  if (fd_ >= 0) ::close(fd_);
  found_settings_.reset();
  found_serial_.reset();
  fd_ = -1;
  locked_ = false;
  exclusive_ = false;
  write_ = Pending{};
  read_ = Pending{};
}

void PosixSerialPort::StartWrite(const uint8_t* data, std::size_t count) {
  write_ = Pending{};
  write_.active = true;
  write_.write_src = data;
  write_.count = count;
  write_.start = clock_.NowMs();
  write_.timeout_ms = kWriteTimeoutMs;
  write_.status = IoStatus::kPending;
  StepWrite();
}

IoStatus PosixSerialPort::PollWrite(std::size_t& taken) {
  const IoStatus status = StepWrite();
  taken = write_.done;
  return status;
}

void PosixSerialPort::StartRead(uint8_t* dest, std::size_t count) {
  read_ = Pending{};
  read_.active = true;
  read_.read_dest = dest;
  read_.count = count;
  read_.start = clock_.NowMs();
  read_.timeout_ms = kReadTimeoutBaseMs + kReadTimeoutPerByteMs * static_cast<uint32_t>(count);
  read_.status = IoStatus::kPending;
}

IoStatus PosixSerialPort::PollRead(std::size_t& received) {
  const IoStatus status = StepRead();
  received = read_.done;
  return status;
}

IoStatus PosixSerialPort::WaitRead(std::size_t& received) {
  IoStatus status = StepRead();
  while (status == IoStatus::kPending) {
    const uint32_t elapsed = clock_.NowMs() - read_.start;
    const uint32_t left = elapsed < read_.timeout_ms ? read_.timeout_ms - elapsed : 0;
    pollfd p{fd_, POLLIN, 0};
    // A signal only shortens the wait; the loop measures again against the clock.
    ::poll(&p, 1, static_cast<int>(left));
    status = StepRead();
  }
  received = read_.done;
  return status;
}

int PosixSerialPort::ReadTimeLeftMs() const {
  if (!read_.active || read_.status != IoStatus::kPending) return -1;
  const uint32_t elapsed = clock_.NowMs() - read_.start;
  return elapsed < read_.timeout_ms ? static_cast<int>(read_.timeout_ms - elapsed) : 0;
}

bool PosixSerialPort::DeadlinePassed(const Pending& op) const {
  return clock_.NowMs() - op.start >= op.timeout_ms;
}

IoStatus PosixSerialPort::Fail(Pending& op, std::string reason) {
  failure_ = std::move(reason);
  op.status = IoStatus::kFailed;
  return op.status;
}

std::optional<std::string> PosixSerialPort::LineFault() const {
  pollfd p{fd_, POLLIN | POLLOUT, 0};
  int ready;
  do {
    ready = ::poll(&p, 1, 0);
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) return shown_path_ + ": " + std::strerror(errno);
  if (p.revents & POLLNVAL) return shown_path_ + ": the port is not open";
  if (p.revents & (POLLHUP | POLLERR)) return shown_path_ + ": the line hung up";
  return std::nullopt;
}

IoStatus PosixSerialPort::StepWrite() {
  if (!write_.active || write_.status != IoStatus::kPending) return write_.status;
  if (fd_ < 0) return Fail(write_, "the port is not open");

  while (write_.done < write_.count) {
    const ssize_t n = ::write(fd_, write_.write_src + write_.done, write_.count - write_.done);
    if (n > 0) {
      write_.done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n < 0 && errno == EIO) return Fail(write_, shown_path_ + ": the line hung up");
    if (n < 0) return Fail(write_, shown_path_ + ": " + std::strerror(errno));
    break;
  }
  if (write_.done == write_.count) {
    write_.status = IoStatus::kComplete;
    return write_.status;
  }
  if (std::optional<std::string> fault = LineFault()) return Fail(write_, *fault);
  if (DeadlinePassed(write_)) {
    // Not one byte in a whole timeout: the line is stopped (flow control, a stuck driver),
    // and trying again would only wait again.
    if (write_.done == 0) {
      return Fail(write_, shown_path_ + ": the write made no progress for " +
                              std::to_string(kWriteTimeoutMs) +
                              " ms (flow control or a stuck line?)");
    }
    write_.status = IoStatus::kComplete;
  }
  return write_.status;
}

IoStatus PosixSerialPort::StepRead() {
  if (!read_.active || read_.status != IoStatus::kPending) return read_.status;
  if (fd_ < 0) return Fail(read_, "the port is not open");

  // With VMIN = VTIME = 0 a terminal answers "nothing yet" with 0 rather than EAGAIN, which
  // is also what a hung-up one returns. A 0 is only taken as a hang-up when poll() reported
  // the descriptor readable before the read that returned it.
  bool seen_readable = false;
  while (read_.done < read_.count) {
    const ssize_t n = ::read(fd_, read_.read_dest + read_.done, read_.count - read_.done);
    if (n > 0) {
      read_.done += static_cast<std::size_t>(n);
      seen_readable = false;
      continue;
    }
    if (n == 0) {
      if (seen_readable) return Fail(read_, shown_path_ + ": the line hung up");
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 0) < 0 && errno != EINTR) {
        return Fail(read_, shown_path_ + ": " + std::strerror(errno));
      }
      if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) {
        return Fail(read_, shown_path_ + ": the line hung up");
      }
      if (!(p.revents & POLLIN)) break;
      seen_readable = true;
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) break;
    // The slave side of a pseudo-terminal whose master has gone reads EIO.
    if (errno == EIO) return Fail(read_, shown_path_ + ": the line hung up");
    return Fail(read_, shown_path_ + ": " + std::strerror(errno));
  }
  if (read_.done == read_.count) {
    read_.status = IoStatus::kComplete;
    return read_.status;
  }
  if (std::optional<std::string> fault = LineFault()) return Fail(read_, *fault);
  if (DeadlinePassed(read_)) read_.status = IoStatus::kComplete;
  return read_.status;
}

std::optional<ModemLines> PosixSerialPort::ReadModemLines() const {
  int bits = 0;
  if (fd_ < 0 || ::ioctl(fd_, TIOCMGET, &bits) != 0) return std::nullopt;
  ModemLines lines;
  lines.dsr = bits & TIOCM_DSR;
  lines.cts = bits & TIOCM_CTS;
  lines.dcd = bits & TIOCM_CAR;
  lines.ri = bits & TIOCM_RNG;
  lines.dtr = bits & TIOCM_DTR;
  lines.rts = bits & TIOCM_RTS;
  return lines;
}

std::optional<LineErrorCounts> PosixSerialPort::ReadErrorCounts() const {
  serial_icounter_struct counts{};
  if (fd_ < 0 || ::ioctl(fd_, TIOCGICOUNT, &counts) != 0) return std::nullopt;
  const auto count = [](int n) { return static_cast<uint32_t>(n < 0 ? 0 : n); };
  LineErrorCounts errors;
  errors.framing = count(counts.frame);
  errors.parity = count(counts.parity);
  errors.overrun = count(counts.overrun);
  errors.buffer_overrun = count(counts.buf_overrun);
  errors.breaks = count(counts.brk);
  return errors;
}

std::optional<LineSettingsReadBack> PosixSerialPort::ReadLineSettings() const {
  termios t{};
  if (fd_ < 0 || ::tcgetattr(fd_, &t) != 0) return std::nullopt;
  LineSettingsReadBack settings;
  settings.input_baud = BaudOf(cfgetispeed(&t));
  settings.output_baud = BaudOf(cfgetospeed(&t));
  switch (t.c_cflag & CSIZE) {
    case CS5:
      settings.data_bits = 5;
      break;
    case CS6:
      settings.data_bits = 6;
      break;
    case CS7:
      settings.data_bits = 7;
      break;
    default:
      settings.data_bits = 8;
      break;
  }
  settings.parity = ParityOf(t.c_cflag);
  settings.stop_bits = (t.c_cflag & CSTOPB) ? 2 : 1;
  settings.hardware_flow = t.c_cflag & CRTSCTS;
  settings.software_flow = t.c_iflag & (IXON | IXOFF);
  settings.raw = !(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN)) && !(t.c_oflag & OPOST) &&
                 !(t.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP));
  return settings;
}

std::optional<bool> TerminalExclusive(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == EBUSY) return true;
    return std::nullopt;
  }
  int exclusive = 0;
  const bool known = ::isatty(fd) && ::ioctl(fd, TIOCGEXCL, &exclusive) == 0;
  ::close(fd);
  if (!known) return std::nullopt;
  return exclusive != 0;
}

}  // namespace krt
