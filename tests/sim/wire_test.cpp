#include "sim/wire.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <string>
#include <vector>

#include "protocol/frames.h"
#include "tests/support/bytes.h"

namespace krt::sim {
namespace {

using testing::Append;
using testing::Bytes;
using testing::Concat;
using testing::ToBytes;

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
  explicit Rig(bool pace = true) : Rig(LineSettings{.pace = pace}) {}
  // `more`: generators on the line after the rig's own.
  explicit Rig(LineSettings line, Faults faults = {}, std::vector<Generator*> more = {})
      : generator({}, faults),
        wire(OnLine(generator, std::move(more)), clock, line,
             [this](std::string_view l) { log.emplace_back(l); }) {}
  static std::vector<Generator*> OnLine(Generator& first, std::vector<Generator*> more) {
    more.insert(more.begin(), &first);
    return more;
  }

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
  std::vector<std::string> log;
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

Bytes BytesOf(const std::vector<Received>& got) {
  Bytes bytes;
  for (const Received& r : got) bytes.push_back(r.byte);
  return bytes;
}

// A looped-back cable (nothing answering) returns the request and nothing else; an echoing
// adapter returns it before the reply. Paced, each echoed byte is back when it is through at
// the far end, and the reply keeps the times it has without the echo.
TEST(Wire, EchoReturnsTheRequestBeforeAnyReply) {
  const Bytes request = Queries(1);
  const Bytes reply = ReplyTo(request);
  const auto n = static_cast<int64_t>(request.size());
  for (const bool pace : {false, true}) {
    for (const bool answers : {false, true}) {
      SCOPED_TRACE(std::string(pace ? "paced" : "unpaced") + (answers ? ", answers" : ""));
      Rig rig(LineSettings{.pace = pace, .echo = true}, {.no_answer = !answers});
      rig.FromTool(request);
      Bytes before;
      rig.wire.DueToTool(before);
      EXPECT_EQ(before, pace ? Bytes{} : request) << "due before the generator had anything";

      const std::vector<Received> got = rig.RunUntil(1'000'000'000);
      EXPECT_EQ(BytesOf(got), answers ? Concat({request, reply}) : request);
      if (!pace) continue;
      for (std::size_t k = 0; k < got.size(); ++k) {
        const auto i = static_cast<int64_t>(k);
        const int64_t want = i < n ? LineTimeNs(i + 1) : LineTimeNs(n) + LineTimeNs(i - n + 1);
        EXPECT_EQ(got[k].at_ns, want) << k;
      }
    }
  }
}

// The adapter's timer starts with the first byte it holds and hands over everything it holds
// when it runs out: no byte waits longer than the latency, and the bytes come in chunks.
TEST(Wire, LatencyHandsBytesOverInChunksNoneLaterThanTheLatency) {
  constexpr int64_t kLatency = 16'000'000;
  const Bytes request = Queries(1);

  Rig unpaced(LineSettings{.latency_ns = kLatency});
  unpaced.FromTool(request);
  unpaced.wire.Deliver();
  Bytes due;
  unpaced.clock.now = kLatency - 1;
  unpaced.wire.DueToTool(due);
  EXPECT_TRUE(due.empty());
  EXPECT_EQ(unpaced.wire.NextToToolNs(), kLatency);
  unpaced.clock.now = kLatency;
  unpaced.wire.DueToTool(due);
  EXPECT_EQ(due, ReplyTo(request));

  // Paced, against the times each byte is through at the adapter.
  Rig line;
  line.FromTool(request);
  const std::vector<Received> through = line.RunUntil(1'000'000'000);
  Rig held(LineSettings{.pace = true, .latency_ns = kLatency});
  held.FromTool(request);
  const std::vector<Received> got = held.RunUntil(1'000'000'000);
  ASSERT_EQ(BytesOf(got), BytesOf(through));
  std::size_t chunks = 0;
  for (std::size_t k = 0; k < got.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_GE(got[k].at_ns, through[k].at_ns);
    EXPECT_LE(got[k].at_ns, through[k].at_ns + kLatency);
    const bool starts_chunk = k == 0 || got[k].at_ns != got[k - 1].at_ns;
    if (!starts_chunk) continue;
    ++chunks;
    // The byte that started the timer waited for all of it; it was not through yet when the
    // chunk before went.
    EXPECT_EQ(got[k].at_ns, through[k].at_ns + kLatency);
    if (k > 0) {
      EXPECT_GT(through[k].at_ns, got[k - 1].at_ns);
    }
  }
  // 96 bytes take 55 ms on the line: four timer periods.
  EXPECT_EQ(chunks, 4u);
}

// Every byte for the tool, echo included, passes the noise; the same seed spoils the same bits.
TEST(Wire, NoiseFlipsOneBitOfBytesForTheToolRepeatably) {
  const Bytes request = Queries(1);
  const Bytes clean = Concat({request, ReplyTo(request)});
  auto noisy = [&](uint32_t per_billion, uint64_t seed, std::size_t* logged = nullptr) {
    Rig rig(LineSettings{.echo = true, .noise_per_billion = per_billion, .noise_seed = seed});
    rig.FromTool(request);
    const Bytes got = BytesOf(rig.RunUntil(0));
    if (logged) *logged = rig.log.size();
    return got;
  };

  std::size_t logged = 0;
  const Bytes all = noisy(kCertain, 7, &logged);
  ASSERT_EQ(all.size(), clean.size());
  for (std::size_t k = 0; k < all.size(); ++k) {
    EXPECT_EQ(std::popcount(static_cast<unsigned>(all[k] ^ clean[k])), 1) << k;
  }
  EXPECT_EQ(logged, clean.size());

  EXPECT_EQ(noisy(0, 7), clean);
  const Bytes some = noisy(50'000'000, 7);
  EXPECT_EQ(noisy(50'000'000, 7), some);
  EXPECT_NE(some, clean);
  EXPECT_NE(noisy(50'000'000, 8), some);
}

// A second generator on the line gets every byte too and answers each query frame right after
// the first one, paced or not; a write reaches both.
TEST(Wire, TwoGeneratorsAnswerEachQueryInTurn) {
  GeneratorState other;
  other.number = 5;
  const Bytes settings = ToBytes(BuildSettingsMessage({.frequency = {"12,250"}}));
  const Bytes query = Queries(1);
  // The answers frame by frame: each query frame is 4 bytes (frequencies) or 3.
  Bytes want;
  {
    Generator first;
    Generator second(other);
    Bytes ignored;
    first.Receive(settings.data(), settings.size(), ignored);
    second.Receive(settings.data(), settings.size(), ignored);
    for (std::size_t at = 0; at < query.size();) {
      const std::size_t size = query[at + 1] == kFrameFrequencyQuery ? 4 : 3;
      first.Receive(&query[at], size, want);
      second.Receive(&query[at], size, want);
      at += size;
    }
  }
  ASSERT_EQ(want.size(), 2 * kReplySize);
  EXPECT_EQ(want[4], 0);
  EXPECT_EQ(want[kFrequencyAnswerSize + 4], 4);

  for (const bool pace : {false, true}) {
    SCOPED_TRACE(pace);
    Generator second(other);
    Rig rig(LineSettings{.pace = pace}, {}, {&second});
    rig.FromTool(Concat({settings, query}));
    const std::vector<Received> got = rig.RunUntil(1'000'000'000);
    EXPECT_EQ(BytesOf(got), want);
    EXPECT_EQ(second.State().frequency[0], 98u);
    if (pace) {
      const int64_t request = LineTimeNs(static_cast<int64_t>(settings.size() + query.size()));
      EXPECT_EQ(got.back().at_ns, request + LineTimeNs(2 * kReplySize));
    }
  }
}

}  // namespace
}  // namespace krt::sim
