/*
 * Plays the generator's end of the line. Receive buffers incoming bytes, and Parse cuts them into
 * frames by sync byte, type and fixed size and checks each XOR sum. Apply then routes setting
 * frames to ApplySetting and query frames to AnswerQuery. Answers go out through Answer and Emit,
 * where the Faults drop, spoil, cut or end the output. BeginReply and EndReply bracket each reply
 * and reset the per-reply counters that those faults count against, and the hung-up flag stops all
 * later parsing and sending.
 */
#include "sim/generator.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "protocol/fields.h"
#include "trace/cp1251.h"

namespace krt::sim {

namespace {

// size counts every byte of the frame, from the sync byte through the checksum.
struct FrameInfo {
  uint8_t type;
  std::size_t size;
  const char* name;
};

constexpr FrameInfo kFrames[] = {
    {kFrameFrequency, kFrequencyFrameSize, "frequency"},
    {kFrameLevel, kLevelFrameSize, "level"},
    {kFrameFrequencyQuery, kFrequencyQueryFrameSize, "frequency query"},
    {kFrameLabelQuery, kLabelQueryFrameSize, "label query"},
    {kFrameMode, kModeFrameSize, "mode"},
    {kFrameText, kTextFrameSize, "text"},
    {kFrameNumber, kNumberFrameSize, "number"},
    {kFrameBatteryQuery, kBatteryQueryFrameSize, "battery query"},
};

// Returns nullptr for a type not in kFrames, which Parse treats as an unknown frame.
const FrameInfo* FindFrame(uint8_t type) {
  for (const FrameInfo& info : kFrames) {
    if (info.type == type) return &info;
  }
  return nullptr;
}

// These three types are answered, not applied to the state.
bool IsQuery(uint8_t type) {
  return type == kFrameFrequencyQuery || type == kFrameLabelQuery || type == kFrameBatteryQuery;
}

// The 4-byte cell holds an optional space, two digits and the terminator, so {0x01, 0xAB} gives
// "01 AB".
std::string Hex(const uint8_t* bytes, std::size_t size) {
  std::string text;
  char cell[4];
  for (std::size_t i = 0; i < size; ++i) {
    std::snprintf(cell, sizeof cell, i == 0 ? "%02X" : " %02X", bytes[i]);
    text += cell;
  }
  return text;
}

// Reads little-endian: p[0]=0x34 and p[1]=0x12 give 0x1234.
uint16_t U16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// Garbage must never be taken for a sync byte, or it would change how the tool parses.
uint8_t GarbageByte(std::size_t i) {
  // The high bit is always set, so byte i is 0x80 plus i mod 128: i=3 gives 0x83 and i=130 gives
  // 0x82.
  return static_cast<uint8_t>(0x80 | (i & 0x7F));
}

// Any change of the checksum spoils it; 0x55 is avoided so the spoilt byte cannot start a
// frame of its own in the tool's search.
uint8_t SpoilChecksum(uint8_t sum) {
  const uint8_t spoilt = static_cast<uint8_t>(sum ^ 0xFF);
  // For example, sum 0xAA would become 0x55, so it becomes 0xA5 instead.
  return spoilt == kSync ? static_cast<uint8_t>(sum ^ 0x0F) : spoilt;
}

}  // namespace

Generator::Generator(GeneratorState state, Faults faults, Log log)
    : state_(state), faults_(faults), log_(std::move(log)) {}

void Generator::Say(std::string_view line) const {
  if (log_) log_(line);
}

// A partial frame stays in pending_ until a later call completes it.
void Generator::Receive(const uint8_t* data, std::size_t count, std::vector<uint8_t>& out) {
  if (hung_up_) return;
  pending_.insert(pending_.end(), data, data + count);
  Parse(out);
}

void Generator::Parse(std::vector<uint8_t>& out) {
  while (!hung_up_) {
    // With no sync byte at all, sync is end() and the whole buffer is dropped. The hex text is
    // only built when a log is set.
    const auto sync = std::find(pending_.begin(), pending_.end(), kSync);
    if (sync != pending_.begin()) {
      if (log_)
        Say("skip " + Hex(pending_.data(), static_cast<std::size_t>(sync - pending_.begin())));
      pending_.erase(pending_.begin(), sync);
    }
    // The type byte is needed before the frame's size is known.
    if (pending_.size() < 2) return;
    const FrameInfo* info = FindFrame(pending_[1]);
    if (info == nullptr) {
      Say("ignore 55 " + Hex(&pending_[1], 1) + ": unknown frame type");
      // Only the sync byte is dropped, so the search resumes at the next byte.
      pending_.erase(pending_.begin());
      continue;
    }
    // An incomplete frame waits for more bytes.
    if (pending_.size() < info->size) return;
    // The XOR of every byte after the sync, including the checksum, is zero for a good frame.
    if (XorBytes(&pending_[1], info->size - 1) != 0) {
      Say("ignore " + Hex(pending_.data(), info->size) + ": bad checksum");
      // The sync byte may have been a stray one inside a cut frame; a real frame can start
      // right after it.
      pending_.erase(pending_.begin());
      continue;
    }
    // The frame is copied so that it outlives the erase from pending_.
    const std::vector<uint8_t> frame(pending_.begin(),
                                     pending_.begin() + static_cast<std::ptrdiff_t>(info->size));
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(info->size));
    Apply(frame.data(), frame.size(), out);
  }
}

void Generator::Apply(const uint8_t* f, std::size_t size, std::vector<uint8_t>& out) {
  // FindFrame cannot return null here, because Parse passes on only frames of a known type.
  const std::string rx = "rx " + Hex(f, size) + " (" + FindFrame(f[1])->name + ")";
  if (IsQuery(f[1])) return AnswerQuery(f, rx, out);
  // A setting frame ends any open reply before it is applied, as the Faults reply rules require.
  EndReply();
  ApplySetting(f, rx);
}

// The setting is worked out on a copy of the state, which replaces it unless writes are
// ignored; the line that says so is the same either way.
void Generator::ApplySetting(const uint8_t* f, const std::string& rx) {
  GeneratorState next = state_;
  std::string line;
  switch (f[1]) {
    case kFrameFrequency: {
      const uint8_t index = f[2];
      // Indices above kSyncFrequencyIndex are rejected before they can index frequency.
      if (index > kSyncFrequencyIndex) return Say(rx + ": ignored, index " + std::to_string(index));
      // The code is built from two little-endian 16-bit fields, at bytes 3-4 and 5-6.
      next.frequency[index] = FrequencyCode(U16(f + 3), U16(f + 5));
      line = (index == kSyncFrequencyIndex ? std::string("set sync ")
                                           : "set F" + std::to_string(index + 1) + " ") +
             FormatFrequency(next.frequency[index]);
      break;
    }
    case kFrameLevel:
      next.level_code = f[3];
      line = "set level " + FormatLevel(CodeToLevel(f[3])) + " (code " + std::to_string(f[3]) + ")";
      break;
    case kFrameMode:
      // Only the low three bits are kept: byte 0x0A gives mode 2.
      next.mode = f[2] & 7;
      line = "set mode " + std::to_string(next.mode);
      break;
    case kFrameText: {
      // The state keeps the label bytes verbatim; NULs become blanks only in the logged line.
      std::copy(f + 2, f + 2 + kLabelSize, next.label.begin());
      std::string shown(next.label.begin(), next.label.end());
      std::replace(shown.begin(), shown.end(), '\0', ' ');
      line = "set label " + Cp1251ToUtf8(shown);
      break;
    }
    case kFrameNumber:
      if (f[2] > 7) return Say(rx + ": ignored, number byte " + std::to_string(f[2]));
      // Wire bytes 0-7 are stored as numbers 1-8, so byte 2 gives number 3.
      next.number = static_cast<uint8_t>(f[2] + 1);
      line = "set number " + std::to_string(next.number);
      break;
    default:
      return;
  }
  Say(rx);
  // The rx line is logged only for an accepted frame; with ignore_writes, next is discarded.
  if (faults_.ignore_writes) return Say(line + " (ignored)");
  state_ = next;
  Say(line);
}

void Generator::AnswerQuery(const uint8_t* f, const std::string& rx, std::vector<uint8_t>& out) {
  const uint8_t type = f[1];
  const uint8_t krt_num = static_cast<uint8_t>(state_.number - 1);
  if (type == kFrameFrequencyQuery) {
    const uint8_t index = f[2];
    // An out-of-range index is ignored without opening a reply.
    if (index > kSyncFrequencyIndex) return Say(rx + ": ignored, index " + std::to_string(index));
    Say(rx);
    // BeginReply acts only once per reply, so later queries of the same reply add to its counts.
    BeginReply(out);
    const FrequencyAnswer a = BuildFrequencyAnswer(krt_num, index, state_.level_code,
                                                   state_.frequency[index], state_.mode);
    Answer(a.data(), a.size(), out);
  } else if (type == kFrameLabelQuery) {
    Say(rx);
    BeginReply(out);
    const LabelAnswer a = BuildLabelAnswer(krt_num, state_.label);
    Answer(a.data(), a.size(), out);
  } else {
    Say(rx);
    BeginReply(out);
    const BatteryAnswer a = BuildBatteryAnswer(krt_num, state_.battery);
    Answer(a.data(), a.size(), out);
    // The battery query closes the reply, so the next query starts fresh counts and garbage.
    EndReply();
  }
}

void Generator::BeginReply(std::vector<uint8_t>& out) {
  if (in_reply_) return;
  in_reply_ = true;
  reply_bytes_ = 0;
  answer_no_ = 0;
  // A hangup of 0 fires before any byte, including garbage, is sent.
  if (faults_.hangup && *faults_.hangup == 0) {
    hung_up_ = true;
    Say("hang up after 0 bytes");
    return;
  }
  // no_answer suppresses the garbage as well as the answers.
  if (faults_.no_answer || faults_.garbage == 0) return;
  std::vector<uint8_t> garbage(faults_.garbage);
  for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = GarbageByte(i);
  Emit(garbage.data(), garbage.size(), "garbage", out);
}

void Generator::EndReply() {
  if (!in_reply_) return;
  in_reply_ = false;
  Say("reply " + std::to_string(reply_bytes_) + " bytes");
}

void Generator::Answer(const uint8_t* answer, std::size_t size, std::vector<uint8_t>& out) {
  // Unsent answers are counted too, so missing and bad_crc name positions in the reply; since
  // counting starts at 1, the default 0 never matches.
  ++answer_no_;
  if (hung_up_ || faults_.no_answer) return;
  if (answer_no_ == faults_.missing) {
    Say("leave out answer " + std::to_string(answer_no_));
    return;
  }
  std::vector<uint8_t> bytes(answer, answer + size);
  const char* what = "answer";
  if (answer_no_ == faults_.bad_crc) {
    bytes.back() = SpoilChecksum(bytes.back());
    what = "answer, bad checksum";
  }
  Emit(bytes.data(), bytes.size(), what, out);
}

void Generator::Emit(const uint8_t* bytes, std::size_t size, const char* what,
                     std::vector<uint8_t>& out) {
  std::size_t n = size;
  // cut and hangup cap the whole reply. With cut=10, reply_bytes_=8 and size=6, n becomes 2, and
  // once reply_bytes_ reaches the cap n is 0. The inner min prevents unsigned wrap.
  if (faults_.cut) n = std::min(n, *faults_.cut - std::min(*faults_.cut, reply_bytes_));
  if (faults_.hangup) n = std::min(n, *faults_.hangup - std::min(*faults_.hangup, reply_bytes_));
  if (n > 0) {
    out.insert(out.end(), bytes, bytes + n);
    reply_bytes_ += n;
    Say(std::string("tx ") + Hex(bytes, n) + " (" + what + (n < size ? ", cut" : "") + ")");
  }
  // The hang-up fires only when the reply reaches exactly N bytes, so a reply shorter than N never
  // hangs up.
  if (faults_.hangup && reply_bytes_ == *faults_.hangup) {
    hung_up_ = true;
    Say("hang up after " + std::to_string(reply_bytes_) + " bytes");
  }
}

}  // namespace krt::sim
