#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "config/settings.h"
#include "protocol/fields.h"

namespace krt::config {

// One settings record with a value of every kind, none of them a new window's default.
inline Settings Example() {
  Settings s;
  s.frequency = {98u, 40u, 0u, 520u};
  s.level = 999;
  s.mode = kModeScanning;
  s.label = "DEMO";
  s.number = 3;
  s.sync = 39;
  s.battery = 87;
  return s;
}

// Settings that between them hold every value each field can take: every frequency code of
// F1-F4 and of the sync field, all 62 levels, every mode, number and battery charge, and
// labels made of every byte a label may hold. Record n takes the n-th value of each list,
// wrapping around the shorter ones, and shifts F2-F4 so that the four differ.
inline std::vector<Settings> EverySettingValue() {
  std::vector<uint32_t> codes = {0};
  for (uint32_t c = kFrequencyMin; c <= kFrequencyMax; ++c) codes.push_back(c);
  std::vector<uint32_t> sync;
  for (uint32_t c = kSyncFrequencyMin; c <= kFrequencyMax; ++c) sync.push_back(c);
  std::vector<unsigned> levels;
  for (unsigned code = kLevelCodeMin; code <= kLevelCodeMax; ++code) {
    levels.push_back(CodeToLevel(static_cast<uint8_t>(code)));
  }
  std::string bytes;
  for (unsigned b = 0x20; b <= 0xFF; ++b) {
    if (b != 0x7F && b != 0x98) bytes += static_cast<char>(b);
  }
  std::vector<std::string> labels = {"", "DEMO", "  two  blanks", "?", "0123456789ABCDEF"};
  for (std::size_t i = 0; i < bytes.size(); i += 16) {
    std::string label = bytes.substr(i, 16);
    while (!label.empty() && label.back() == ' ') label.pop_back();
    labels.push_back(label);
  }

  const std::size_t count = std::max({codes.size(), sync.size(), std::size_t{256}});
  std::vector<Settings> all;
  for (std::size_t n = 0; n < count; ++n) {
    Settings s;
    for (std::size_t i = 0; i < 4; ++i) s.frequency[i] = codes[(n + 97 * i) % codes.size()];
    s.sync = sync[n % sync.size()];
    s.level = levels[n % levels.size()];
    s.mode = static_cast<int>(n % kModeCount);
    s.label = labels[n % labels.size()];
    s.number = static_cast<uint32_t>(n % 8 + 1);
    s.battery = static_cast<unsigned>(n % 256);
    all.push_back(s);
  }
  return all;
}

}  // namespace krt::config
