#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/field_facts.h"

namespace krt {

// Frame envelope, both directions:
//
//   offset 0      sync byte 0x55
//   offset 1      frame type
//   offset 2..    payload (n bytes, may be empty)
//   offset 2 + n  checksum: XOR of the type byte and every payload byte
//
// Multi-byte integers are little-endian. The XOR of every byte from the type byte through the
// checksum is therefore 0, which is how answers are checked.
inline constexpr uint8_t kSync = 0x55;

// Frame types sent to the generator, with their whole frame sizes.
//
//   0x01 frequency        index (0-3 F1-F4, 4 sync); kHz part u16; MHz part u16    8 bytes
//   0x02 level            0x00; level code                                         5 bytes
//   0x03 frequency query  index 0-4                                                 4 bytes
//   0x04 label query      -                                                         3 bytes
//   0x05 mode             bits 0-2 mode index, bits 3-7 zero                        4 bytes
//   0x06 text             16 label bytes, zero-padded                              19 bytes
//   0x07 number           generator number - 1                                      4 bytes
//   0x08 battery query    -                                                         3 bytes
enum FrameType : uint8_t {
  kFrameFrequency = 0x01,
  kFrameLevel = 0x02,
  kFrameFrequencyQuery = 0x03,
  kFrameLabelQuery = 0x04,
  kFrameMode = 0x05,
  kFrameText = 0x06,
  kFrameNumber = 0x07,
  kFrameBatteryQuery = 0x08,
};

inline constexpr std::size_t kFrequencyFrameSize = 8;
inline constexpr std::size_t kLevelFrameSize = 5;
inline constexpr std::size_t kFrequencyQueryFrameSize = 4;
inline constexpr std::size_t kLabelQueryFrameSize = 3;
inline constexpr std::size_t kModeFrameSize = 4;
inline constexpr std::size_t kTextFrameSize = 19;
inline constexpr std::size_t kNumberFrameSize = 4;
inline constexpr std::size_t kBatteryQueryFrameSize = 3;
inline constexpr std::size_t kLabelSize = 16;
inline constexpr int kSyncFrequencyIndex = 4;

// The three messages.
inline constexpr std::size_t kSettingsMessageSize = 60;  // F1-F4, level, mode, text
inline constexpr std::size_t kNumberMessageSize = 12;    // number, sync frequency
inline constexpr std::size_t kQueryMessageSize = 26;     // 5 frequency queries, label, battery
using SettingsMessage = std::array<uint8_t, kSettingsMessageSize>;
using NumberMessage = std::array<uint8_t, kNumberMessageSize>;
using QueryMessage = std::array<uint8_t, kQueryMessageSize>;

// Answers all have type 0x00 and a u16 length (PLen) counting the bytes after it, checksum
// included.
//
// Frequency answer, 13 bytes:
//   0 sync; 1 type 0x00; 2 PLen u16 = 9; 4 KRTNum (number - 1, 0-7); 5 FrNum 0-4;
//   6 level code; 7 kHz part u16; 9 MHz part u16; 11 mode byte (bits 0-2); 12 checksum
// Label answer (PackAnswer4), 22 bytes:
//   0 sync; 1 type; 2 length u16 = 18; 4 KRTNum; 5 16 label bytes; 21 checksum
// Battery answer (PackAnswer8), 9 bytes:
//   0 sync; 1 type; 2 length u16 = 5; 4 KRTNum; 5 two bytes not interpreted; 7 charge %;
//   8 checksum
inline constexpr uint8_t kAnswerType = 0x00;
inline constexpr std::size_t kFrequencyAnswerSize = 13;
inline constexpr std::size_t kLabelAnswerSize = 22;
inline constexpr std::size_t kBatteryAnswerSize = 9;
inline constexpr uint16_t kFrequencyAnswerLength = 9;
inline constexpr uint16_t kLabelAnswerLength = 18;
inline constexpr uint16_t kBatteryAnswerLength = 5;
inline constexpr std::size_t kReplySize =
    5 * kFrequencyAnswerSize + kLabelAnswerSize + kBatteryAnswerSize;  // 96
inline constexpr std::size_t kWriteReplySize = 42;  // read, and only traced, after a write
using FrequencyAnswer = std::array<uint8_t, kFrequencyAnswerSize>;
using LabelAnswer = std::array<uint8_t, kLabelAnswerSize>;
using BatteryAnswer = std::array<uint8_t, kBatteryAnswerSize>;

// XOR of `count` bytes (count at least 1).
uint8_t XorBytes(const uint8_t* bytes, std::size_t count);

// What the settings message is built from, as the window's fields hold it. Each member
// defaults to what a window just opened shows, so a caller sets only what it changes:
//   SettingsTexts{.frequency = {"12,250", " 0,000", "65,000", " 7,125"}, .mode = 2}
struct SettingsTexts {
  // F1-F4 as masked text, literal comma and blanks included; parsed and limited by their kind.
  std::array<std::string, 4> frequency = {
      std::string(Facts(kFieldF1).initial), std::string(Facts(kFieldF2).initial),
      std::string(Facts(kFieldF3).initial), std::string(Facts(kFieldF4).initial)};
  std::string level = std::string(Facts(kFieldLevel).initial);  // masked text
  int mode = 0;  // the mode selector's index, -1 for none; bits 0-2 are sent
  // Windows-1251 bytes, copied up to the first zero byte and at most 16; the rest is zeros.
  std::string label = std::string(Facts(kFieldLabel).initial);
};

SettingsMessage BuildSettingsMessage(const SettingsTexts& texts);
NumberMessage BuildNumberMessage(std::string_view number, std::string_view sync);
QueryMessage BuildQueryMessage();

// Answers as the generator sends them, for the emulator and for tests. `krt_num` is the
// generator number - 1; the frequency is sent as kHz part and MHz part of `code`.
FrequencyAnswer BuildFrequencyAnswer(uint8_t krt_num, uint8_t index, uint8_t level_code,
                                     uint32_t code, uint8_t mode);
LabelAnswer BuildLabelAnswer(uint8_t krt_num, const std::array<uint8_t, kLabelSize>& label);
BatteryAnswer BuildBatteryAnswer(uint8_t krt_num, uint8_t charge);

}  // namespace krt
