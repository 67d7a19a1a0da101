#include "link/exchange_loop.h"

#include <poll.h>

#include <cerrno>

namespace krt {

bool WaitForWake(const Sequencer::Wake& wake, int timeout_ms) {
  if (timeout_ms < 0) timeout_ms = 0;
  pollfd p{wake.descriptor, 0, 0};
  if (wake.readable) p.events |= POLLIN;
  if (wake.writable) p.events |= POLLOUT;
  // poll() ignores a negative descriptor, which leaves the plain wait.
  if (p.events == 0) p.fd = -1;
  const int ready = ::poll(&p, 1, timeout_ms);
  return ready > 0 && p.fd >= 0;
}

void RunExchange(Sequencer& sequencer, const Clock& clock, uint32_t period_ms) {
  uint32_t next_tick = clock.NowMs() + period_ms;
  while (sequencer.Busy()) {
    const auto until_tick = static_cast<int32_t>(next_tick - clock.NowMs());
    WaitForWake(sequencer.Awaiting(), until_tick);
    // Early or on time, the step is the same; the period only bounds how late it comes.
    // A period missed on a loaded machine is skipped, as a window timer skips it.
    while (static_cast<int32_t>(next_tick - clock.NowMs()) <= 0) next_tick += period_ms;
    sequencer.Tick();
  }
}

}  // namespace krt
