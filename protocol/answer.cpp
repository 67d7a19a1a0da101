/*
 * Parses a query's reply in a fixed order: up to five frequency answers, each found by scanning
 * for a sync byte, then a label answer and a battery answer that must stand at the read position.
 * The shared ParseCounters carry the read position, the bytes remaining and the record index from
 * one step to the next. Each accepted answer is shown in the window and marked in the
 * AnswerOutcome. A rejected answer is traced, and a bad generator number or checksum is also kept
 * as a refusal. DescribeOutcome and DescribeMissing turn that outcome into one line for the user.
 */
#include "protocol/answer.h"

#include <string>
#include <vector>

#include "protocol/fields.h"
#include "protocol/frames.h"
#include "trace/messages.h"

namespace krt {
namespace {

// Low byte first: {0x34, 0x12} gives 0x1234.
uint16_t U16At(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// One parse over buffer[0, count). Every read below is guarded by `remaining`, and
// position + remaining never exceeds count, so nothing outside the buffer is touched.
class AnswerParser {
 public:
  AnswerParser(const uint8_t* buffer, ParseCounters& counters, Trace& trace, WindowOps& window)
      : buffer_(buffer), c_(counters), trace_(trace), window_(window) {}

  void FrequencyAnswers() {
    // Only accepted answers advance the record count, so trace lines for rejected answers carry
    // the number of the answer still sought.
    while (c_.record < 5) {
      while (c_.remaining > 0) {
        const uint8_t byte = buffer_[c_.position];
        ++c_.position;
        --c_.remaining;
        if (byte == kSync) break;
      }
      // After its sync byte an answer needs kFrequencyAnswerSize - 1 more bytes. With fewer left,
      // or with no sync byte found (remaining is then 0), the scan stops, and the label step
      // starts from here.
      if (c_.remaining < kFrequencyAnswerSize - 1) {
        Line(msg::kParseJust, c_.record, c_.remaining);
        return;
      }
      // A rejected answer is searched on from its type byte, so a sync byte inside it can
      // still start the next answer.
      const uint8_t* p = buffer_ + c_.position;
      if (p[0] != kAnswerType) {
        Line(msg::kParseType, c_.record, p[0]);
      } else if (U16At(p + 1) != kFrequencyAnswerLength) {
        Line(msg::kParseLen, c_.record, p[1]);
      } else if (p[3] > 7) {
        Line(msg::kParseKrtNum, c_.record, p[3]);
        // Refuse drops any index of 5 or more, so a bad index byte is not recorded.
        Refuse(p[4], Refusal::kGeneratorNumber);
      } else if (p[4] >= 5) {
        Line(msg::kParseFrNum, c_.record, p[4]);
      } else if (XorBytes(p, kFrequencyAnswerSize - 1) != 0) {
        Line(msg::kParseCrc, c_.record);
        Refuse(p[4], Refusal::kChecksum);
      } else {
        const uint32_t code = FrequencyCode(U16At(p + 6), U16At(p + 8));
        outcome_.frequency[p[4]] = true;
        window_.ShowFrequency(code, p[4]);
        window_.ShowLevel(p[5]);
        window_.SetModeIndex(p[10] & 7);
        // Accepted, the whole answer is skipped, so the next search starts after it.
        c_.position = static_cast<uint8_t>(c_.position + kFrequencyAnswerSize - 1);
        c_.remaining = static_cast<uint8_t>(c_.remaining - (kFrequencyAnswerSize - 1));
        ++c_.record;
      }
    }
  }

  void LabelAnswer() {
    const uint8_t* p = At(kLabelAnswerSize, kLabelAnswerLength);
    if (p == nullptr) {
      Line(msg::kParseLabel);
      return;
    }
    // Zero padding in the label becomes spaces for display.
    std::string label(reinterpret_cast<const char*>(p + 5), kLabelSize);
    for (char& ch : label) {
      if (ch == '\0') ch = ' ';
    }
    outcome_.label = true;
    window_.SetLabelText(label);
    // The index byte counts from 0, so the number shown is one more: 0 shows as 1.
    window_.SetNumberText(FormatNumber(p[4] + 1u));
    Consume(kLabelAnswerSize);
  }

  void BatteryAnswer() {
    const uint8_t* p = At(kBatteryAnswerSize, kBatteryAnswerLength);
    if (p == nullptr) {
      Line(msg::kParseBattery);
      return;
    }
    outcome_.battery = true;
    window_.SetChargeText(FormatCharge(p[7]));
    Consume(kBatteryAnswerSize);
  }

  AnswerOutcome& Outcome() { return outcome_; }

 private:
  void Refuse(uint8_t index, Refusal why) {
    // Refusals beyond kRefusedMax are lost, so the first ones in parse order are kept.
    if (index >= 5 || outcome_.refused_count == AnswerOutcome::kRefusedMax) return;
    outcome_.refused[outcome_.refused_count++] = {index, why};
  }

  // The answer of `size` bytes standing exactly at the read position, or nullptr when it is
  // not there whole and well-formed.
  const uint8_t* At(std::size_t size, uint16_t length) const {
    if (c_.remaining < size) return nullptr;
    const uint8_t* p = buffer_ + c_.position;
    // Label and battery answers are not searched for: they must follow straight on, sync byte
    // included. Their check starts after the sync byte.
    if (p[0] != kSync || p[1] != kAnswerType || U16At(p + 2) != length || p[4] > 7) return nullptr;
    if (XorBytes(p + 1, size - 1) != 0) return nullptr;
    return p;
  }

  void Consume(std::size_t size) {
    c_.position = static_cast<uint8_t>(c_.position + size);
    c_.remaining = static_cast<uint8_t>(c_.remaining - size);
  }

  template <typename... Args>
  void Line(const char* format, Args... args) {
    trace_.Record(format, trace_.Elapsed(), static_cast<unsigned>(args)...);
  }

  const uint8_t* buffer_;
  ParseCounters& c_;
  Trace& trace_;
  WindowOps& window_;
  AnswerOutcome outcome_;
};

// The names the window's captions give the frequencies, by frequency index.
constexpr const char* kFrequencyNames[5] = {"F1", "F2", "F3", "F4", "sync"};

}  // namespace

std::string JoinedList(const std::vector<std::string>& items) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // {"a","b","c"} gives "a, b and c"; a single item stands alone; an empty list gives "".
    if (i > 0) text += i + 1 == items.size() ? " and " : ", ";
    text += items[i];
  }
  return text;
}

bool AnswerOutcome::Complete() const {
  for (bool read : frequency) {
    if (!read) return false;
  }
  return label && battery;
}

bool AnswerOutcome::NoneAccepted() const {
  for (bool read : frequency) {
    if (read) return false;
  }
  return !label && !battery;
}

std::string DescribeOutcome(const AnswerOutcome& outcome) {
  if (outcome.Complete()) return {};
  if (outcome.Empty()) return "No answer from the generator";
  return "Answer incomplete: " + DescribeMissing(outcome);
}

std::string DescribeMissing(const AnswerOutcome& outcome) {
  std::vector<std::string> refused;
  std::array<bool, 5> named = {};
  for (uint8_t i = 0; i < outcome.refused_count; ++i) {
    const AnswerOutcome::Refused& r = outcome.refused[i];
    // An index refused and then read from a later answer is no longer the user's concern.
    if (outcome.frequency[r.index] || named[r.index]) continue;
    named[r.index] = true;
    refused.push_back(std::string(kFrequencyNames[r.index]) + " rejected, " +
                      (r.why == Refusal::kChecksum ? "bad checksum" : "bad generator number"));
  }
  std::vector<std::string> unread;
  for (std::size_t n = 0; n < 5; ++n) {
    if (!outcome.frequency[n] && !named[n]) unread.emplace_back(kFrequencyNames[n]);
  }
  // The label answer carries both the label and the number, so both are missing together.
  if (!outcome.label) unread.insert(unread.end(), {"label", "number"});
  if (!outcome.battery) unread.emplace_back("battery");

  std::string text;
  for (std::size_t i = 0; i < refused.size(); ++i) text += (i > 0 ? "; " : "") + refused[i];
  // F2 refused for its checksum, with only the battery missing, gives "F2 rejected, bad checksum;
  // battery not read".
  if (!unread.empty()) text += (refused.empty() ? "" : "; ") + JoinedList(unread) + " not read";
  return text;
}

AnswerOutcome ParseAnswer(const uint8_t* buffer, uint8_t count, ParseCounters& counters,
                          Trace& trace, WindowOps& window) {
  // Reset so the parse starts at byte 0 with all count bytes remaining. The three steps below must
  // run in this order, because each one starts where the one before it stopped.
  counters = ParseCounters{0, count, 0};
  AnswerParser parser(buffer, counters, trace, window);
  parser.Outcome().received = count;
  parser.FrequencyAnswers();
  parser.LabelAnswer();
  parser.BatteryAnswer();
  return parser.Outcome();
}

}  // namespace krt
