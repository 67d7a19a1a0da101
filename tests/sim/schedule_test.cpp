#include "sim/schedule.h"

#include <gtest/gtest.h>

#include "protocol/frames.h"

namespace krt::sim {
namespace {

class FakeTime final : public TimeSource {
 public:
  int64_t NowNs() const override { return now; }
  int64_t now = 0;
};

// What the loop polls for and when it wakes, as the wire stands: nothing to do is an endless
// wait on the master; bytes still on the line or not yet due wake it on time; bytes due but
// not written (a full pty) wait for room instead of waking it at once, which would spin; a
// hung-up master is left out for a while, which would spin too.
TEST(WaitFor, WakesForTimeOnlyWhenTimeIsWhatItWaitsFor) {
  FakeTime clock;
  Generator generator;
  Wire wire({&generator}, clock, {.pace = true});

  Wait idle = WaitFor(wire, 0, false);
  EXPECT_TRUE(idle.read);
  EXPECT_FALSE(idle.room);
  EXPECT_EQ(idle.wake_ns, std::nullopt);

  const QueryMessage query = BuildQueryMessage();
  wire.FromTool(query.data(), query.size());
  EXPECT_EQ(WaitFor(wire, 0, false).wake_ns, LineTimeNs(1));

  clock.now = LineTimeNs(kQueryMessageSize);
  wire.Deliver();
  const int64_t first_out = LineTimeNs(kQueryMessageSize) + LineTimeNs(1);
  const Wait replying = WaitFor(wire, clock.now, false);
  EXPECT_EQ(replying.wake_ns, first_out);
  EXPECT_FALSE(replying.room);

  const Wait full = WaitFor(wire, first_out, false);
  EXPECT_TRUE(full.read);
  EXPECT_TRUE(full.room);
  EXPECT_EQ(full.wake_ns, std::nullopt);

  const Wait hung_up = WaitFor(wire, first_out, true);
  EXPECT_FALSE(hung_up.read);
  EXPECT_FALSE(hung_up.room);
  EXPECT_EQ(hung_up.wake_ns, first_out + kHangupRetryNs);
  EXPECT_EQ(WaitFor(wire, 0, true).wake_ns, first_out) << "a due byte comes first";
}

// The line is dropped once the slave has stayed empty for the quiet time, or at the bound,
// or at once when its queue cannot be read; bytes still unread start the quiet time afresh.
TEST(Drain, DropsTheLineOnceTheToolHasReadOrAtTheBound) {
  constexpr int64_t t0 = 1'000;
  struct Look {
    int64_t at_ns;
    std::optional<int> unread;
    bool done;
  };
  struct Case {
    const char* name;
    std::vector<Look> looks;
  };
  const Case cases[] = {
      {"read at once",
       {{t0, 0, false}, {t0 + Drain::kQuietNs - 1, 0, false}, {t0 + Drain::kQuietNs, 0, true}}},
      {"read late",
       {{t0, 5, false},
        {t0 + 50'000'000, 0, false},
        {t0 + 50'000'000 + Drain::kQuietNs - 1, 0, false},
        {t0 + 50'000'000 + Drain::kQuietNs, 0, true}}},
      {"bytes again",
       {{t0, 0, false}, {t0 + 60'000'000, 3, false}, {t0 + Drain::kQuietNs, 0, false}}},
      {"never read",
       {{t0, 9, false}, {t0 + Drain::kBoundNs - 1, 9, false}, {t0 + Drain::kBoundNs, 9, true}}},
      {"queue unknown", {{t0, std::nullopt, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Drain drain(t0);
    for (const Look& look : c.looks) {
      EXPECT_EQ(drain.Done(look.at_ns, look.unread), look.done) << look.at_ns - t0;
    }
  }
  EXPECT_EQ(Drain(0).NextLookNs(t0), t0 + Drain::kLookEveryNs);
}

}  // namespace
}  // namespace krt::sim
