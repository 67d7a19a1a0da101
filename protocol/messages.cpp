/*
 * Builds the byte images of the three messages sent to the generator, and of the three answer
 * kinds, through one writer that lays frames out back to back in a zero-filled fixed array. Every
 * frame is written as Begin, payload puts, then End, whose checksum depends on the type-byte
 * position that Begin recorded. Field texts are parsed and limited by their kind before being
 * encoded.
 */
#include "protocol/frames.h"

#include <algorithm>

#include "protocol/fields.h"

namespace krt {
namespace {

// Writes frames one byte at a time into a fixed message, so the wire layout stays explicit
// and independent of host byte order.
class FrameWriter {
 public:
  FrameWriter(uint8_t* out, std::size_t size) : out_(out), size_(size) {}

  void Begin(uint8_t type) {
    Put(kSync);
    // start_ marks the type byte for End; for a label query (0x55, 0x04, checksum) the checksum
    // comes out as 0x04.
    start_ = at_;
    Put(type);
  }
  void Put(uint8_t byte) {
    // A byte past the array's end is dropped but still advances at_, so the writer never writes
    // outside the array.
    if (at_ < size_) out_[at_] = byte;
    ++at_;
  }
  void PutU16(uint32_t value) {
    // Low byte first: 520 (0x208) goes out as 0x08, 0x02.
    Put(static_cast<uint8_t>(value & 0xFF));
    Put(static_cast<uint8_t>((value >> 8) & 0xFF));
  }
  // The checksum covers the type byte and the payload, never the sync byte.
  void End() { Put(XorBytes(out_ + start_, at_ - start_)); }

  // kHz part, then MHz part.
  void PutFrequency(uint32_t code) {
    // Code 98 goes out as kHz part (98 & 7) * 125 = 250 and MHz part 98 >> 3 = 12, that is 12,250
    // MHz.
    PutU16(KhzPart(code));
    PutU16(MhzPart(code));
  }

  void Frequency(uint8_t index, uint32_t code) {
    Begin(kFrameFrequency);
    Put(index);
    PutFrequency(code);
    End();
  }

 private:
  uint8_t* out_;
  std::size_t size_;
  std::size_t at_ = 0;
  std::size_t start_ = 0;
};

}  // namespace

uint8_t XorBytes(const uint8_t* bytes, std::size_t count) {
  uint8_t x = 0;
  for (std::size_t i = 0; i < count; ++i) x ^= bytes[i];
  return x;
}

SettingsMessage BuildSettingsMessage(const SettingsTexts& texts) {
  SettingsMessage m{};
  FrameWriter w(m.data(), m.size());
  for (int i = 0; i < 4; ++i) {
    const std::string& text = texts.frequency[static_cast<std::size_t>(i)];
    // i serves both as the frame's frequency index and as the field kind, since F1-F4 are kinds
    // 0-3.
    w.Frequency(static_cast<uint8_t>(i), ClampFrequency(ParseField(text, i), i));
  }

  w.Begin(kFrameLevel);
  w.Put(0x00);
  w.Put(LevelToCode(ParseField(texts.level, kFieldLevel)));
  w.End();

  w.Begin(kFrameMode);
  // Only bits 0-2 are sent, so -1 (no item) goes out as 7.
  w.Put(static_cast<uint8_t>(texts.mode & 7));
  w.End();

  // The label is copied up to its end (a zero byte ends it too), at most 16 bytes, and the
  // rest of the payload stays zero.
  w.Begin(kFrameText);
  const std::string& label = texts.label;
  const std::size_t n = std::min(label.size(), kLabelSize);
  bool ended = false;
  for (std::size_t i = 0; i < kLabelSize; ++i) {
    // Once ended is set it stays set, so nothing after a zero byte is copied.
    if (i >= n || label[i] == '\0') ended = true;
    w.Put(ended ? 0 : static_cast<uint8_t>(label[i]));
  }
  w.End();
  return m;
}

NumberMessage BuildNumberMessage(std::string_view number, std::string_view sync) {
  NumberMessage m{};
  FrameWriter w(m.data(), m.size());
  w.Begin(kFrameNumber);
  // ClampNumber yields 1-8, so the byte is 0-7; a blank text parses as 0, is clamped to 1, and is
  // sent as 0.
  w.Put(static_cast<uint8_t>(ClampNumber(ParseField(number, kFieldNumber)) - 1));
  w.End();
  // The sync frequency travels in this message as frequency index 4, limited to 39-520.
  w.Frequency(kSyncFrequencyIndex, ClampFrequency(ParseField(sync, kFieldSync), kFieldSync));
  return m;
}

QueryMessage BuildQueryMessage() {
  QueryMessage m{};
  FrameWriter w(m.data(), m.size());
  // Five 4-byte queries plus the 3-byte label and battery queries fill the 26 bytes exactly.
  for (uint8_t index = 0; index <= kSyncFrequencyIndex; ++index) {
    w.Begin(kFrameFrequencyQuery);
    w.Put(index);
    w.End();
  }
  w.Begin(kFrameLabelQuery);
  w.End();
  w.Begin(kFrameBatteryQuery);
  w.End();
  return m;
}

FrequencyAnswer BuildFrequencyAnswer(uint8_t krt_num, uint8_t index, uint8_t level_code,
                                     uint32_t code, uint8_t mode) {
  FrequencyAnswer a{};
  FrameWriter w(a.data(), a.size());
  // Answers share the envelope with type 0x00, so the checksum also covers the two length bytes.
  w.Begin(kAnswerType);
  w.PutU16(kFrequencyAnswerLength);
  w.Put(krt_num);
  w.Put(index);
  w.Put(level_code);
  w.PutFrequency(code);
  w.Put(mode);
  w.End();
  return a;
}

LabelAnswer BuildLabelAnswer(uint8_t krt_num, const std::array<uint8_t, kLabelSize>& label) {
  LabelAnswer a{};
  FrameWriter w(a.data(), a.size());
  w.Begin(kAnswerType);
  w.PutU16(kLabelAnswerLength);
  w.Put(krt_num);
  for (uint8_t byte : label) w.Put(byte);
  w.End();
  return a;
}

BatteryAnswer BuildBatteryAnswer(uint8_t krt_num, uint8_t charge) {
  BatteryAnswer a{};
  FrameWriter w(a.data(), a.size());
  w.Begin(kAnswerType);
  w.PutU16(kBatteryAnswerLength);
  w.Put(krt_num);
  // These two bytes are not interpreted by the parser and are sent as zero.
  w.Put(0x00);
  w.Put(0x00);
  w.Put(charge);
  w.End();
  return a;
}

}  // namespace krt
