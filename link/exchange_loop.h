#pragma once

#include <cstdint>

#include "link/sequencer.h"
#include "trace/clock.h"

namespace krt {

// Waits up to `timeout_ms` for what `wake` names on its descriptor (readable, writable, or a
// hang-up or error there); with nothing to watch, or a negative descriptor, just for the time.
// True when the descriptor woke it before the time was up. A signal ends the wait early.
bool WaitForWake(const Sequencer::Wake& wake, int timeout_ms);

// Drives `sequencer` until it is no longer busy, as the window does without its event loop:
// Tick() every `period_ms` counted from the call (the moment of the click), and at once
// whenever the port's descriptor shows that what the exchange awaits is there.
void RunExchange(Sequencer& sequencer, const Clock& clock, uint32_t period_ms = 20);

}  // namespace krt
