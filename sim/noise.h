#pragma once

#include <cstdint>

namespace krt::sim {

// A chance given in parts per billion: 0 is never, kCertain always.
inline constexpr uint32_t kCertain = 1'000'000'000;

// The seed the noise starts from unless one is given, so that a noisy run is repeatable.
inline constexpr uint64_t kDefaultNoiseSeed = 1;

// Bit errors on a line, the same for the same seed on every machine: each byte is hit with the
// chance `per_billion` / 10^9, and a hit byte has one of its eight bits flipped. The chance and
// the bit are drawn from one splitmix64 sequence started at `seed`; the standard library's
// distributions are left alone because their results differ between implementations.
class LineNoise {
 public:
  LineNoise(uint32_t per_billion, uint64_t seed) : per_billion_(per_billion), state_(seed) {}

  // The byte as it comes off the line.
  uint8_t Pass(uint8_t byte);

 private:
  uint64_t Next();

  uint32_t per_billion_;
  uint64_t state_;
};

}  // namespace krt::sim
