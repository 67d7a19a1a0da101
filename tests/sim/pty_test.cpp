// The emulator program on its pseudo-terminal, as a client sees it: the line's pacing, and the
// exclusivity clients leave behind. The one file of this test program that includes the ioctl
// header, for TIOCEXCL and TIOCGEXCL.

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "protocol/frames.h"
#include "sim/generator.h"
#include "sim/wire.h"
#include "tests/support/emulator.h"
#include "tests/support/holding_child.h"
#include "tests/support/temp_dir.h"

namespace krt::sim {
namespace {

using krt::testing::Emulator;
using krt::testing::HoldingChild;
using krt::testing::TempDir;
using Clock = std::chrono::steady_clock;

constexpr const char* kSim = KRT01_SIM_PATH;
// Bounds for a loaded machine; nothing here is a timing assertion.
constexpr auto kBound = std::chrono::seconds(5);

// Closes its descriptor on every way out of a test.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { Close(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

int OpenPort(const std::string& path) {
  return open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

// Whether the pty is exclusive, as a client that opens it afresh finds it. A "busy" open
// (not for root, whom the exclusivity does not stop) counts as exclusive.
std::optional<bool> Exclusive(const std::string& path) {
  const int fd = OpenPort(path);
  if (fd < 0) return errno == EBUSY ? std::optional<bool>(true) : std::nullopt;
  int on = 0;
  const int result = ioctl(fd, TIOCGEXCL, &on);
  close(fd);
  if (result != 0) return std::nullopt;
  return on != 0;
}

struct EmulatorOnPty : ::testing::Test {
  std::string log_path() const { return dir.path() + "/sim.log"; }

  TempDir dir;
};

// A child that opens the pty, makes it exclusive when told to, and keeps it open until it is
// killed (or the test ends).
HoldingChild Client(const std::string& path, bool exclusive) {
  return HoldingChild([path, exclusive] {
    const int fd = OpenPort(path);
    return fd >= 0 && (!exclusive || ioctl(fd, TIOCEXCL) == 0);
  });
}

// Nothing on the emulator's pty is faster than the wire: the request's 26 bytes take their
// line time before the generator has them, and the first reply byte its own after that.
TEST_F(EmulatorOnPty, PacedReplyComesNoSoonerThanTheLineAllows) {
  Emulator sim(kSim, {"--pace"}, log_path());
  ASSERT_FALSE(sim.path().empty());
  Fd port(OpenPort(sim.path()));
  ASSERT_GE(port.get(), 0) << std::strerror(errno);

  const QueryMessage query = BuildQueryMessage();
  const auto start = Clock::now();
  ASSERT_EQ(write(port.get(), query.data(), query.size()), static_cast<ssize_t>(query.size()));
  std::vector<uint8_t> reply;
  Clock::time_point first{};
  Clock::time_point last{};
  const auto until = start + kBound;
  while (reply.size() < kReplySize && Clock::now() < until) {
    pollfd p{port.get(), POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    uint8_t buf[128];
    const ssize_t n = read(port.get(), buf, sizeof buf);
    if (n <= 0) continue;
    if (reply.empty()) first = Clock::now();
    last = Clock::now();
    reply.insert(reply.end(), buf, buf + n);
  }

  Generator generator;
  std::vector<uint8_t> expected;
  generator.Receive(query.data(), query.size(), expected);
  EXPECT_EQ(reply, expected);
  ASSERT_FALSE(reply.empty());
  const auto ns = [&](Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t - start).count();
  };
  EXPECT_GE(ns(first), LineTimeNs(kQueryMessageSize + 1));
  EXPECT_GE(ns(last), LineTimeNs(kQueryMessageSize + kReplySize));
}

TEST_F(EmulatorOnPty, ExclusivityOfAKilledClientIsCleared) {
  Emulator sim(kSim, {"--verbose"}, log_path());
  ASSERT_FALSE(sim.path().empty());
  HoldingChild client = Client(sim.path(), true);
  ASSERT_TRUE(client.holds());
  EXPECT_EQ(Exclusive(sim.path()), true);

  client.Kill();
  EXPECT_TRUE(sim.WaitForLog("cleared the exclusivity a closed client left on the pty\n"));
  EXPECT_EQ(Exclusive(sim.path()), false);
}

// Another client dies while the holder lives; the holder's exclusivity stays until it dies too.
TEST_F(EmulatorOnPty, ExclusivityOfALivingHolderStays) {
  Emulator sim(kSim, {"--verbose"}, log_path());
  ASSERT_FALSE(sim.path().empty());
  HoldingChild other = Client(sim.path(), false);
  ASSERT_TRUE(other.holds());
  HoldingChild holder = Client(sim.path(), true);
  ASSERT_TRUE(holder.holds());

  other.Kill();
  EXPECT_TRUE(sim.WaitForLog("exclusivity kept: the pty is open in process " +
                             std::to_string(holder.pid()) + "\n"));
  EXPECT_EQ(Exclusive(sim.path()), true);

  holder.Kill();
  EXPECT_TRUE(sim.WaitForLog("cleared the exclusivity a closed client left on the pty\n"));
  EXPECT_EQ(Exclusive(sim.path()), false);
}

// A holder no /proc/*/fd shows: the pty's only descriptor is in flight in a unix socket.
TEST_F(EmulatorOnPty, ExclusivityOfAHolderOutOfSightStays) {
  Emulator sim(kSim, {"--verbose"}, log_path());
  ASSERT_FALSE(sim.path().empty());
  Fd trigger(OpenPort(sim.path()));
  ASSERT_GE(trigger.get(), 0);
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, pair), 0);
  Fd sender(pair[0]);
  Fd receiver(pair[1]);
  {
    Fd port(OpenPort(sim.path()));
    ASSERT_GE(port.get(), 0);
    ASSERT_EQ(ioctl(port.get(), TIOCEXCL), 0);
    const int fd = port.get();
    char byte = 0;
    iovec data{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof fd)] = {};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* rights = CMSG_FIRSTHDR(&message);
    rights->cmsg_level = SOL_SOCKET;
    rights->cmsg_type = SCM_RIGHTS;
    rights->cmsg_len = CMSG_LEN(sizeof fd);
    std::memcpy(CMSG_DATA(rights), &fd, sizeof fd);
    ASSERT_EQ(sendmsg(sender.get(), &message, 0), 1);
  }

  trigger.Close();
  EXPECT_TRUE(sim.WaitForLog("exclusivity kept: the pty is still open\n"));
  EXPECT_EQ(Exclusive(sim.path()), true);

  sender.Close();
  receiver.Close();
  EXPECT_TRUE(sim.WaitForLog("cleared the exclusivity a closed client left on the pty\n"));
  EXPECT_EQ(Exclusive(sim.path()), false);
}

}  // namespace
}  // namespace krt::sim
