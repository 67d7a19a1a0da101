/*
 * Works out, from one generator's wire and the clock, what the shared poll waits for. Drain
 * decides when a hung-up generator's line may be dropped: once the slave's queue has stayed empty
 * for kQuietNs, or when the bound runs out.
 */
#include "sim/schedule.h"

#include <algorithm>

namespace krt::sim {

std::optional<int64_t> Earliest(std::optional<int64_t> a, std::optional<int64_t> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

Wait WaitFor(const Wire& wire, int64_t now_ns, bool master_hung_up) {
  Wait wait;
  wait.wake_ns = wire.NextArrivalNs();
  const std::optional<int64_t> next_out = wire.NextToToolNs();
  // Output already due means the pty was full, so waiting on time would wake at once; it waits for
  // room instead.
  const bool blocked = next_out && *next_out <= now_ns;
  if (!blocked) wait.wake_ns = Earliest(wait.wake_ns, next_out);
  if (master_hung_up) {
    wait.read = false;
    wait.wake_ns = Earliest(wait.wake_ns, now_ns + kHangupRetryNs);
  } else {
    wait.room = blocked;
  }
  return wait;
}

bool Drain::Done(int64_t now_ns, std::optional<int> unread) {
  if (!unread || now_ns >= until_ns_) return true;
  if (*unread > 0) {
    empty_since_ns_.reset();
    return false;
  }
  if (!empty_since_ns_) empty_since_ns_ = now_ns;
  return now_ns - *empty_since_ns_ >= kQuietNs;
}

}  // namespace krt::sim
