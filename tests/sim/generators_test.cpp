// The emulator program as a bench of generators, each on its own pty, and the line faults as
// a client on the pty sees them.

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "protocol/frames.h"
#include "sim/generator.h"
#include "sim/noise.h"
#include "tests/support/bytes.h"
#include "tests/support/emulator.h"
#include "tests/support/temp_dir.h"

namespace krt::sim {
namespace {

using krt::testing::Bytes;
using krt::testing::Concat;
using krt::testing::Emulator;
using krt::testing::TempDir;
using krt::testing::ToBytes;
using Clock = std::chrono::steady_clock;

constexpr const char* kSim = KRT01_SIM_PATH;
// Bounds for a loaded machine; nothing here is a timing assertion.
constexpr auto kBound = std::chrono::seconds(5);

struct Exchanged {
  Bytes bytes;
  Clock::duration first{};  // from the write to the first byte back
};

// Writes `request` to the port at `path` and reads until `want` bytes came back, the line hung
// up or kBound passed.
Exchanged Exchange(const std::string& path, const Bytes& request, std::size_t want) {
  Exchanged got;
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return got;
  const auto start = Clock::now();
  if (write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
    while (got.bytes.size() < want && Clock::now() < start + kBound) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      uint8_t buf[256];
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n == 0 || (n < 0 && errno != EAGAIN)) break;  // hung up
      if (n < 0) continue;
      if (got.bytes.empty()) got.first = Clock::now() - start;
      got.bytes.insert(got.bytes.end(), buf, buf + n);
    }
  }
  close(fd);
  return got;
}

Bytes Query() {
  return ToBytes(BuildQueryMessage());
}

// What a generator holding `state` answers to a query message.
Bytes ReplyOf(const GeneratorState& state) {
  Generator generator(state);
  Bytes out;
  const Bytes query = Query();
  generator.Receive(query.data(), query.size(), out);
  return out;
}

// Waits until `link` points at `target` (`target` empty: until it is gone).
bool LinkBecomes(const std::string& link, const std::string& target) {
  const auto until = Clock::now() + kBound;
  for (;;) {
    std::error_code error;
    const std::string now = std::filesystem::read_symlink(link, error).string();
    if (now == target) return true;
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool ExitedWith(int status, int code) {
  return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == code;
}

struct Generators : ::testing::Test {
  std::string log_path() const { return dir / "sim.log"; }
  TempDir dir;
};

// Three generators: three ptys and three links, each generator numbered by its place, sharing
// the settings given, and each keeping what it is sent to itself.
TEST_F(Generators, EachHasItsOwnPtyNumberAndState) {
  const std::string link = dir / "krt";
  Emulator sim(kSim, {"--generators", "3", "--link", link, "--verbose", "--f1", "12.250"},
               log_path(), 3);
  const std::vector<std::string>& paths = sim.paths();
  ASSERT_EQ(paths.size(), 3u);
  EXPECT_EQ(std::set<std::string>(paths.begin(), paths.end()).size(), 3u);
  for (std::size_t k = 0; k < paths.size(); ++k) {
    ASSERT_FALSE(paths[k].empty()) << k;
    EXPECT_TRUE(LinkBecomes(link + std::to_string(k + 1), paths[k])) << k;
  }

  const Bytes f1 = {0x55, 0x01, 0x00, 0x7D, 0x00, 0x21, 0x00, 0x5D};  // F1 33,125
  Exchange(paths[1], f1, 0);
  ASSERT_TRUE(sim.WaitForLog("[2] set F1 33,125\n"));
  EXPECT_EQ(sim.Log().find("[1] set F1"), std::string::npos);
  EXPECT_EQ(sim.Log().find("[3] set F1"), std::string::npos);

  for (std::size_t k = 0; k < paths.size(); ++k) {
    SCOPED_TRACE(k);
    GeneratorState want;
    want.number = static_cast<uint8_t>(k + 1);
    want.frequency[0] = k == 1 ? 265 : 98;
    EXPECT_EQ(Exchange(paths[k], Query(), kReplySize).bytes, ReplyOf(want));
  }

  EXPECT_TRUE(ExitedWith(sim.Stop(), 0));
  for (std::size_t k = 1; k <= paths.size(); ++k) {
    EXPECT_FALSE(std::filesystem::is_symlink(link + std::to_string(k))) << k;
  }
}

// A hang-up drops that generator's line and link only; the emulator ends with the last one.
TEST_F(Generators, AHangUpEndsOnlyThatGenerator) {
  const std::string link = dir / "krt";
  Emulator sim(kSim, {"--generators", "2", "--hangup", "20", "--link", link}, log_path(), 2);
  ASSERT_EQ(sim.paths().size(), 2u);
  ASSERT_TRUE(LinkBecomes(link + "2", sim.paths()[1]));

  GeneratorState second;
  second.number = 2;
  const Bytes first_reply = ReplyOf({});
  EXPECT_EQ(Exchange(sim.paths()[0], Query(), kReplySize).bytes,
            Bytes(first_reply.begin(), first_reply.begin() + 20));
  EXPECT_TRUE(LinkBecomes(link + "1", ""));
  EXPECT_FALSE(sim.EndsWithin(std::chrono::milliseconds(200)));
  EXPECT_EQ(std::filesystem::read_symlink(link + "2").string(), sim.paths()[1]);

  const Bytes second_reply = ReplyOf(second);
  EXPECT_EQ(Exchange(sim.paths()[1], Query(), kReplySize).bytes,
            Bytes(second_reply.begin(), second_reply.begin() + 20));
  ASSERT_TRUE(sim.EndsWithin(std::chrono::seconds(5)));
  EXPECT_TRUE(ExitedWith(sim.status(), 0));
  EXPECT_FALSE(std::filesystem::is_symlink(link + "2"));
}

// The answers of two generators' replies to one query, taken in turn.
Bytes InTurn(const Bytes& a, const Bytes& b) {
  const std::size_t sizes[] = {13, 13, 13, 13, 13, 22, 9};
  Bytes out;
  std::size_t at = 0;
  for (const std::size_t size : sizes) {
    for (const Bytes* reply : {&a, &b}) {
      out.insert(out.end(), reply->begin() + static_cast<std::ptrdiff_t>(at),
                 reply->begin() + static_cast<std::ptrdiff_t>(at + size));
    }
    at += size;
  }
  return out;
}

// Each line fault as the tool sees it through the program.
TEST_F(Generators, LineFaultsReachTheTool) {
  const Bytes clean = ReplyOf({});
  GeneratorState fifth;
  fifth.number = 5;
  Bytes noisy = clean;
  LineNoise noise(kCertain, 9);
  for (uint8_t& b : noisy) b = noise.Pass(b);
  const Bytes settings = ToBytes(BuildSettingsMessage({.frequency = {"12,250"}, .label = "X"}));

  struct Case {
    const char* name;
    std::vector<std::string> args;
    Bytes request;
    Bytes want;
    Clock::duration no_sooner{};
  };
  const Case cases[] = {
      {"echo", {"--echo", "--pace"}, Query(), Concat({Query(), clean})},
      {"second", {"--second", "5"}, Query(), InTurn(clean, ReplyOf(fifth))},
      {"noise", {"--noise", "1", "--seed", "9"}, Query(), noisy},
      {"ignore writes", {"--ignore-writes"}, Concat({settings, Query()}), clean},
      {"latency", {"--latency", "300"}, Query(), clean, std::chrono::milliseconds(300)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Emulator sim(kSim, c.args, log_path());
    ASSERT_FALSE(sim.path().empty());
    const Exchanged got = Exchange(sim.path(), c.request, c.want.size());
    EXPECT_EQ(got.bytes, c.want);
    EXPECT_GE(got.first, c.no_sooner);
  }
}

}  // namespace
}  // namespace krt::sim
