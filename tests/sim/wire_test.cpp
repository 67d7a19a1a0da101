#include "sim/wire.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "protocol/frames.h"
#include "tests/support/bytes.h"

namespace krt::sim {
namespace {

using testing::Append;
using testing::Bytes;

class FakeTime final : public TimeSource {
 public:
  int64_t NowNs() const override { return now; }
  int64_t now = 0;
};

struct Received {
  int64_t at_ns;
  uint8_t byte;
};

struct Rig {
  explicit Rig(bool pace = true) : wire(generator, clock, pace) {}

  void FromTool(const Bytes& bytes) { wire.FromTool(bytes.data(), bytes.size()); }

  // Plays the emulator's loop on time that jumps to each moment something falls due, up to
  // `end_ns`, and returns what the tool got, each byte with the moment it was handed over.
  std::vector<Received> RunUntil(int64_t end_ns) {
    std::vector<Received> got;
    Bytes due;
    for (;;) {
      wire.Deliver();
      wire.DueToTool(due);
      for (const uint8_t b : due) got.push_back({clock.now, b});
      wire.ToolTook(due.size());
      const auto in = wire.NextArrivalNs();
      const auto out = wire.NextToToolNs();
      if (!in && !out) break;
      const int64_t next = std::min(in.value_or(INT64_MAX), out.value_or(INT64_MAX));
      if (next > end_ns) break;
      clock.now = std::max(clock.now, next);
    }
    return got;
  }

  FakeTime clock;
  Generator generator;
  Wire wire;
};

Bytes Queries(int count) {
  Bytes bytes;
  for (int i = 0; i < count; ++i) Append(bytes, BuildQueryMessage());
  return bytes;
}

// What an unpaced generator sends for `request`.
Bytes ReplyTo(const Bytes& request) {
  Generator g;
  Bytes out;
  g.Receive(request.data(), request.size(), out);
  return out;
}

TEST(Wire, LineTimeOfARequestAndItsReply) {
  EXPECT_EQ(LineTimeNs(1), 572'917);
  EXPECT_EQ(LineTimeNs(26), 14'895'834);
  EXPECT_EQ(LineTimeNs(26 + 96), 69'895'834);
}

// The request's bytes take their line time to reach the generator, which answers once they are
// all through; each reply byte then takes its own, the second reply's after the first's.
TEST(Wire, RepliesFollowTheRequestAtTheLineRate) {
  for (const int queries : {1, 2}) {
    SCOPED_TRACE(queries);
    Rig rig;
    const int64_t t0 = 5'000'000;
    rig.clock.now = t0;
    const Bytes request = Queries(queries);
    rig.FromTool(request);
    const std::vector<Received> got = rig.RunUntil(t0 + 1'000'000'000);

    const Bytes reply = ReplyTo(request);
    ASSERT_EQ(reply.size(), kReplySize * static_cast<std::size_t>(queries));
    ASSERT_EQ(got.size(), reply.size());
    for (std::size_t k = 0; k < got.size(); ++k) {
      EXPECT_EQ(got[k].byte, reply[k]) << k;
      EXPECT_EQ(got[k].at_ns - t0, LineTimeNs(static_cast<int64_t>(request.size())) +
                                       LineTimeNs(1 + static_cast<int64_t>(k)))
          << k;
    }
  }
}

// A loop that wakes late hands over what the line would have by then, no more: the reply is
// timed from the arrival of the request's last byte, not from the late wake-up.
TEST(Wire, ALateWakeUpCatchesUpWithoutOvertakingTheLine) {
  Rig rig;
  rig.FromTool(Queries(1));
  rig.clock.now = 20'000'000;
  rig.wire.Deliver();
  Bytes due;
  rig.wire.DueToTool(due);
  int64_t through = 0;
  while (LineTimeNs(kQueryMessageSize) + LineTimeNs(through + 1) <= rig.clock.now) ++through;
  EXPECT_EQ(static_cast<int64_t>(due.size()), through);
  EXPECT_GT(through, 1);
}

// Bytes read while the line is still busy go on after the ones before them; a byte read on an
// idle line starts when it is read.
TEST(Wire, BytesFromTheToolArriveOneByteTimeApart) {
  Rig rig;
  const Bytes filler = {0x00, 0x00};
  rig.FromTool(filler);
  rig.clock.now = LineTimeNs(1);
  rig.FromTool({0x00, 0x00, 0x00});
  const int64_t idle_read = 50'000'000;

  std::vector<int64_t> arrivals;
  for (auto next = rig.wire.NextArrivalNs(); next; next = rig.wire.NextArrivalNs()) {
    arrivals.push_back(*next);
    rig.clock.now = *next;
    rig.wire.Deliver();
    if (arrivals.size() == 5) {
      rig.clock.now = idle_read;
      rig.FromTool({0x00});
    }
  }
  const std::vector<int64_t> expected = {LineTimeNs(1), LineTimeNs(2), LineTimeNs(3),
                                         LineTimeNs(4), LineTimeNs(5), idle_read + LineTimeNs(1)};
  EXPECT_EQ(arrivals, expected);
}

TEST(Wire, UnpacedEverythingPassesAtOnce) {
  Rig rig(false);
  rig.clock.now = 7;
  const Bytes request = Queries(1);
  rig.FromTool(request);
  rig.wire.Deliver();
  Bytes due;
  rig.wire.DueToTool(due);
  EXPECT_EQ(due, ReplyTo(request));
  rig.wire.ToolTook(10);
  rig.wire.DueToTool(due);
  EXPECT_EQ(due.size(), kReplySize - 10);
  rig.wire.ToolTook(due.size());
  EXPECT_TRUE(rig.wire.ToolQueueEmpty());
  EXPECT_FALSE(rig.wire.NextArrivalNs());
}

}  // namespace
}  // namespace krt::sim
