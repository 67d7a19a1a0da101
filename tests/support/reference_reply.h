#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/frames.h"
#include "tests/support/bytes.h"

namespace krt::testing {

// The reference reply to the query message: complete and well-formed, 96 bytes, from
// generator 3 (KRTNum 2). Each frequency answer has its own frequency, level and mode, so
// every update it causes can be told apart; no byte but the seven sync bytes is 0x55.
//
//   F1 12,000 (code 96)   level code 20 ( 79,5)  mode 0
//   F2 12,250 (code 98)   level code 30 ( 87,1)  mode 1
//   F3 25,000 (code 200)  level code 40 ( 94,6)  mode 2
//   F4 65,000 (code 520)  level code 47 ( 99,9)  mode 1
//   sync 4,875 (code 39)  level code 71 (118,0)  mode 2
//   label "KRT-01 GEN 3" and four zero bytes; battery 87 %
inline constexpr uint8_t kReferenceKrtNum = 2;
struct ReferenceValues {
  uint8_t level_code;
  uint32_t code;
  uint8_t mode;
};
inline constexpr ReferenceValues kReferenceAnswers[5] = {
    {20, 96, 0}, {30, 98, 1}, {40, 200, 2}, {47, 520, 1}, {71, 39, 2}};
inline constexpr char kReferenceLabel[] = "KRT-01 GEN 3";
inline constexpr uint8_t kReferenceCharge = 87;

// Where the label and battery answers start.
inline constexpr std::size_t kReferenceLabelAt = 5 * kFrequencyAnswerSize;                // 65
inline constexpr std::size_t kReferenceBatteryAt = kReferenceLabelAt + kLabelAnswerSize;  // 87

// Frequency answer i (0-4, frequency index i).
inline FrequencyAnswer ReferenceAnswer(int i) {
  const ReferenceValues& v = kReferenceAnswers[i];
  return BuildFrequencyAnswer(kReferenceKrtNum, static_cast<uint8_t>(i), v.level_code, v.code,
                              v.mode);
}

inline LabelAnswer ReferenceLabelAnswer() {
  return BuildLabelAnswer(kReferenceKrtNum, LabelBytes(kReferenceLabel));
}

inline BatteryAnswer ReferenceBatteryAnswer() {
  return BuildBatteryAnswer(kReferenceKrtNum, kReferenceCharge);
}

inline Bytes ReferenceReply() {
  Bytes bytes;
  for (int i = 0; i < 5; ++i) Append(bytes, ReferenceAnswer(i));
  Append(bytes, ReferenceLabelAnswer());
  Append(bytes, ReferenceBatteryAnswer());
  return bytes;
}

}  // namespace krt::testing
