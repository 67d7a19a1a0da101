#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "link/sequencer.h"
#include "trace/clock.h"

namespace krt {

// Waits up to `timeout_ms` for what `wake` names on its descriptor (readable, writable, or a
// hang-up or error there); with nothing to watch, or a negative descriptor, just for the time.
// True when the descriptor woke it before the time was up. A signal ends the wait early.
bool WaitForWake(const Sequencer::Wake& wake, int timeout_ms);

// What a member of a loop waits for: a descriptor to become readable or writable (or to hang
// up), or a moment on the loop's clock, whichever comes first.
struct LoopWait {
  int descriptor = -1;  // -1: only the time
  bool readable = false;
  bool writable = false;
  uint32_t due_ms = 0;  // on the loop's clock, which wraps: only differences are compared
};

// One of the things a loop drives: typically one port with its own exchanges.
class LoopMember {
 public:
  virtual ~LoopMember() = default;
  // False once it has nothing more to do; the loop then leaves it alone.
  virtual bool Active() const = 0;
  virtual LoopWait Waiting() const = 0;
  // Called when what Waiting() named has come, or its time, or at any moment earlier: a step
  // must be right whenever it runs.
  virtual void Step() = 0;
};

// Drives every member until none is active, in one poll() over all their descriptors: no
// thread waits on a descriptor, and a member that waits long holds no other back.
void RunLoop(std::span<LoopMember* const> members, const Clock& clock);

// A sequencer driven as the window's timer and port watch drive it, as a member of a loop:
// Tick() every `period_ms` counted from the start of each exchange (the moment of its click),
// at once whenever the port's descriptor shows what the exchange awaits, and at the deadline
// of a polled write reply. Active while the sequencer is busy.
class SequencerDriver final : public LoopMember {
 public:
  // `sequencer` and `clock` must outlive the driver.
  SequencerDriver(Sequencer& sequencer, const Clock& clock, uint32_t period_ms = 20);

  // Starts an exchange with one of the sequencer's Start calls; the period counts from now.
  void Start(void (Sequencer::*start)());

  bool Active() const override { return sequencer_.Busy(); }
  LoopWait Waiting() const override;
  void Step() override;

 private:
  Sequencer& sequencer_;
  const Clock& clock_;
  uint32_t period_ms_;
  uint32_t next_tick_;
};

// Drives `sequencer` until it is no longer busy, as the window does without its event loop:
// a SequencerDriver whose period counts from the call, alone in its loop.
void RunExchange(Sequencer& sequencer, const Clock& clock, uint32_t period_ms = 20);

}  // namespace krt
