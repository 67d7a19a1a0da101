#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "protocol/frames.h"

namespace krt::testing {

// A reply under construction, with the tampering a noisy line or a faulty generator causes.
using Bytes = std::vector<uint8_t>;

template <std::size_t N>
void Append(Bytes& bytes, const std::array<uint8_t, N>& frame) {
  bytes.insert(bytes.end(), frame.begin(), frame.end());
}

inline void FlipByte(Bytes& bytes, std::size_t at, uint8_t mask = 0x01) {
  bytes.at(at) ^= mask;
}

inline void SetByte(Bytes& bytes, std::size_t at, uint8_t value) {
  bytes.at(at) = value;
}

// Rewrites the checksum of the `size`-byte frame starting at `start` (its sync byte) so the
// frame is well-formed again after its contents were changed.
inline void FixChecksum(Bytes& bytes, std::size_t start, std::size_t size) {
  bytes.at(start + size - 1) = XorBytes(&bytes.at(start + 1), size - 2);
}

// Keeps at most the first `n` bytes, as a read of `n` bytes would.
inline void Cut(Bytes& bytes, std::size_t n) {
  bytes.resize(std::min(bytes.size(), n));
}

// Inserts `k` bytes of line noise at `at`; none of them is a sync byte.
inline void InsertGarbage(Bytes& bytes, std::size_t at, std::size_t k) {
  Bytes noise(k);
  for (std::size_t i = 0; i < k; ++i) {
    const auto b = static_cast<uint8_t>(0xA0 + 7 * i);
    noise[i] = b == kSync ? 0x54 : b;
  }
  bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), noise.begin(), noise.end());
}

}  // namespace krt::testing
