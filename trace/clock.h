#pragma once

#include <cstdint>

namespace krt {

// A millisecond tick counter. The trace stamps records with it and the port measures its
// timeouts against it, so tests can drive both by hand.
class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds on a monotonic clock, wrapping after 2^32 ms like a system tick count.
  virtual uint32_t NowMs() const = 0;
};

// The monotonic system clock (CLOCK_MONOTONIC).
class SteadyClock final : public Clock {
 public:
  uint32_t NowMs() const override;
};

}  // namespace krt
