#include "sim/noise.h"

namespace krt::sim {

uint64_t LineNoise::Next() {
  uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// The remainder's bias, below 10^9 / 2^64, is far under any chance that can be given.
uint8_t LineNoise::Pass(uint8_t byte) {
  if (per_billion_ == 0 || Next() % kCertain >= per_billion_) return byte;
  return static_cast<uint8_t>(byte ^ (1u << (Next() >> 61)));
}

}  // namespace krt::sim
