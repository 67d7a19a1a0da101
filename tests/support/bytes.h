#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "protocol/frames.h"

namespace krt::testing {

// Bytes on the line, and the tampering a noisy line or a faulty generator causes.
using Bytes = std::vector<uint8_t>;

template <std::size_t N>
Bytes ToBytes(const std::array<uint8_t, N>& frame) {
  return Bytes(frame.begin(), frame.end());
}

template <std::size_t N>
void Append(Bytes& bytes, const std::array<uint8_t, N>& frame) {
  bytes.insert(bytes.end(), frame.begin(), frame.end());
}

inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// The 16 label bytes of a label answer: `text`, cut to 16 bytes, then zeros.
inline std::array<uint8_t, kLabelSize> LabelBytes(std::string_view text) {
  std::array<uint8_t, kLabelSize> label{};
  std::copy_n(text.begin(), std::min(text.size(), kLabelSize), label.begin());
  return label;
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
