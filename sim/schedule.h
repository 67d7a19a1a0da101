#pragma once

#include <cstdint>
#include <optional>

#include "sim/wire.h"

namespace krt::sim {

// What the emulator's poll loop waits for on behalf of one generator, worked out from its wire
// and the time alone, so that a bench of generators shares one poll without any of them
// spinning or holding the others up.

// While the master reports a hang-up, it is left out of the poll and looked at again at this
// period: a hung-up master is always ready, and polling it would spin.
inline constexpr int64_t kHangupRetryNs = 50'000'000;

struct Wait {
  bool read = true;   // poll the master for bytes from the tool
  bool room = false;  // poll it for room: bytes for the tool are due but the pty was full
  std::optional<int64_t> wake_ns;  // look again then, whatever the poll says
};

// `master_hung_up`: the last poll found the master hung up with nothing to read. Bytes for the
// tool that are due already wait for room, not for time.
Wait WaitFor(const Wire& wire, int64_t now_ns, bool master_hung_up);

// The earlier of two moments; either may be missing.
std::optional<int64_t> Earliest(std::optional<int64_t> a, std::optional<int64_t> b);

// After a generator hung up: the line is dropped once the tool has read what was sent before,
// so that it sees the reply first and the hang-up after it, but no later than kBoundNs after
// the hang-up. What was written to the master reaches the slave's queue a little later, from a
// kernel work item, so an empty queue only means "read" once it has stayed empty for kQuietNs.
class Drain {
 public:
  static constexpr int64_t kQuietNs = 100'000'000;
  static constexpr int64_t kBoundNs = 2'000'000'000;
  static constexpr int64_t kLookEveryNs = 10'000'000;

  explicit Drain(int64_t start_ns) : until_ns_(start_ns + kBoundNs) {}

  // `unread`: how many bytes the slave holds that the tool has not read, nothing when that
  // cannot be told. True when the line may be dropped now.
  bool Done(int64_t now_ns, std::optional<int> unread);
  // When to look again.
  int64_t NextLookNs(int64_t now_ns) const { return now_ns + kLookEveryNs; }

 private:
  int64_t until_ns_;
  std::optional<int64_t> empty_since_ns_;
};

}  // namespace krt::sim
