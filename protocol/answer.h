#pragma once

#include <cstdint>

#include "protocol/window_ops.h"
#include "trace/trace.h"

namespace krt {

// Receive-side counters, kept with the exchange's other counters.
struct ParseCounters {
  uint8_t position = 0;   // read position in the receive buffer
  uint8_t remaining = 0;  // bytes not yet consumed
  uint8_t record = 0;     // accepted frequency answers
};

// Parses a reply to the query message: up to five frequency answers (each found by searching
// for the sync byte), then the label answer and the battery answer at the read position.
// Every accepted answer is shown through `window` at once; every rejected one leaves one
// "ERROR: parse" line in `trace`. Sets `counters` to {0, count, 0} first. Reads only
// buffer[0, count); count is at most 255.
void ParseAnswer(const uint8_t* buffer, uint8_t count, ParseCounters& counters, Trace& trace,
                 WindowOps& window);

}  // namespace krt
