#include "link/exchange_loop.h"

#include <poll.h>

#include <algorithm>
#include <climits>
#include <vector>

namespace krt {
namespace {

// How far `later` lies after `now` on a wrapping millisecond clock; negative when passed.
int32_t Until(uint32_t later, uint32_t now) {
  return static_cast<int32_t>(later - now);
}

}  // namespace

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

void RunLoop(std::span<LoopMember* const> members, const Clock& clock) {
  std::vector<LoopMember*> active;
  std::vector<LoopWait> waits;
  std::vector<pollfd> fds;
  for (;;) {
    active.clear();
    waits.clear();
    fds.clear();
    const uint32_t now = clock.NowMs();
    int timeout = INT_MAX;
    for (LoopMember* member : members) {
      if (!member->Active()) continue;
      const LoopWait wait = member->Waiting();
      pollfd p{-1, 0, 0};
      if (wait.descriptor >= 0 && (wait.readable || wait.writable)) {
        p.fd = wait.descriptor;
        p.events = static_cast<short>((wait.readable ? POLLIN : 0) | (wait.writable ? POLLOUT : 0));
      }
      timeout = std::min(timeout, std::max(0, static_cast<int>(Until(wait.due_ms, now))));
      active.push_back(member);
      waits.push_back(wait);
      fds.push_back(p);
    }
    if (active.empty()) return;
    // A signal ends the wait early; every member then finds its time not yet come, or steps
    // early, which a step allows.
    ::poll(fds.data(), fds.size(), timeout);
    const uint32_t after = clock.NowMs();
    for (std::size_t i = 0; i < active.size(); ++i) {
      if (fds[i].revents != 0 || Until(waits[i].due_ms, after) <= 0) active[i]->Step();
    }
  }
}

SequencerDriver::SequencerDriver(Sequencer& sequencer, const Clock& clock, uint32_t period_ms)
    : sequencer_(sequencer),
      clock_(clock),
      period_ms_(period_ms),
      next_tick_(clock.NowMs() + period_ms) {}

void SequencerDriver::Start(void (Sequencer::*start)()) {
  next_tick_ = clock_.NowMs() + period_ms_;
  (sequencer_.*start)();
}

LoopWait SequencerDriver::Waiting() const {
  const Sequencer::Wake wake = sequencer_.Awaiting();
  LoopWait wait{wake.descriptor, wake.readable, wake.writable, next_tick_};
  if (wake.due_ms >= 0) {
    const uint32_t due = clock_.NowMs() + static_cast<uint32_t>(wake.due_ms);
    if (Until(due, next_tick_) < 0) wait.due_ms = due;
  }
  return wait;
}

void SequencerDriver::Step() {
  // Early or on time, the step is the same; the period only bounds how late it comes. A
  // period missed on a loaded machine is skipped, as a window timer skips it.
  while (Until(next_tick_, clock_.NowMs()) <= 0) next_tick_ += period_ms_;
  sequencer_.Tick();
}

void RunExchange(Sequencer& sequencer, const Clock& clock, uint32_t period_ms) {
  SequencerDriver driver(sequencer, clock, period_ms);
  LoopMember* const members[] = {&driver};
  RunLoop(members, clock);
}

}  // namespace krt
