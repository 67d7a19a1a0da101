/*
 * Runs PosixSerialPort against a real pseudo-terminal. The slave is mapped to COM1 through a
 * test-owned environment map, and the test plays the generator on the master. The cases cover the
 * raw line settings, bytes passing through unchanged, read deadlines and write timeouts measured
 * on a FakeClock, hang-up, purging, and busy detection through exclusive mode, flocks and lock
 * files. They also check that the terminal is restored on Close. A test goes Open, then StartRead
 * or StartWrite followed by PollRead, PollWrite or WaitRead, then Close. TearDown checks that no
 * descriptor and no lock file outlives the test.
 */
#include "link/posix_serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "link/port_text.h"
#include "tests/support/bytes.h"
#include "tests/support/descriptors.h"
#include "tests/support/fake_clock.h"
#include "tests/support/files.h"
#include "tests/support/holding_child.h"
#include "tests/support/temp_dir.h"

namespace krt {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::CountOpenFds;
using testing::DeadPid;
using testing::FakeClock;
using testing::HoldingChild;
using testing::ReadText;
using testing::TempDir;
using testing::WriteText;

// The settings a port must leave as it found them.
::testing::AssertionResult SameSettings(const termios& a, const termios& b) {
  // Compares field by field rather than as raw memory, so padding or unused bytes in termios
  // cannot make two equal settings look different.
  if (a.c_iflag != b.c_iflag) return ::testing::AssertionFailure() << "c_iflag differs";
  if (a.c_oflag != b.c_oflag) return ::testing::AssertionFailure() << "c_oflag differs";
  if (a.c_cflag != b.c_cflag) return ::testing::AssertionFailure() << "c_cflag differs";
  if (a.c_lflag != b.c_lflag) return ::testing::AssertionFailure() << "c_lflag differs";
  for (std::size_t i = 0; i < NCCS; ++i) {
    if (a.c_cc[i] != b.c_cc[i]) return ::testing::AssertionFailure() << "c_cc[" << i << "] differs";
  }
  // The speeds are read through cfgetispeed and cfgetospeed, which is how the terminal interface
  // exposes them.
  if (cfgetispeed(&a) != cfgetispeed(&b) || cfgetospeed(&a) != cfgetospeed(&b)) {
    return ::testing::AssertionFailure() << "speed differs";
  }
  return ::testing::AssertionSuccess();
}

// A cooked terminal with everything on that the generator's line must have off.
termios Cooked(const termios& start) {
  termios cooked = start;
  // Seven data bits with odd parity and hardware flow control: the port must switch all three off.
  cooked.c_cflag = (cooked.c_cflag & ~CSIZE) | CS7 | PARENB | PARODD | CRTSCTS;
  cooked.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
  cooked.c_iflag |= IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP | INPCK;
  cooked.c_oflag |= OPOST | ONLCR;
  cooked.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
  // VMIN 1 and VTIME 5 would make reads block; the port must set both to 0.
  cooked.c_cc[VMIN] = 1;
  cooked.c_cc[VTIME] = 5;
  cooked.c_cc[VINTR] = 3;
  cfsetspeed(&cooked, B9600);
  return cooked;
}

// Bytes a cooked terminal would translate, swallow or act on.
const Bytes kAwkwardBytes = {0x55, 0x0A, 0x0D, 0x11, 0x13, 0x03, 0x1A, 0x04, 0x7F,
                             0x00, 0xFF, 0x80, 0x1C, 0x8D, 0x0A, 0x0D, 0x55};

// A pseudo-terminal whose slave is mapped to COM1; the test plays the generator on the master.
class PtyPort : public ::testing::Test {
 protected:
  void SetUp() override {
    // Counted before openpty, so TearDown's equal count also proves the test's own pty descriptors
    // were closed.
    fds_before_ = CountOpenFds();
    ASSERT_EQ(::openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    slave_path_ = ::ttyname(slave_);
    env_["KRT01_COM1"] = slave_path_;
    // A dev folder that does not exist gives no automatic ports, so COM1 reaches the pty only
    // through env_.
    tree_.dev_dir = (fs::temp_directory_path() / "krt01-no-such-dev-dir").string();
    lock_dir_ = scratch_ / "lock";
    fs::create_directory(lock_dir_);
    tree_.lock_dirs = {lock_dir_};
    // The lookup reads env_ each time it is called, so a test may change a mapping between Opens.
    tree_.getenv = [this](const char* name) -> const char* {
      auto it = env_.find(name);
      return it == env_.end() ? nullptr : it->second.c_str();
    };
  }
  void TearDown() override {
    // CloseMaster may already have closed the master and set it to -1.
    if (master_ >= 0) ::close(master_);
    ::close(slave_);
    EXPECT_EQ(CountOpenFds(), fds_before_) << "a descriptor leaked";
    EXPECT_EQ(LockDirEntries(), std::vector<std::string>{}) << "a lock file outlived its port";
  }

  std::vector<std::string> LockDirEntries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(lock_dir_)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  // The name this program's lock file has for the pty, and the device-number name.
  std::string OwnLockName() const { return "LCK..pts_" + slave_path_.substr(9); }
  std::string NumbersLockName() const {
    struct stat info {};
    EXPECT_EQ(::stat(slave_path_.c_str(), &info), 0);
    char name[32];
    // Major and minor are padded to three digits; major 5 and minor 2 would give LCK.005.002.
    std::snprintf(name, sizeof name, "LCK.%03u.%03u", major(info.st_rdev), minor(info.st_rdev));
    return name;
  }

  termios SlaveSettings() {
    termios t{};
    EXPECT_EQ(::tcgetattr(slave_, &t), 0);
    return t;
  }

  int SlaveQueued() {
    int queued = -1;
    // FIONREAD gives the number of bytes waiting in the slave's input queue, which the port has
    // not read.
    EXPECT_EQ(::ioctl(slave_, FIONREAD, &queued), 0);
    return queued;
  }

  void CloseMaster() {
    ::close(master_);
    master_ = -1;
  }

  void MasterWrite(const Bytes& bytes) {
    ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // Reads at the master until `count` bytes or `quiet_ms` without any.
  Bytes MasterRead(std::size_t count, int quiet_ms = 2000) {
    Bytes got;
    uint8_t buffer[4096];
    while (got.size() < count) {
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, quiet_ms) <= 0) break;
      // Never asks for more than is still missing, so the loop never takes more than `count`
      // bytes. A caller that asks for one byte more than it expects sees any extra byte that
      // arrives within quiet_ms.
      const ssize_t n = ::read(master_, buffer, std::min(sizeof buffer, count - got.size()));
      if (n <= 0) break;
      got.insert(got.end(), buffer, buffer + n);
    }
    return got;
  }

  // Waits, within a generous bound, until `count` bytes sit in the slave's input queue.
  void WaitQueued(int count) {
    int queued = 0;
    // 1000 rounds of 2 ms bound the wait to about two seconds; if the bytes have not all arrived
    // by then, the ASSERT fails.
    for (int i = 0; i < 1000 && queued < count; ++i) {
      ASSERT_EQ(::ioctl(slave_, FIONREAD, &queued), 0);
      if (queued < count) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(queued, count);
  }

  // Writes to the slave until its output is full: the kernel moves queued output on to the
  // master's side a little later, so a full queue is only taken as full once it stays full
  // for a while. Returns the bytes it took.
  std::size_t FillOutput() {
    const int flags = ::fcntl(slave_, F_GETFL);
    ::fcntl(slave_, F_SETFL, flags | O_NONBLOCK);
    const Bytes chunk(4096, 0xA5);
    std::size_t total = 0;
    // The queue counts as full only after five rounds of 10 ms in a row take nothing. The original
    // flags are restored afterwards.
    for (int quiet_rounds = 0; quiet_rounds < 5;) {
      bool took = false;
      for (;;) {
        const ssize_t n = ::write(slave_, chunk.data(), chunk.size());
        if (n <= 0) break;
        total += static_cast<std::size_t>(n);
        took = true;
      }
      quiet_rounds = took ? 0 : quiet_rounds + 1;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::fcntl(slave_, F_SETFL, flags);
    return total;
  }

  int SlaveExclusive() {
    int exclusive = -1;
    EXPECT_EQ(::ioctl(slave_, TIOCGEXCL, &exclusive), 0);
    return exclusive;
  }

  // Polls a read until it has `count` bytes, failing after a generous real-time bound; the
  // fake clock stands still meanwhile, so the read must stay pending.
  void AwaitReceived(PosixSerialPort& port, std::size_t count) {
    std::size_t received = 0;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < give_up) {
      // With the fake clock stopped, any status other than kPending fails the test at once rather
      // than waiting out the bound.
      ASSERT_EQ(port.PollRead(received), IoStatus::kPending);
      if (received == count) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    FAIL() << "only " << received << " of " << count << " bytes arrived";
  }

  int fds_before_ = 0;
  int master_ = -1;
  int slave_ = -1;
  std::string slave_path_;
  std::map<std::string, std::string> env_;
  TempDir scratch_;
  std::string lock_dir_;
  DeviceTree tree_;
  // Every port in a test shares this clock; only the test moves it.
  FakeClock clock_;
};

TEST_F(PtyPort, AppliesTheGeneratorsLineSettings) {
  // Start from a terminal that is cooked and has everything the port must turn off.
  const termios cooked = Cooked(SlaveSettings());
  ASSERT_EQ(::tcsetattr(slave_, TCSANOW, &cooked), 0);

  PosixSerialPort port(clock_, tree_);
  // Opening through the environment mapping, so DevicePath must be the slave's own path.
  ASSERT_EQ(port.Open("COM1"), std::nullopt);
  EXPECT_EQ(port.DevicePath(), slave_path_);

  termios t{};
  // The settings are read through the master; for a pty this shows the line settings the port
  // applied to the slave.
  ASSERT_EQ(::tcgetattr(master_, &t), 0);
  // Expected line: 19200 baud, eight data bits, two stop bits, no parity, no flow control, no
  // translation, no echo and no signals. VMIN and VTIME are 0, so a read returns whatever is
  // there.
  EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(B19200));
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B19200));
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_TRUE(t.c_cflag & CSTOPB);
  EXPECT_TRUE(t.c_cflag & CREAD);
  EXPECT_TRUE(t.c_cflag & CLOCAL);
  EXPECT_EQ(t.c_cflag & (PARENB | PARODD | CRTSCTS), 0u);
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP | INPCK | BRKINT),
            0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ECHONL | ISIG | IEXTEN), 0u);
  EXPECT_EQ(t.c_cc[VMIN], 0);
  EXPECT_EQ(t.c_cc[VTIME], 0);
  // Exclusive mode is on while the port is open and must be off again after Close.
  EXPECT_EQ(SlaveExclusive(), 1);

  port.Close();
  EXPECT_EQ(SlaveExclusive(), 0) << "the exclusive flag outlived the port";
}

// A caller that watches the descriptor is woken by the reply's bytes, not by a timer.
TEST_F(PtyPort, DescriptorTurnsReadableWhenReplyBytesArrive) {
  PosixSerialPort port(clock_, tree_);
  // -1 before Open and after Close, so a caller can tell there is nothing to watch.
  EXPECT_EQ(port.Descriptor(), -1);
  ASSERT_EQ(port.Open("COM1"), std::nullopt);
  ASSERT_GE(port.Descriptor(), 0);
  uint8_t dest[3] = {};
  port.StartRead(dest, sizeof dest);
  pollfd p{port.Descriptor(), POLLIN, 0};
  // A zero timeout only samples the state, so a read that is started but unfed must not be
  // readable.
  EXPECT_EQ(::poll(&p, 1, 0), 0) << "nothing has arrived";
  MasterWrite({1, 2, 3});
  p.revents = 0;
  EXPECT_EQ(::poll(&p, 1, 3000), 1);
  EXPECT_TRUE(p.revents & POLLIN);
  std::size_t received = 0;
  EXPECT_EQ(port.PollRead(received), IoStatus::kComplete);
  EXPECT_EQ(received, 3u);
  port.Close();
  EXPECT_EQ(port.Descriptor(), -1);
}

TEST_F(PtyPort, BytesPassUntouchedBothWays) {
  // A real clock, so WaitRead's deadline passes in real time.
  SteadyClock steady;
  PosixSerialPort port(steady, tree_);
  ASSERT_EQ(port.Open("COM1"), std::nullopt);

  port.StartWrite(kAwkwardBytes.data(), kAwkwardBytes.size());
  std::size_t taken = 0;
  EXPECT_EQ(port.PollWrite(taken), IoStatus::kComplete);
  EXPECT_EQ(taken, kAwkwardBytes.size());
  // Asks for one byte more than was sent: an added byte, such as a CR after an LF, would show up
  // as a mismatch.
  EXPECT_EQ(MasterRead(kAwkwardBytes.size() + 1, 300), kAwkwardBytes);

  MasterWrite(kAwkwardBytes);
  Bytes received(kAwkwardBytes.size(), 0xEE);
  port.StartRead(received.data(), received.size());
  std::size_t count = 0;
  EXPECT_EQ(port.WaitRead(count), IoStatus::kComplete);
  EXPECT_EQ(count, kAwkwardBytes.size());
  EXPECT_EQ(received, kAwkwardBytes);
  // Nothing echoed back to the generator.
  EXPECT_TRUE(MasterRead(1, 100).empty());
}

TEST_F(PtyPort, ShortReadCompletesAtItsDeadlineWithWhatArrived) {
  // The deadline is 500 ms plus 2 ms for each requested byte: 500 + 2 × 10 = 520 ms after
  // StartRead. From 0xFFFFFF00, adding 520 passes 2^32, so the deadline must still work when the
  // clock wraps.
  const uint32_t starts[] = {0, 1000, 0xFFFFFF00u};  // the last deadline lies past the wrap
  for (uint32_t start : starts) {
    SCOPED_TRACE(start);
    clock_.Set(start);
    PosixSerialPort port(clock_, tree_);
    ASSERT_EQ(port.Open("COM1"), std::nullopt);

    Bytes received(10, 0);
    port.StartRead(received.data(), received.size());
    MasterWrite({0x55, 0x01, 0x02});
    AwaitReceived(port, 3);

    std::size_t count = 0;
    clock_.Advance(500 + 2 * 10 - 1);
    // 519 ms after the start, the read is still pending; at 520 it completes with the three bytes
    // that arrived.
    EXPECT_EQ(port.PollRead(count), IoStatus::kPending);
    clock_.Advance(1);
    EXPECT_EQ(port.PollRead(count), IoStatus::kComplete);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(Bytes(received.begin(), received.begin() + 3), (Bytes{0x55, 0x01, 0x02}));
    // A completed read stays completed and takes nothing more.
    MasterWrite({0x09});
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The 0x09 that came after completion is not taken, so count stays 3.
    EXPECT_EQ(port.WaitRead(count), IoStatus::kComplete);
    EXPECT_EQ(count, 3u);
  }
}

TEST_F(PtyPort, WaitReadIsBoundedByTheDeadline) {
  {
    PosixSerialPort port(clock_, tree_);
    ASSERT_EQ(port.Open("COM1"), std::nullopt);
    Bytes received(42);
    port.StartRead(received.data(), received.size());
    // 42 requested bytes give 500 + 2 × 42 = 584 ms, so the deadline has already passed and
    // WaitRead returns at once.
    clock_.Advance(584);
    std::size_t count = 99;
    EXPECT_EQ(port.WaitRead(count), IoStatus::kComplete);
    // Count is overwritten from 99 to 0: an expired read with nothing received still completes,
    // rather than failing.
    EXPECT_EQ(count, 0u);
  }
  SteadyClock steady;
  PosixSerialPort port(steady, tree_);
  ASSERT_EQ(port.Open("COM1"), std::nullopt);
  Bytes received(10);
  MasterWrite({0x55, 0x07});
  const auto begin = std::chrono::steady_clock::now();
  port.StartRead(received.data(), received.size());
  std::size_t count = 0;
  // Only 2 of 10 bytes arrive, so WaitRead must hold until the 520 ms deadline; the lower bound
  // allows 2 ms for whole-millisecond ticks.
  EXPECT_EQ(port.WaitRead(count), IoStatus::kComplete);
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - begin);
  EXPECT_EQ(count, 2u);
  EXPECT_GE(waited.count(), 500 + 2 * 10 - 2);  // the clock ticks in whole ms
  EXPECT_LT(waited.count(), 520 + 3000);
}

TEST_F(PtyPort, WriteTheDriverCannotTakeCompletesShortAfter250Ms) {
  PosixSerialPort port(clock_, tree_);
  ASSERT_EQ(port.Open("COM1"), std::nullopt);
  // 1 MiB is far more than the pty can buffer. The i × 7 pattern makes any lost or reordered byte
  // show in the comparison.
  Bytes big(1 << 20);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);

  port.StartWrite(big.data(), big.size());
  std::size_t taken = 0;
  EXPECT_EQ(port.PollWrite(taken), IoStatus::kPending);
  // After 249 ms the write is still pending; at 250 it completes with only what the driver took.
  clock_.Advance(249);
  EXPECT_EQ(port.PollWrite(taken), IoStatus::kPending);
  clock_.Advance(1);
  EXPECT_EQ(port.PollWrite(taken), IoStatus::kComplete);
  EXPECT_GT(taken, 0u);
  ASSERT_LT(taken, big.size());

  const Bytes arrived = MasterRead(big.size(), 300);
  // The master must get exactly the taken bytes, as the leading part of the buffer.
  ASSERT_EQ(arrived.size(), taken);
  EXPECT_TRUE(std::equal(arrived.begin(), arrived.end(), big.begin()));
}

TEST_F(PtyPort, HangUpFailsPendingReadAndNewWrite) {
  PosixSerialPort port(clock_, tree_);
  ASSERT_EQ(port.Open("COM1"), std::nullopt);
  Bytes received(96);
  port.StartRead(received.data(), received.size());
  MasterWrite({0x55});
  AwaitReceived(port, 1);

  // Closing the master hangs up the slave. The pending read then fails, but still reports the one
  // byte it had.
  CloseMaster();
  std::size_t count = 0;
  EXPECT_EQ(port.PollRead(count), IoStatus::kFailed);
  EXPECT_EQ(count, 1u);
  EXPECT_NE(port.FailureReason(), "");
  // A failed read stays failed: WaitRead gives the same status without waiting.
  EXPECT_EQ(port.WaitRead(count), IoStatus::kFailed);

  port.StartWrite(kAwkwardBytes.data(), kAwkwardBytes.size());
  std::size_t taken = 0;
  EXPECT_EQ(port.PollWrite(taken), IoStatus::kFailed);
  // After a hang-up, a new write fails at once and takes nothing.
  EXPECT_EQ(taken, 0u);
  port.Close();
}

TEST_F(PtyPort, PurgeDiscardsInputAndAbandonsTheRead) {
  PosixSerialPort port(clock_, tree_);
  ASSERT_EQ(port.Open("COM1"), std::nullopt);
  MasterWrite({1, 2, 3, 4});
  // The four bytes are waiting in the slave's input queue before Purge runs.
  WaitQueued(4);
  Bytes received(10);
  port.StartRead(received.data(), received.size());
  port.Purge();
  int queued = -1;
  ASSERT_EQ(::ioctl(slave_, FIONREAD, &queued), 0);
  EXPECT_EQ(queued, 0);
  std::size_t count = 99;
  // Purge empties the input queue and ends the read, which is no longer pending and has received
  // nothing.
  EXPECT_NE(port.PollRead(count), IoStatus::kPending);
  EXPECT_EQ(count, 0u);
}

TEST_F(PtyPort, HeldPortIsRefusedUntilClosed) {
  PosixSerialPort first(clock_, tree_);
  PosixSerialPort second(clock_, tree_);
  ASSERT_EQ(first.Open("COM1"), std::nullopt);

  // The generator has answered; the bytes wait in the holder's input queue.
  MasterWrite({5, 6, 7, 8});
  WaitQueued(4);

  // The first port holds the device, so the second is refused as busy with the path that was
  // resolved.
  std::optional<PortError> error = second.Open("COM1");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind, PortError::Kind::kBusy);
  EXPECT_EQ(error->path, slave_path_);
  EXPECT_NE(error->reason.find("another program holds the port"), std::string::npos);
  second.Close();

  // Reopening the held object refuses too.
  error = first.Open("COM1");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind, PortError::Kind::kBusy);

  // Neither refusal flushed the holder's queue.
  Bytes received(4);
  first.StartRead(received.data(), received.size());
  std::size_t count = 0;
  // The four bytes are still there to read, so a refused Open must not flush the queue.
  EXPECT_EQ(first.PollRead(count), IoStatus::kComplete);
  EXPECT_EQ(received, (Bytes{5, 6, 7, 8}));

  first.Close();
  EXPECT_EQ(second.Open("COM1"), std::nullopt);
  second.Close();
  // Each port can open once the other has closed: Close gives back everything the refusal depended
  // on.
  EXPECT_EQ(first.Open("COM1"), std::nullopt);
}

TEST_F(PtyPort, PortHeldByAnotherProcessIsBusy) {
  // Opened in the child only; the parent's copy stays closed.
  PosixSerialPort held(clock_, tree_);
  // The first function runs in the child and reports success when Open returned no error; the
  // second runs there when the child is released.
  HoldingChild holder([&held] { return !held.Open("COM1"); }, [&held] { held.Close(); });
  ASSERT_TRUE(holder.holds());

  PosixSerialPort port(clock_, tree_);
  std::optional<PortError> error = port.Open("COM1");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind, PortError::Kind::kBusy);
  port.Close();

  holder.Release();
  EXPECT_EQ(port.Open("COM1"), std::nullopt);
}

// An flock outlives the process that took it in a child that process forked; /proc/locks
// still names the taker. The refusal names who has the device open instead of a process that
// is gone.
TEST_F(PtyPort, FileLockLeftToAChildNamesWhoHasTheDeviceOpen) {
  // The taker opens the pty and takes an flock, then forks an heir that inherits the descriptor
  // and so keeps the lock. The taker then exits. /proc/locks still names the taker's pid, although
  // that process is gone.
  const std::string path = slave_path_;
  HoldingChild holder([path] {
    // `ready` tells that the lock is held; `alive` is open for writing in this process alone
    // once the taker has ended, so the heir, reading it, ends when this process does.
    int ready[2];
    int alive[2];
    // The pipes are made before the forks, so every process shares them.
    if (::pipe(ready) != 0 || ::pipe(alive) != 0) return false;
    const pid_t taker = ::fork();
    if (taker == 0) {
      const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
      if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) ::_exit(1);
      // The heir closes its copy of alive's write end, so its read returns only once the holding
      // process closes the last copy.
      if (::fork() == 0) {  // the heir: keeps the descriptor, and with it the lock
        ::close(alive[1]);
        (void)!::write(ready[1], "y", 1);
        char byte;
        (void)!::read(alive[0], &byte, 1);
        ::_exit(0);
      }
      ::_exit(0);
    }
    ::close(alive[0]);
    int status = 0;
    char ok = 'n';
    // Holding is confirmed only when the taker exited with 0, meaning the open and the flock
    // succeeded, and the heir wrote 'y'.
    return taker > 0 && ::waitpid(taker, &status, 0) == taker && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0 && ::read(ready[0], &ok, 1) == 1 && ok == 'y';
  });
  ASSERT_TRUE(holder.holds());

  PosixSerialPort port(clock_, tree_);
  const std::optional<PortError> error = port.Open("COM1");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind, PortError::Kind::kBusy);
  // Expected: the refusal names who has the device open.
  EXPECT_NE(error->reason.find("busy: another program holds a file lock on the port; open in "),
            std::string::npos)
      << error->reason;
  // The lock's pid belongs to a process that no longer exists, so the message must not name a
  // process from it.
  EXPECT_EQ(error->reason.find("process "), std::string::npos) << error->reason;
  port.Close();
}

TEST_F(PtyPort, SetUpFailuresAreReportedByKind) {
  const fs::path dir =
      fs::temp_directory_path() / ("krt01-port-test-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path file = dir / "plain-file";
  WriteText(file, "not a port\n");

  struct Case {
    const char* label;
    std::string mapped;  // KRT01_COM2; empty leaves COM2 unmapped
    PortError::Kind kind;
    std::string path;
  };
  const std::vector<Case> cases = {
      {"missing path", (dir / "ttyUSB7").string(), PortError::Kind::kMissing,
       (dir / "ttyUSB7").string()},
      {"directory", dir.string(), PortError::Kind::kNotSerial, dir.string()},
      {"regular file", file.string(), PortError::Kind::kNotSerial, file.string()},
      {"character device that is no terminal", "/dev/null", PortError::Kind::kNotSerial,
       "/dev/null"},
      {"nothing behind COM2", "", PortError::Kind::kMissing, ""},
      {"a 5,000-character value", "/tmp/" + std::string(5000, 'x'), PortError::Kind::kOther,
       "/tmp/" + std::string(5000, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    env_["KRT01_COM2"] = c.mapped;
    PosixSerialPort port(clock_, tree_);
    std::optional<PortError> error = port.Open("COM2");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, c.kind);
    EXPECT_EQ(error->path, c.path);
    EXPECT_NE(error->reason, "");
    EXPECT_LT(error->reason.size(), 200u);
    port.Close();
    // Close runs twice: a second Close after a failed Open must do nothing.
    port.Close();
    // The failed port is closed: I/O on it fails rather than touching a stale descriptor.
    uint8_t byte = 0;
    port.StartRead(&byte, 1);
    std::size_t count = 0;
    EXPECT_EQ(port.PollRead(count), IoStatus::kFailed);
  }
  fs::remove_all(dir);
}

TEST_F(PtyPort, CloseIsSafeAnyTime) {
  PosixSerialPort port(clock_, tree_);
  // Close before any Open, and twice after one, must do nothing harmful; the object must still
  // open afterwards.
  port.Close();
  ASSERT_EQ(port.Open("COM1"), std::nullopt);
  port.Close();
  port.Close();
  uint8_t byte = 0x55;
  port.StartWrite(&byte, 1);
  std::size_t taken = 0;
  // Writing after Close fails at once and takes nothing.
  EXPECT_EQ(port.PollWrite(taken), IoStatus::kFailed);
  EXPECT_EQ(taken, 0u);
  EXPECT_EQ(port.Open("COM1"), std::nullopt);
}

TEST_F(PtyPort, LeavesTheTerminalAsItFoundIt) {
  const termios cooked = Cooked(SlaveSettings());
  ASSERT_EQ(::tcsetattr(slave_, TCSANOW, &cooked), 0);
  const termios found = SlaveSettings();

  PosixSerialPort port(clock_, tree_);
  ASSERT_EQ(port.Open("COM1"), std::nullopt);
  // The port must really change the line while it is open, or the later restore check would prove
  // nothing.
  EXPECT_FALSE(SameSettings(found, SlaveSettings())) << "the port did not set the line up";
  const uint8_t byte = 0x55;
  port.StartWrite(&byte, 1);
  std::size_t taken = 0;
  EXPECT_EQ(port.PollWrite(taken), IoStatus::kComplete);
  port.Close();
  // Close puts back every flag, control character and speed that the port found.
  EXPECT_TRUE(SameSettings(found, SlaveSettings()));

  // A second exchange on the same object restores as well.
  ASSERT_EQ(port.Open("COM1"), std::nullopt);
  port.Close();
  EXPECT_TRUE(SameSettings(found, SlaveSettings()));
}

TEST_F(PtyPort, AnotherProgramsExclusiveModeIsBusyAndLeftAlone) {
  // The holder's line is raw, so that its input queue counts bytes rather than lines.
  termios raw = SlaveSettings();
  ::cfmakeraw(&raw);
  ASSERT_EQ(::tcsetattr(slave_, TCSANOW, &raw), 0);
  const termios found = SlaveSettings();
  ASSERT_EQ(::ioctl(slave_, TIOCEXCL), 0);
  MasterWrite({1, 2, 3});
  WaitQueued(3);

  // Root's open passes TIOCEXCL: the port must ask, not rely on the open being refused.
  PosixSerialPort port(clock_, tree_);
  std::optional<PortError> error = port.Open("COM1");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind, PortError::Kind::kBusy);
  EXPECT_NE(error->reason.find("another program holds the port"), std::string::npos)
      << error->reason;
  // Purge on a port that was refused must not reach the holder's input queue.
  port.Purge();
  port.Close();

  EXPECT_EQ(SlaveExclusive(), 1) << "another program's exclusive mode was cleared";
  // The three queued bytes are still there, the flag is still set and the settings are unchanged:
  // the refusal touched nothing that belongs to the holder.
  EXPECT_EQ(SlaveQueued(), 3) << "the holder's input was flushed";
  EXPECT_TRUE(SameSettings(found, SlaveSettings()));

  ASSERT_EQ(::ioctl(slave_, TIOCNXCL), 0);
  // Once the other program's exclusive mode is cleared, the port opens.
  EXPECT_EQ(port.Open("COM1"), std::nullopt);
}

TEST_F(PtyPort, LockFilesOfOtherProgramsRefuseOrMakeWay) {
  HoldingChild holder;
  const int dead = DeadPid();
  const std::string link = scratch_ / "generator";
  fs::create_symlink(slave_path_, link);
  // The link's own lock name is "LCK.." followed by the link path with each '/' turned into '_'.
  // For example, /a/generator gives LCK.._a_generator.
  std::string link_lock = "LCK.." + link;
  std::replace(link_lock.begin(), link_lock.end(), '/', '_');

  struct Case {
    const char* label;
    bool via_link;  // COM1 names the symbolic link rather than the pty
    std::string name;
    std::string content;
    bool busy;
  };
  // Each of three names is checked for a live holder: the pty's name, its device numbers, and the
  // link's own name. The pty's name is checked both directly and through the link. A file naming a
  // dead pid makes way.
  const std::vector<Case> cases = {
      {"live holder", false, OwnLockName(), LockFileContent(holder.pid()), true},
      {"live holder of the device numbers", false, NumbersLockName(), LockFileContent(holder.pid()),
       true},
      {"live holder of the pty, opened through a link", true, OwnLockName(),
       LockFileContent(holder.pid()), true},
      {"live holder of the link's name", true, link_lock, LockFileContent(holder.pid()), true},
      {"stale file", false, OwnLockName(), LockFileContent(dead), false},
      {"stale file of the link's name", true, link_lock, LockFileContent(dead), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    env_["KRT01_COM1"] = c.via_link ? link : slave_path_;
    const std::string file = lock_dir_ + "/" + c.name;
    WriteText(file, c.content);

    PosixSerialPort port(clock_, tree_);
    std::optional<PortError> error = port.Open("COM1");
    if (c.busy) {
      ASSERT_TRUE(error);
      EXPECT_EQ(error->kind, PortError::Kind::kBusy);
      EXPECT_NE(error->reason.find("holds the lock file " + file), std::string::npos)
          << error->reason;
      EXPECT_NE(error->reason.find("pid " + std::to_string(holder.pid())), std::string::npos)
          << error->reason;
      port.Close();
      // The refusal leaves the holder's file in place, and the refused port adds no file of its
      // own.
      EXPECT_EQ(LockDirEntries(), std::vector<std::string>{c.name}) << "the holder's file is kept";
      fs::remove(file);
    } else {
      ASSERT_EQ(error, std::nullopt) << error->reason;
      // After a stale file, the port takes its own lock under the pty's name, even when COM1 names
      // the link.
      EXPECT_EQ(port.LockFilePath(), lock_dir_ + "/" + OwnLockName());
      // A stale file under the port's own name is replaced by the port's file, so it may still
      // exist. A stale file under any other name must be gone.
      EXPECT_FALSE(fs::exists(file) && c.name != OwnLockName()) << "the stale file stayed";
      port.Close();
    }
  }
}

TEST_F(PtyPort, OwnLockFileLastsForTheExchangeOnly) {
  PosixSerialPort port(clock_, tree_);
  ASSERT_EQ(port.Open("COM1"), std::nullopt);
  const std::string own = lock_dir_ + "/" + OwnLockName();
  ASSERT_EQ(port.LockFilePath(), own);
  // The file holds this process's pid, in the format LockFileContent gives.
  EXPECT_EQ(ReadText(own), LockFileContent(::getpid()));

  // Another port of this program is kept out by the flock, and leaves the file alone.
  PosixSerialPort second(clock_, tree_);
  // The flock keeps out a second port even within this process, and that refusal must not delete
  // the first port's lock file.
  ASSERT_TRUE(second.Open("COM1"));
  second.Close();
  EXPECT_TRUE(fs::exists(own));

  port.Close();
  EXPECT_FALSE(fs::exists(own));
  EXPECT_EQ(port.LockFilePath(), "");

  // A failed open took the lock before it failed; Close removes it.
  ASSERT_EQ(::ioctl(slave_, TIOCEXCL), 0);
  // Exclusive mode is found only after the lock file was written, so the failed Open leaves the
  // file until Close.
  ASSERT_TRUE(port.Open("COM1"));
  EXPECT_TRUE(fs::exists(own));
  port.Close();
  EXPECT_FALSE(fs::exists(own));
  ASSERT_EQ(::ioctl(slave_, TIOCNXCL), 0);

  // No lock folder to write to is no error.
  tree_.lock_dirs = {scratch_ / "missing", "/proc/version"};
  PosixSerialPort unlocked(clock_, tree_);
  EXPECT_EQ(unlocked.Open("COM1"), std::nullopt);
  EXPECT_EQ(unlocked.LockFilePath(), "");
}

TEST_F(PtyPort, WriteWithNoProgressForAWholeTimeoutFails) {
  struct Case {
    const char* label;
    bool stop_output;  // otherwise the output queue is filled first
  };
  for (const Case c : {Case{"output stopped", true}, Case{"output queue full", false}}) {
    SCOPED_TRACE(c.label);
    PosixSerialPort port(clock_, tree_);
    ASSERT_EQ(port.Open("COM1"), std::nullopt);
    std::size_t taken = 0;
    std::size_t filled = 0;
    if (c.stop_output) {
      // TCOOFF stops the slave's output, so the driver takes nothing more.
      ASSERT_EQ(::tcflow(slave_, TCOOFF), 0);
    } else {
      filled = FillOutput();
      ASSERT_GT(filled, 0u);
    }

    const Bytes piece(64, 0x55);
    port.StartWrite(piece.data(), piece.size());
    EXPECT_EQ(port.PollWrite(taken), IoStatus::kPending);
    clock_.Advance(249);
    EXPECT_EQ(port.PollWrite(taken), IoStatus::kPending);
    clock_.Advance(1);
    // A write that takes nothing for 250 ms fails, rather than completing the way the partial 1
    // MiB write did.
    EXPECT_EQ(port.PollWrite(taken), IoStatus::kFailed);
    EXPECT_EQ(taken, 0u);
    EXPECT_EQ(port.FailureReason(), slave_path_ +
                                        ": the write made no progress for 250 ms (flow control "
                                        "or a stuck line?)");
    // A failed write stays failed on a later poll.
    EXPECT_EQ(port.PollWrite(taken), IoStatus::kFailed) << "a failed write stays failed";

    if (c.stop_output) {
      ASSERT_EQ(::tcflow(slave_, TCOON), 0);
    }
    port.Close();
    // Drains what the slave queued, so the next case starts with an empty output queue.
    MasterRead(filled + piece.size(), 50);
  }
}

TEST_F(PtyPort, ReasonsShowALongPathCut) {
  // The link's name is 200 'L's, which makes the full path longer than a reason may show.
  const std::string link = scratch_ / std::string(200, 'L');
  fs::create_symlink(slave_path_, link);
  env_["KRT01_COM1"] = link;
  PosixSerialPort port(clock_, tree_);
  ASSERT_EQ(port.Open("COM1"), std::nullopt);
  // DevicePath keeps the full link path; only the text of a reason is cut.
  EXPECT_EQ(port.DevicePath(), link);
  // The lock file is named after the pty the link points to, not after the link.
  EXPECT_EQ(port.LockFilePath(), lock_dir_ + "/" + OwnLockName());

  uint8_t byte = 0;
  port.StartRead(&byte, 1);
  CloseMaster();
  std::size_t count = 0;
  ASSERT_EQ(port.PollRead(count), IoStatus::kFailed);
  // The reason is the cut path followed by the hang-up text, which keeps it under 150 bytes.
  EXPECT_EQ(port.FailureReason(), PrintablePath(link) + ": the line hung up");
  EXPECT_LT(port.FailureReason().size(), 150u);
  port.Close();
}

}  // namespace
}  // namespace krt
