#include "sim/noise.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <vector>

namespace krt::sim {
namespace {

// What a run of `count` bytes of `byte` looks like after the noise.
std::vector<uint8_t> Through(uint32_t per_billion, uint64_t seed, std::size_t count,
                             uint8_t byte = 0x5A) {
  LineNoise noise(per_billion, seed);
  std::vector<uint8_t> out(count);
  for (uint8_t& b : out) b = noise.Pass(byte);
  return out;
}

// The rate holds over a long run, each hit is one flipped bit, and every bit can be the one.
TEST(LineNoise, HitsBytesAtTheRateWithOneFlippedBitEach) {
  struct Case {
    uint32_t per_billion;
    double low, high;  // the share of bytes hit in 100 000
  };
  const Case cases[] = {{0, 0, 0}, {50'000'000, 0.045, 0.055}, {kCertain, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.per_billion);
    const std::vector<uint8_t> out = Through(c.per_billion, kDefaultNoiseSeed, 100'000);
    std::size_t hit = 0;
    std::array<std::size_t, 8> bits{};
    for (const uint8_t b : out) {
      const unsigned flipped = b ^ 0x5Au;
      if (flipped == 0) continue;
      ++hit;
      ASSERT_EQ(std::popcount(flipped), 1);
      ++bits[static_cast<std::size_t>(std::countr_zero(flipped))];
    }
    const double share = static_cast<double>(hit) / static_cast<double>(out.size());
    EXPECT_GE(share, c.low);
    EXPECT_LE(share, c.high);
    if (hit == 0) continue;
    for (const std::size_t n : bits) EXPECT_GT(n, hit / 16) << "a bit flipped far too seldom";
  }
}

TEST(LineNoise, TheSameSeedGivesTheSameErrors) {
  EXPECT_EQ(Through(50'000'000, 3, 2000), Through(50'000'000, 3, 2000));
  EXPECT_NE(Through(50'000'000, 3, 2000), Through(50'000'000, 4, 2000));
  EXPECT_NE(Through(50'000'000, 0, 2000), Through(0, 0, 2000)) << "seed 0 is a seed like any";
}

}  // namespace
}  // namespace krt::sim
