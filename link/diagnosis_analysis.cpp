/*
 * Turns the record of a port diagnosis into findings, a verdict and printable report lines.
 * Analyse first judges how the port was opened. When the Check ran, it takes the received bytes
 * apart into a Reply: it joins the read with what came after it, measures the echoed request,
 * scans for well-formed answers, and counts damaged, stray and cut bytes. Each group of reply
 * findings reads that Reply. The findings are stable-sorted by kind, so the first one picks its
 * row of kKinds, which is kept in FindingKind order, and VerdictFor adjusts that row. The Check
 * functions describe the same input as named lines, which FormatCheckLine lays out.
 */
#include "link/diagnosis_analysis.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <utility>

#include "protocol/frames.h"
#include "trace/trace.h"

namespace krt {
namespace {

// How much of a text from the system or the device a line shows.
constexpr std::size_t kMaxShownText = 400;
// Bytes per row of a hex dump: 50 bytes make rows of 24, 24 and 2.
constexpr std::size_t kHexPerRow = 24;

// Every text quoted from the system or the device goes through here, so no quote runs past
// kMaxShownText.
std::string Shown(std::string_view text) {
  return PrintableText(text, kMaxShownText);
}

// Rounds to whole milliseconds with lround, which rounds halves away from zero: 12.5 gives "13
// ms".
std::string Ms(double ms) {
  return std::to_string(static_cast<long>(std::lround(ms))) + " ms";
}

// Bytes from `from` up to, but not including, `to`, stopping at the vector's end, so a last row
// may be short. Each byte is two uppercase hex digits, with single spaces between: {0x0A, 0xFF}
// gives "0A FF". The result is empty when `from` is at or past the end.
std::string Hex(const std::vector<uint8_t>& bytes, std::size_t from, std::size_t to) {
  std::string text;
  for (std::size_t i = from; i < to && i < bytes.size(); ++i) {
    char byte[4];
    std::snprintf(byte, sizeof byte, "%02X", bytes[i]);
    if (!text.empty()) text += ' ';
    text += byte;
  }
  return text;
}

// Empty input gives no rows, and therefore no lines in a CheckLine's `more`.
std::vector<std::string> HexRows(const std::vector<uint8_t>& bytes) {
  std::vector<std::string> rows;
  for (std::size_t i = 0; i < bytes.size(); i += kHexPerRow) {
    rows.push_back(Hex(bytes, i, i + kHexPerRow));
  }
  return rows;
}

// Plural(1, "byte", "bytes") gives "1 byte". Zero takes the plural: "0 bytes".
std::string Plural(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Little-endian: p[0] is the low byte, so bytes 0x10 0x00 give 16. The caller must have two bytes
// there.
uint16_t U16At(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// --- the reply's bytes, taken apart

enum class AnswerKind : uint8_t { kFrequency, kLabel, kBattery };

// One well-formed answer found in Reply::stream; `at` is the index of its sync byte and `size` is
// its whole length.
struct Answer {
  std::size_t at;
  std::size_t size;
  AnswerKind kind;
  // Byte 4 of the answer (0-7, which WellFormed enforces) plus one.
  unsigned number;  // the generator number, 1-8
  unsigned field;   // a frequency answer's: 0-3 for F1-F4, 4 for sync
  unsigned charge;  // a battery answer's
};

// What the bytes after the echo hold.
struct Reply {
  std::vector<uint8_t> stream;  // the Check's read, then what came after it
  // One time per byte of `stream`; TakeApart pads it with the read's end time where fewer times
  // were recorded.
  std::vector<uint32_t> times;
  std::size_t in_read = 0;  // bytes of `stream` that the Check's read took
  std::size_t echo = 0;     // bytes of the request at the front
  // In stream order and never overlapping, because ScanAnswers resumes after each good answer.
  std::vector<Answer> answers;
  unsigned damaged = 0;   // answers with a bad checksum or a field out of range
  std::size_t stray = 0;  // bytes after the echo in no answer, `cut` not counted
  std::size_t cut = 0;    // bytes of an answer the stream ends in the middle of
};

// The size and kind an answer starting at `p` announces (type 0x00 and a known length), when
// at least its first four bytes are there.
std::optional<std::pair<std::size_t, AnswerKind>> Announced(const uint8_t* p, std::size_t left) {
  // An answer start needs four bytes: sync, type, and a two-byte length. An unknown length gives
  // nullopt, so ScanAnswers does not take the bytes for an answer header. The size returned is the
  // answer's whole size, not the length field.
  if (left < 4 || p[0] != kSync || p[1] != kAnswerType) return std::nullopt;
  switch (U16At(p + 2)) {
    case kFrequencyAnswerLength:
      return std::pair{kFrequencyAnswerSize, AnswerKind::kFrequency};
    case kLabelAnswerLength:
      return std::pair{kLabelAnswerSize, AnswerKind::kLabel};
    case kBatteryAnswerLength:
      return std::pair{kBatteryAnswerSize, AnswerKind::kBattery};
    default:
      return std::nullopt;
  }
}

// The generator byte must be 0-7, and a frequency answer's field byte must be under 5. Every byte
// after the sync, the last one included, must XOR to zero. The caller must have `size` bytes at p;
// AnswerAt checks this first.
bool WellFormed(const uint8_t* p, std::size_t size, AnswerKind kind) {
  if (p[4] > 7) return false;
  if (kind == AnswerKind::kFrequency && p[5] >= 5) return false;
  return XorBytes(p + 1, size - 1) == 0;
}

// Fields that a kind does not have (field, charge) are set to 0. The charge is byte 7 of a battery
// answer.
std::optional<Answer> AnswerAt(const std::vector<uint8_t>& s, std::size_t i) {
  const auto shape = Announced(s.data() + i, s.size() - i);
  if (!shape || i + shape->first > s.size()) return std::nullopt;
  if (!WellFormed(s.data() + i, shape->first, shape->second)) return std::nullopt;
  const unsigned field = shape->second == AnswerKind::kFrequency ? s[i + 5] : 0;
  const unsigned charge = shape->second == AnswerKind::kBattery ? s[i + 7] : 0;
  return Answer{i, shape->first, shape->second, s[i + 4] + 1u, field, charge};
}

// A stream that ends with the start of an answer: a sync byte, perhaps a type byte 0x00 and
// the start of a length, or a whole header whose answer is not all there.
bool EndsInAnswer(const std::vector<uint8_t>& s, std::size_t i) {
  // With four or more bytes left, this is true only for a known header whose announced size runs
  // past the end. With fewer, it is true for a sync byte followed by nothing or by the type byte:
  // three bytes of sync, type and one length byte count.
  const std::size_t left = s.size() - i;
  if (left >= 4) {
    const auto shape = Announced(s.data() + i, left);
    return shape && left < shape->first;
  }
  return s[i] == kSync && (left < 2 || s[i + 1] == kAnswerType);
}

// Finds every well-formed answer from `from` on, wherever it stands, as a search for sync
// bytes; an answer-shaped run that is not well-formed is damaged unless a good answer starts
// inside it.
void ScanAnswers(Reply& r, std::size_t from) {
  const std::vector<uint8_t>& s = r.stream;
  // Marks the bytes that lie inside good answers; the stray count at the end is every unmarked
  // byte.
  std::vector<bool> covered(s.size(), false);
  std::size_t i = from;
  while (i < s.size()) {
    // Only a sync byte can start an answer. Other bytes are passed over here and end up counted as
    // stray.
    if (s[i] != kSync) {
      ++i;
      continue;
    }
    // A good answer is taken whole and the scan resumes after it, so no byte inside it is tried as
    // a start.
    if (const std::optional<Answer> answer = AnswerAt(s, i)) {
      r.answers.push_back(*answer);
      std::fill_n(covered.begin() + static_cast<std::ptrdiff_t>(i), answer->size, true);
      i += answer->size;
      continue;
    }
    if (EndsInAnswer(s, i)) {
      // The end of the stream, unless whole answers follow: then this one was cut short.
      std::size_t next = i + 1;
      while (next < s.size() && !AnswerAt(s, next)) ++next;
      // The tail from i is `cut`, and it is kept out of the stray count. Otherwise the partial
      // answer counts as damaged, the scan jumps to the next good answer, and the skipped bytes
      // stay stray.
      if (next == s.size()) {
        r.cut = s.size() - i;
        break;
      }
      ++r.damaged;
      i = next;
      continue;
    }
    // A sync byte that is neither a good answer nor a partial one at the end: perhaps a known
    // header whose answer failed WellFormed.
    const auto shape = Announced(s.data() + i, s.size() - i);
    bool good_inside = false;
    // A good answer that starts inside the bad one's announced span means the header was not a
    // real answer start, so it is not counted as damaged.
    for (std::size_t j = i + 1; shape && j < i + shape->first && !good_inside; ++j) {
      good_inside = AnswerAt(s, j).has_value();
    }
    // The bad answer counts as damaged and its whole span is skipped. Its bytes stay uncovered, so
    // they count as stray.
    if (shape && !good_inside) {
      ++r.damaged;
      i += shape->first;
      continue;
    }
    // A sync byte with no known header, or a bad header with a good answer inside it: move on by
    // one byte so that the inner answer is found.
    ++i;
  }
  // For example: 60 bytes, the scan starting at 10, one 20-byte answer covered and 5 bytes cut
  // gives 45 bytes looked at and 25 stray.
  const std::size_t end = s.size() - r.cut;
  for (std::size_t k = from; k < end; ++k) r.stray += covered[k] ? 0 : 1;
}

// The request coming back at the start: its first frame exactly, and three in four of the
// bytes after it (bit errors on the way back spare most of them).
std::size_t EchoLength(const std::vector<uint8_t>& sent, const std::vector<uint8_t>& stream) {
  // Compares over the shorter of the two, so a stream shorter than the request can be all echo.
  // Matches at or past the third quarter: with n = 20, 16 equal bytes give 64 >= 60, an echo of
  // 20; 14 equal bytes give 56 < 60, no echo. The first frame counts among the equal bytes.
  const std::size_t n = std::min(sent.size(), stream.size());
  if (n < kFrequencyQueryFrameSize) return 0;
  if (!std::equal(sent.begin(), sent.begin() + kFrequencyQueryFrameSize, stream.begin())) return 0;
  std::size_t same = 0;
  for (std::size_t i = 0; i < n; ++i) same += sent[i] == stream[i] ? 1 : 0;
  return 4 * same >= 3 * n ? n : 0;
}

// Treats the read and the bytes that came after it as one stream, with one time per byte. resize
// pads missing times with read_ended_ms and drops extra ones. The answer scan starts after the
// echo, so the echoed request is never taken for answers.
Reply TakeApart(const CheckRecord& check) {
  Reply r;
  r.stream = check.received;
  r.stream.insert(r.stream.end(), check.after.begin(), check.after.end());
  r.times = check.received_ms;
  r.times.insert(r.times.end(), check.after_ms.begin(), check.after_ms.end());
  r.times.resize(r.stream.size(), check.read_ended_ms);
  r.in_read = check.received.size();
  r.echo = EchoLength(check.sent, r.stream);
  ScanAnswers(r, r.echo);
  return r;
}

// A clock that always reads 0, for the Trace that ParseAnswer needs when it parses off-line.
class StoppedClock final : public Clock {
 public:
  uint32_t NowMs() const override { return 0; }
};

// What the parser makes of the bytes after the echo, as a Check would take them had the echo
// not been there.
AnswerOutcome ParseAfterEcho(const Reply& r) {
  // At most kReplySize bytes after the echo are parsed. The counters, trace and quiet window are
  // local, so whatever the parse records in them is discarded here.
  const std::size_t count = std::min(r.stream.size() - r.echo, kReplySize);
  StoppedClock clock;
  auto trace = std::make_unique<Trace>(clock);
  QuietWindow window;
  ParseCounters counters;
  return ParseAnswer(r.stream.data() + r.echo, static_cast<uint8_t>(count), counters, *trace,
                     window);
}

// The stream's bytes the timing is judged on: from the first good answer's first byte to the
// last one's last, so that stray bytes after a timely reply make nothing late; all of them
// after the echo where no answer is good.
std::pair<std::size_t, std::size_t> TimedBytes(const Reply& r) {
  // With no good answer this needs at least one byte after the echo, or `size - 1` falls before
  // the echo. LateMs and TimingFindings check for this first.
  if (r.answers.empty()) return {r.echo, r.stream.size() - 1};
  return {r.answers.front().at, r.answers.back().at + r.answers.back().size - 1};
}

// How much later than the line allows the answers came: their first byte after the request
// and the bytes before it, their last after the request and every byte up to it.
double LateMs(const Reply& r, std::size_t sent) {
  // Nothing after the echo means nothing was late.
  if (r.stream.size() == r.echo) return 0;
  const auto [from, to] = TimedBytes(r);
  // The byte at `from` is the (from - echo + 1)th reply byte, and the line must first carry the
  // `sent` request bytes: with 8 sent, echo 8 and from 8, it may arrive after LineTimeMs(9). A
  // negative value means it came early.
  const double first = r.times[from] - LineTimeMs(sent + from - r.echo + 1);
  const double last = r.times[to] - LineTimeMs(sent + to - r.echo + 1);
  // The worse of the two. A first byte on time but a last byte held back still counts as late.
  return std::max(first, last);
}

// What is missing from an incomplete reply, or that nothing came.
std::string Missing(const AnswerOutcome& outcome) {
  // An empty outcome would give DescribeMissing nothing partial to describe, so it is told as
  // "nothing came".
  return outcome.Empty() ? "nothing came" : DescribeMissing(outcome);
}

// Completes "the generator answered ...".
std::string AnswerText(const AnswerOutcome& outcome) {
  return outcome.Complete() ? "completely (all 7 answers)"
                            : "but not completely (" + Missing(outcome) + ")";
}

// --- findings about the port

std::string NameOr(const std::string& name, uint32_t id) {
  // The name where the system gave one, otherwise the number: gid 20 with no name gives "20".
  return name.empty() ? std::to_string(id) : Shown(name);
}

// Owner, group and mode, as in "root:dialout " followed by ModeString's text.
std::string OwnerText(const FileAccess& file) {
  return NameOr(file.owner, file.uid) + ":" + NameOr(file.group, file.gid) + " " +
         ModeString(file.mode);
}

// Findings name the device by its printable path, or as "the device" when the port name resolved
// to none.
std::string DevicePath(const DiagnosisInput& input) {
  return input.port.device ? PrintablePath(*input.port.device) : std::string("the device");
}

// The kernel's name of a USB serial device ("ttyUSB0"), where the port is one; empty otherwise.
std::string UsbSerialName(const DiagnosisInput& input) {
  if (!input.port.device) return {};
  const std::string& path = input.port.resolved.empty() ? *input.port.device : input.port.resolved;
  const std::string name = path.substr(path.rfind('/') + 1);
  // "ttyUSB" must be followed by at least one character, and every one of them must be a digit:
  // "ttyUSB" alone and "ttyUSB0a" give empty.
  const bool usb =
      name.size() > 6 && name.compare(0, 6, "ttyUSB") == 0 &&
      std::all_of(name.begin() + 6, name.end(), [](char c) { return c >= '0' && c <= '9'; });
  return usb ? name : std::string();
}

// Chooses the reason from the device's mode and the user's groups. in_group is tested before
// joined, so a session already in the group gets the "although" text even when joined is also set.
// PermissionAdvice follows the same order.
Finding PermissionFinding(const DiagnosisInput& input) {
  std::string text = "This user may not open " + DevicePath(input);
  if (!input.device.access) return {FindingKind::kPermission, text + "."};
  const FileAccess& file = *input.device.access;
  const GroupMembership m = MembershipOf(file, input.open.user);
  const std::string group = NameOr(file.group, file.gid);
  text += " (" + OwnerText(file) + ")";
  if (!m.group_may_use) return {FindingKind::kPermission, text + ": only its owner may use it."};
  if (m.in_group) {
    return {FindingKind::kPermission,
            text + ", although this session is in the " + group + " group."};
  }
  if (m.joined) {
    return {FindingKind::kPermission, text + ": you were added to the " + group +
                                          " group after this session began, so it does not "
                                          "count yet."};
  }
  return {FindingKind::kPermission, text + ": you are not in the " + group + " group."};
}

// No open error, no port finding. The Check can then still supply findings of its own.
std::optional<Finding> PortFinding(const DiagnosisInput& input) {
  const std::string path = DevicePath(input);
  if (!input.open.error) return std::nullopt;
  const PortError& e = *input.open.error;
  switch (e.kind) {
    case PortError::Kind::kMissing:
      if (!input.port.device) {
        return Finding{FindingKind::kMissing,
                       Shown(input.port.port_name) + " stands for no device."};
      }
      return Finding{FindingKind::kMissing, path + " is not there: no device is connected."};
    case PortError::Kind::kPermission:
      return PermissionFinding(input);
    case PortError::Kind::kBusy: {
      // The port's reason ("busy: cat (pid 812) holds the lock file ...") after the path; the
      // device's holder as the system lists it where the reason names nobody.
      constexpr std::string_view kBusy = "busy: ";
      constexpr std::string_view kNobody = "another program holds the port";
      std::string_view reason = e.reason;
      // The prefix is dropped so that the text does not read "is busy: busy: ...".
      if (reason.starts_with(kBusy)) reason.remove_prefix(kBusy.size());
      std::string text = path + " is busy: " + Shown(reason);
      const std::string& holder = input.device.status.busy;
      // The holder the system lists is added only when the port's reason itself names nobody.
      if (reason.starts_with(kNobody) && !holder.empty()) {
        text += " (" + Shown(holder) + ")";
      }
      return Finding{FindingKind::kBusy, text + "."};
    }
    case PortError::Kind::kNotSerial:
      return Finding{FindingKind::kNotSerial, path + " is not a serial device."};
    case PortError::Kind::kSettings:
      return Finding{FindingKind::kSettingsRefused,
                     path +
                         " does not take the generator's line settings (19200 baud, 8 data "
                         "bits, no parity, 2 stop bits): " +
                         Shown(e.reason) + "."};
    // kOther falls through to the generic open_failed finding after the switch.
    case PortError::Kind::kOther:
      break;
  }
  return Finding{FindingKind::kOpenFailed, path + " could not be opened: " + Shown(e.reason) + "."};
}

// --- findings about the reply

std::string NumberList(const std::vector<unsigned>& numbers) {
  std::vector<std::string> items;
  for (unsigned n : numbers) items.push_back(std::to_string(n));
  return JoinedList(items);
}

// Only a reply that begins with the echoed request gets this finding. There are three endings:
// nothing after the echo; bytes with no good answer; or the parser's view of the bytes after the
// echo. f.reply lets VerdictFor choose the looped-back cause when nothing followed.
void EchoFindings(const DiagnosisInput& input, const Reply& r, std::vector<Finding>& out) {
  if (r.echo == 0) return;
  const bool reply = r.stream.size() > r.echo;
  Finding f{FindingKind::kEcho, ""};
  f.bytes = static_cast<unsigned>(r.echo);
  f.reply = reply;
  f.text = "The request came back at the start of the reply (" + Plural(r.echo, "byte", "bytes") +
           " of " + std::to_string(input.check.sent.size()) +
           "): a looped-back cable or an adapter that echoes";
  if (!reply) {
    f.text += "; nothing followed it.";
  } else if (r.answers.empty()) {
    f.text += "; after it came " + Plural(r.stream.size() - r.echo, "byte", "bytes") +
              (r.damaged > 0 ? ", with " + Plural(r.damaged, "damaged answer", "damaged answers") +
                                   " and no good one."
                             : " with no answer in them.");
  } else {
    const AnswerOutcome after = ParseAfterEcho(r);
    f.text += "; after it the generator answered " + AnswerText(after) + ".";
  }
  out.push_back(std::move(f));
}

// Generator numbers are collected once each, in the order they first appear: answers from 3, 3, 5
// give "3, 5" and the two-generator finding.
void GeneratorFindings(const Reply& r, std::vector<Finding>& out) {
  std::vector<unsigned> numbers;
  for (const Answer& a : r.answers) {
    if (std::find(numbers.begin(), numbers.end(), a.number) == numbers.end()) {
      numbers.push_back(a.number);
    }
  }
  if (numbers.size() >= 2) {
    Finding f{FindingKind::kTwoGenerators, "Answers came from generators " + NumberList(numbers) +
                                               ": more than one generator is on this line."};
    f.generators = numbers;
    out.push_back(std::move(f));
  }
  std::vector<unsigned> told;
  // One low-battery finding per generator, taken from its first battery answer below
  // kLowBatteryPercent.
  for (const Answer& a : r.answers) {
    if (a.kind != AnswerKind::kBattery || a.charge >= kLowBatteryPercent) continue;
    if (std::find(told.begin(), told.end(), a.number) != told.end()) continue;
    told.push_back(a.number);
    Finding f{FindingKind::kLowBattery, "The battery of generator " + std::to_string(a.number) +
                                            " is at " + std::to_string(a.charge) +
                                            " %: nearly flat."};
    f.charge = a.charge;
    out.push_back(std::move(f));
  }
}

// Says nothing when no byte followed the echo, or when an echo came with no good answer, because
// EchoFindings already told that case.
void NoiseFindings(const Reply& r, std::vector<Finding>& out) {
  const std::size_t replied = r.stream.size() - r.echo;
  if (replied == 0 || (r.echo > 0 && r.answers.empty())) return;
  // Damaged answers are the generator's, spoilt on the way: told as stray bytes below.
  if (r.answers.empty() && r.damaged == 0) {
    Finding f{FindingKind::kNoFrames,
              Plural(replied, "byte", "bytes") +
                  " came back with no answer in them: noise, a wrong line speed, or another "
                  "device on this port."};
    f.bytes = static_cast<unsigned>(replied);
    out.push_back(std::move(f));
    return;
  }
  // With 2 damaged answers and 40 stray bytes, the text reads "2 answers came back damaged (40
  // bytes of the reply in no good answer)".
  if (r.stray == 0 && r.damaged == 0) return;
  std::string text =
      Plural(r.stray, "byte of the reply belongs", "bytes of the reply belong") + " to no answer";
  if (r.damaged > 0) {
    text = Plural(r.damaged, "answer", "answers") + " came back damaged (" +
           Plural(r.stray, "byte", "bytes") + " of the reply in no good answer)";
  }
  Finding f{FindingKind::kStrayBytes, text + ": noise on the line, or another device talking."};
  f.bytes = static_cast<unsigned>(r.stray);
  f.damaged = r.damaged;
  out.push_back(std::move(f));
}

// Only lateness beyond kSlowMarginMs is reported. The times shown are for the last byte that
// TimedBytes judges.
void TimingFindings(const DiagnosisInput& input, const Reply& r, std::vector<Finding>& out) {
  const std::size_t replied = r.stream.size() - r.echo;
  if (replied == 0) return;
  const double late = LateMs(r, input.check.sent.size());
  if (late <= kSlowMarginMs) return;
  const std::size_t last = TimedBytes(r).second;
  std::string text = "The answers came " + Ms(late) + " later than the line needs (the last byte " +
                     Ms(r.times[last]) + " after the request began, where " +
                     Ms(LineTimeMs(input.check.sent.size() + last - r.echo + 1)) +
                     " would do): an adapter or converter holds the bytes back";
  // The read held no more than the echo, so the reply itself came in `after`. With no echo and an
  // empty read (0 >= 0), every reply byte came after the Check stopped waiting.
  if (r.echo >= r.in_read) {
    text += "; they came only after the Check had stopped waiting, " +
            Ms(input.check.read_ended_ms) + " after the request";
  }
  Finding f{FindingKind::kSlow, text + "."};
  f.late_ms = static_cast<unsigned>(std::lround(late));
  out.push_back(std::move(f));
}

// Gives 0, and leaves `said` as it was, unless the counters were read both before and after the
// Check. `said` gets the non-zero kinds, such as 2 framing and 2 overrun, joined by JoinedList.
unsigned ErrorsDuring(const OpenSnapshot& open, std::string* said) {
  if (!open.errors_before || !open.errors_after) return 0;
  const LineErrorCounts& a = *open.errors_before;
  const LineErrorCounts& b = *open.errors_after;
  // A device plugged in again starts counting from 0.
  const auto grew = [](uint32_t before, uint32_t after) {
    // A drop is taken as a restart from 0: overrun 10 before and 2 after counts as 2; parity 7
    // before and 0 after counts as 0.
    return after >= before ? after - before : after;
  };
  const std::array<std::pair<uint32_t, const char*>, 5> kinds = {{
      {grew(a.framing, b.framing), "framing"},
      {grew(a.parity, b.parity), "parity"},
      {grew(a.overrun, b.overrun), "overrun"},
      {grew(a.buffer_overrun, b.buffer_overrun), "buffer overrun"},
      {grew(a.breaks, b.breaks), "break"},
  }};
  unsigned total = 0;
  std::vector<std::string> parts;
  for (const auto& [n, name] : kinds) {
    if (n == 0) continue;
    total += n;
    parts.push_back(std::to_string(n) + " " + name);
  }
  if (said) *said = JoinedList(parts);
  return total;
}

// Line-error findings need both counter snapshots. A low DSR is told only when the driver reported
// the modem lines and the Check did not get a complete reply.
void LineFindings(const DiagnosisInput& input, std::vector<Finding>& out) {
  std::string said;
  if (const unsigned errors = ErrorsDuring(input.open, &said); errors > 0) {
    Finding f{FindingKind::kLineErrors, "The driver counted line errors during the Check (" + said +
                                            "): noise or a wrong line speed."};
    f.errors = errors;
    out.push_back(std::move(f));
  }
  const bool complete = input.check.outcome && input.check.outcome->Complete();
  if (input.open.lines && !input.open.lines->dsr && !complete) {
    out.push_back({FindingKind::kDsrLow,
                   "DSR is low: with a cable that carries DSR, the generator is off or not "
                   "connected (many cables do not carry it)."});
  }
}

// The answers that stand whole and intact in the Check's own read but that its parse did not
// take ("label", "battery"): the parse takes the answers in their order only, so one missing
// or out of place costs the ones after it.
std::vector<std::string> IntactButNotTaken(const Reply& r, const AnswerOutcome& outcome) {
  constexpr const char* kFrequencyNames[5] = {"F1", "F2", "F3", "F4", "sync"};
  std::vector<std::string> names;
  if (r.echo > 0) return names;  // the echo finding tells what the parse makes of the rest
  const auto add = [&names](const std::string& name) {
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  };
  for (const Answer& a : r.answers) {
    if (a.at + a.size > r.in_read) continue;
    if (a.kind == AnswerKind::kFrequency && a.field < 5 && !outcome.frequency[a.field]) {
      add(kFrequencyNames[a.field]);
    } else if (a.kind == AnswerKind::kLabel && !outcome.label) {
      add("label");
    } else if (a.kind == AnswerKind::kBattery && !outcome.battery) {
      add("battery");
    }
  }
  return names;
}

// A line failure and a reply with nothing in it are told independently of the outcome. An outcome
// that is neither complete nor partial adds nothing here; the nothing or noise findings cover it.
void OutcomeFindings(const DiagnosisInput& input, const Reply& r, std::vector<Finding>& out) {
  const CheckRecord& check = input.check;
  if (!check.failure.empty()) {
    out.push_back({FindingKind::kLineFailure,
                   "The line failed during the Check: " + Shown(check.failure) + "."});
  }
  if (r.stream.empty() && check.failure.empty()) {
    out.push_back({FindingKind::kNothing,
                   "Nothing at all came back within " + Ms(check.read_ended_ms) + ", nor after."});
  }
  if (!check.outcome) return;
  if (check.outcome->Complete()) {
    out.push_back({FindingKind::kComplete, "The generator answered completely: all 7 answers."});
  } else if (!check.outcome->Empty()) {
    std::string text = "The Check's answer was not complete (" + Missing(*check.outcome);
    // The cut count comes from ScanAnswers; the byte count given is the whole stream, the read
    // together with what came after it.
    if (r.cut > 0) {
      text += "; the reply stopped in the middle of an answer after " +
              Plural(r.stream.size(), "byte", "bytes");
    }
    text += ")";
    if (const std::vector<std::string> intact = IntactButNotTaken(r, *check.outcome);
        !intact.empty()) {
      text += ". Yet its bytes hold these answers intact: " + JoinedList(intact) +
              "; the Check takes the answers in their order only, and one missing or damaged "
              "costs the ones after it";
    }
    out.push_back({FindingKind::kIncomplete, text + "."});
  }
}

// --- the verdict

std::string PermissionAdvice(const DiagnosisInput& input) {
  if (!input.device.access) return "Ask the administrator to let this user use the device.";
  const FileAccess& file = *input.device.access;
  const GroupMembership m = MembershipOf(file, input.open.user);
  const std::string group = NameOr(file.group, file.gid);
  if (!m.group_may_use || m.in_group) {
    return "Ask the administrator to give the device to a group you are in, with read and "
           "write access (a udev rule), or use another port.";
  }
  if (m.joined) {
    return "Log out and in again (or restart), so that the " + group + " group counts.";
  }
  return "Add your user to the " + group + " group (sudo usermod -aG " + group +
         " \"$USER\"), then log out and in again.";
}

// Each kind's name for programs and its verdict, in the order of FindingKind. A verdict that
// depends on more than the kind is completed by VerdictFor.
struct KindFacts {
  FindingKind kind;
  std::string_view id;
  std::string_view cause;
  std::string_view advice;
};
// A line that damages the answers, as the bytes or the driver's error counters show it.
constexpr std::string_view kDamagedCause =
    "The generator answers, but the line damages its answers.";
constexpr std::string_view kDamagedAdvice =
    "Use a shorter or shielded cable, away from power cables and motors, and check that nothing "
    "else is connected to the line.";
// Indexed by FindingKind's value through FactsOf. A new kind needs a row at the same position, or
// the static_assert below fails. kPermission's advice is empty because VerdictFor always builds
// it.
constexpr KindFacts kKinds[] = {
    {FindingKind::kMissing, "missing", "There is no device behind the port.",
     "Plug the adapter in, then run krt01 ports to see which COM name it has; or name the "
     "device in KRT01_COM1 ... KRT01_COM4."},
    {FindingKind::kPermission, "permission", "This user is not allowed to use the port.", ""},
    {FindingKind::kBusy, "busy", "Another program is using the port.",
     "Close that program, or wait until it is done, and try again."},
    {FindingKind::kNotSerial, "not_serial", "The name given is not a serial port.",
     "Give the adapter's device (krt01 ports lists them)."},
    {FindingKind::kSettingsRefused, "settings_refused",
     "The adapter cannot run the generator's line (19200 baud, 2 stop bits).",
     "Use another adapter."},
    {FindingKind::kOpenFailed, "open_failed", "The port could not be opened.",
     "Unplug the adapter, plug it in again and try again."},
    {FindingKind::kConsole, "console",
     "The port is the system's console, which the system itself talks on.",
     "Connect the generator to another port."},
    {FindingKind::kLineFailure, "line_failure", "The adapter went away or failed during the Check.",
     "Check the adapter's cable and plug it in again."},
    {FindingKind::kEcho, "echo",
     "The adapter or cable echoes what is sent, and the generator's answer comes after the echo, "
     "where a Check does not expect it.",
     "Switch the echo off (an RS-485 converter's echo setting or jumper), or use an adapter "
     "without echo."},
    {FindingKind::kTwoGenerators, "two_generators",
     "Two generators answer on the same line and their answers mix.",
     "Connect one generator at a time, or give each its own port."},
    {FindingKind::kNothing, "nothing",
     "The generator does not answer: it is off, not connected, or on another port.",
     "Check that the generator is on and charged, that the cable is plugged in at both ends, and "
     "that this is its port (krt01 find asks every port)."},
    {FindingKind::kNoFrames, "no_frames",
     "Something answers, but not the generator's way: noise, a wrong line speed, or another "
     "device on this port.",
     "Check that nothing else is connected to this line and the cable is sound; the generator "
     "runs at 19200 baud, 8 data bits, no parity, 2 stop bits."},
    {FindingKind::kSlow, "slow", "The generator answers, but the adapter delays its bytes.",
     "Use a plain USB serial adapter connected directly; for an FTDI adapter, set its latency "
     "timer low (the latency_timer file of its device in /sys/bus/usb-serial/devices)."},
    {FindingKind::kStrayBytes, "stray_bytes", kDamagedCause, kDamagedAdvice},
    {FindingKind::kLineErrors, "line_errors", kDamagedCause, kDamagedAdvice},
    {FindingKind::kIncomplete, "incomplete", "The generator answers, but not completely.",
     "Run the Check again; if the same answers are missing, the generator needs service."},
    {FindingKind::kDsrLow, "dsr_low", "DSR is low.", "Check the cable and the generator's power."},
    {FindingKind::kLowBattery, "low_battery",
     "The generator answers, but its battery is nearly flat.",
     "Charge the battery: below 20 % the generator may stop answering."},
    {FindingKind::kComplete, "complete", "The generator answered completely.",
     "Nothing: the port, the line and the generator work."},
};

// Every row's kind must equal its index, and the count must be kComplete + 1, so kComplete must
// stay the last kind.
constexpr bool InKindOrder() {
  for (std::size_t i = 0; i < std::size(kKinds); ++i) {
    if (static_cast<std::size_t>(kKinds[i].kind) != i) return false;
  }
  return std::size(kKinds) == static_cast<std::size_t>(FindingKind::kComplete) + 1;
}
static_assert(InKindOrder(), "kKinds holds every kind, in the order of FindingKind");

// Direct indexing; InKindOrder guarantees that the row matches the kind.
const KindFacts& FactsOf(FindingKind kind) {
  return kKinds[static_cast<std::size_t>(kind)];
}

// Starts from the kind's row, then adds facts that only the input, the finding or the other
// findings show. `has` looks through every finding, not only the first.
Verdict VerdictFor(const Finding& f, const DiagnosisInput& input, const std::vector<Finding>& all) {
  const KindFacts& facts = FactsOf(f.kind);
  Verdict v{f.kind, std::string(facts.cause), std::string(facts.advice)};
  const auto has = [&all](FindingKind kind) {
    return std::any_of(all.begin(), all.end(), [kind](const Finding& g) { return g.kind == kind; });
  };
  switch (f.kind) {
    case FindingKind::kMissing:
      v.cause = "There is no device behind " + Shown(input.port.port_name) + ".";
      break;
    case FindingKind::kPermission:
      v.advice = PermissionAdvice(input);
      break;
    case FindingKind::kEcho:
      // An unset reply is treated like a reply of nothing, which gives the looped-back cause.
      if (!f.reply.value_or(false)) {
        v.cause =
            "The line returns what is sent and nothing else: the cable is looped back, or the "
            "adapter echoes and the generator is silent.";
        v.advice =
            "Check the cable's wiring (send and receive must not be joined) and that the "
            "generator is on; switch off the adapter's echo.";
      }
      break;
    case FindingKind::kNothing:
      if (has(FindingKind::kDsrLow)) v.advice += " DSR is low, which points to the cable or power.";
      break;
    case FindingKind::kNoFrames:
      if (has(FindingKind::kLineErrors)) v.cause += " The driver counted line errors too.";
      break;
    case FindingKind::kStrayBytes:
      // No damaged answer: the bytes are only extra, so the damaged-line cause does not fit.
      if (f.damaged.value_or(0) == 0) {
        v.cause =
            "The generator answers, but other bytes come with its answers: noise on the line, or "
            "another device talking.";
      }
      break;
    case FindingKind::kSlow:
      // The command names the kernel's device only when the port is a ttyUSB device; otherwise the
      // table's general advice stands.
      if (const std::string usb = UsbSerialName(input); !usb.empty()) {
        v.advice =
            "Use a plain USB serial adapter connected directly; for an FTDI adapter, set "
            "its latency timer low (echo 1 | sudo tee /sys/bus/usb-serial/devices/" +
            usb + "/latency_timer).";
      }
      break;
    default:
      break;
  }
  return v;
}

}  // namespace

// The group may use the device only when both the group read bit and the group write bit (0060)
// are set. The file's gid is looked up in the process's groups and in the user's listed groups;
// the three values fill GroupMembership in declaration order.
GroupMembership MembershipOf(const FileAccess& file, const UserAccess& user) {
  const auto has = [](const std::vector<uint32_t>& ids, uint32_t id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
  };
  return {(file.mode & 0060) == 0060, has(user.process_groups, file.gid),
          has(user.member_groups, file.gid)};
}

std::string_view FindingId(FindingKind kind) {
  return FactsOf(kind).id;
}

// A console port is reported only when the Check was not complete, because a complete reply shows
// the console did not get in the way. Reply findings come only from a Check that ran.
Analysis Analyse(const DiagnosisInput& input) {
  Analysis analysis;
  std::vector<Finding>& out = analysis.findings;
  if (std::optional<Finding> port = PortFinding(input)) out.push_back(std::move(*port));
  const bool complete = input.check.outcome && input.check.outcome->Complete();
  if (input.device.status.console && !complete) {
    out.push_back({FindingKind::kConsole,
                   DevicePath(input) + " is a kernel console: the system writes its messages "
                                       "there, and a login may run on it."});
  }
  if (input.check.ran) {
    const Reply reply = TakeApart(input.check);
    EchoFindings(input, reply, out);
    GeneratorFindings(reply, out);
    NoiseFindings(reply, out);
    TimingFindings(input, reply, out);
    LineFindings(input, out);
    OutcomeFindings(input, reply, out);
  }
  // The kinds are listed most telling first.
  std::stable_sort(out.begin(), out.end(),
                   [](const Finding& a, const Finding& b) { return a.kind < b.kind; });
  // With no findings the verdict stays as Analysis sets it by default.
  if (!out.empty()) analysis.verdict = VerdictFor(out.front(), input, out);
  return analysis;
}

// --- the checks as lines

CheckLine PortCheck(const PortResolution& port) {
  const std::string name = Shown(port.port_name);
  const std::string leads =
      port.resolved.empty() ? "" : ", which leads to " + PrintablePath(port.resolved);
  // A name beginning with '/' is taken as the device's path itself.
  if (!port.port_name.empty() && port.port_name.front() == '/') {
    return {"port", "the device " + PrintablePath(port.port_name) + " as given" + leads, {}};
  }
  if (port.from_environment && port.device) {
    return {
        "port",
        name + " is " + PrintablePath(*port.device) + ", as KRT01_" + name + " names it" + leads,
        {}};
  }
  std::vector<std::string> found;
  for (const std::string& device : port.found) found.push_back(PrintablePath(device));
  std::string text;
  if (port.device) {
    text = name + " is " + PrintablePath(*port.device) + leads +
           ", numbered among the serial "
           "devices found: " +
           JoinedList(found);
  } else {
    // The name stands for no device: either no serial device was found, or fewer were found than
    // its number needs, and the variable was not set.
    text = name + " stands for no device: KRT01_" + name + " is not set, and " +
           (found.empty() ? std::string("no serial device was found")
                          : Plural(found.size(), "serial device was", "serial devices were") +
                                " found (" + JoinedList(found) + ")");
  }
  std::vector<std::string> skipped;
  for (const SkippedDevice& d : port.skipped) {
    skipped.push_back(PrintablePath(d.path) + " (" + Shown(d.reason) + ")");
  }
  if (!skipped.empty()) text += "; left out: " + JoinedList(skipped);
  return {"port", text, {}};
}

// Stops at the first thing that rules the device out: no path, no file, or a file that is not a
// character device. A folder is told apart by S_ISDIR on the mode that was read, where the mode is
// known. Otherwise the facts are joined with "; ".
CheckLine DeviceCheck(const DiagnosisInput& input) {
  if (!input.port.device) return {"device", "none to look at", {}};
  const std::string path = PrintablePath(*input.port.device);
  const DeviceSnapshot& d = input.device;
  if (!d.exists) return {"device", path + " does not exist", {}};
  if (!d.character_device) {
    const bool folder = d.access && S_ISDIR(d.access->mode);
    return {"device", path + (folder ? " is a folder" : " is a file") + ", not a device", {}};
  }
  std::vector<std::string> parts;
  const std::string facts = FactsText(d.status.facts);
  parts.push_back(facts.empty() ? "the system knows nothing more of it (no USB adapter or UART "
                                  "behind it: a pseudo-terminal?)"
                                : facts);
  if (!d.status.by_id.empty()) parts.push_back("stable name " + PrintablePath(d.status.by_id));
  if (d.access) parts.push_back(OwnerText(*d.access));
  if (d.status.console) parts.push_back("a kernel console");
  if (!d.status.busy.empty()) parts.push_back("busy: " + Shown(d.status.busy));
  std::vector<std::string> openers;
  for (const std::string& who : d.status.open_in) openers.push_back(Shown(who));
  if (!openers.empty()) parts.push_back("open in " + JoinedList(openers));
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : "; ") + part;
  return {"device", text, {}};
}

CheckLine OpenCheck(const DiagnosisInput& input) {
  // Only the reason is shown on failure; the finding for the error kind comes from PortFinding.
  if (!input.open.error) return {"open", "opened, and held for this program alone", {}};
  return {"open", Shown(input.open.error->reason), {}};
}

namespace {

// as_set needs 19200 baud in both directions, 8 data bits, no parity, 2 stop bits, no flow
// control, and raw mode. Any parity letter other than N, E or O is shown as stick parity.
CheckLine SettingsCheck(const std::optional<LineSettingsReadBack>& s) {
  if (!s) return {"line settings", "not read back", {}};
  std::string speed = std::to_string(s->output_baud) + " baud";
  if (s->input_baud != s->output_baud) {
    speed += " out, " + std::to_string(s->input_baud) + " baud in";
  }
  const char* parity = s->parity == 'N'   ? "no parity"
                       : s->parity == 'E' ? "even parity"
                       : s->parity == 'O' ? "odd parity"
                                          : "stick parity";
  const char* flow = s->hardware_flow && s->software_flow ? "RTS/CTS and XON/XOFF"
                     : s->hardware_flow                   ? "RTS/CTS flow control"
                     : s->software_flow                   ? "XON/XOFF flow control"
                                                          : "no flow control";
  const bool as_set = s->input_baud == 19200 && s->output_baud == 19200 && s->data_bits == 8 &&
                      s->parity == 'N' && s->stop_bits == 2 && !s->hardware_flow &&
                      !s->software_flow && s->raw;
  return {"line settings",
          speed + ", " + std::to_string(s->data_bits) + " data bits, " + parity + ", " +
              std::to_string(s->stop_bits) + " stop bits, " + flow +
              (s->raw ? ", raw" : ", not raw") +
              (as_set ? ": as set" : ": not as set (19200 8N2 raw wanted)"),
          {}};
}

CheckLine ModemCheck(const std::optional<ModemLines>& m) {
  if (!m) return {"modem lines", "not reported by this driver", {}};
  // Each line is told as high or low. DTR and RTS are the ones this program drives; the rest are
  // inputs.
  const auto level = [](const char* name, bool on) {
    return std::string(name) + (on ? " high" : " low");
  };
  return {"modem lines",
          level("DSR", m->dsr) + ", " + level("CTS", m->cts) + ", " + level("DCD", m->dcd) + ", " +
              level("RI", m->ri) + " (" + level("DTR", m->dtr) + ", " + level("RTS", m->rts) +
              ", set by this program)",
          {}};
}

// Counts since the driver began counting, not counts during the Check; ExchangeChecks gives the
// difference.
CheckLine CountersCheck(const std::optional<LineErrorCounts>& e) {
  if (!e) return {"error counters", "not reported by this driver", {}};
  return {"error counters",
          "framing " + std::to_string(e->framing) + ", parity " + std::to_string(e->parity) +
              ", overrun " + std::to_string(e->overrun) + ", buffer overrun " +
              std::to_string(e->buffer_overrun) + ", break " + std::to_string(e->breaks) +
              " so far",
          {}};
}

}  // namespace

std::vector<CheckLine> OpenLineChecks(const OpenSnapshot& open) {
  // The counters shown are errors_before, as they stood when the port was opened and before the
  // Check.
  return {SettingsCheck(open.settings), ModemCheck(open.lines), CountersCheck(open.errors_before)};
}

namespace {

// The caller must pass at least one time.
std::string TimingText(const std::vector<uint32_t>& times) {
  return "the first after " + Ms(times.front()) + ", the last after " + Ms(times.back());
}

// The lower bounds assume the first received byte can follow only after the whole request: with 8
// sent and 40 received, the first byte needs LineTimeMs(9) and the last LineTimeMs(48).
CheckLine BytesCheck(const CheckRecord& check) {
  const std::size_t sent = check.sent.size();
  std::string text = Plural(sent, "byte", "bytes") + " sent; ";
  if (check.received.empty()) {
    text += "nothing received within " + Ms(check.read_ended_ms);
  } else {
    text += Plural(check.received.size(), "byte", "bytes") + " received, " +
            TimingText(check.received_ms) + " (at 19200 baud the first takes at least " +
            Ms(LineTimeMs(sent + 1)) + ", the last " +
            Ms(LineTimeMs(sent + check.received.size())) + ")";
  }
  if (!check.after.empty()) {
    text += "; after the read had ended, " + Plural(check.after.size(), "byte", "bytes") +
            " more, " + TimingText(check.after_ms);
  }
  return {"check", text, {}};
}

// Lists the accepted answers in the Check's order, then what is missing. Complete and empty
// outcomes get fixed texts.
std::string AnswersLine(const AnswerOutcome& outcome) {
  if (outcome.Complete()) return "all 7 accepted: F1, F2, F3, F4, sync, label and battery";
  if (outcome.Empty()) return "none: no answer from the generator";
  constexpr const char* kNames[5] = {"F1", "F2", "F3", "F4", "sync"};
  std::vector<std::string> accepted;
  for (std::size_t i = 0; i < 5; ++i) {
    if (outcome.frequency[i]) accepted.emplace_back(kNames[i]);
  }
  if (outcome.label) accepted.emplace_back("label");
  if (outcome.battery) accepted.emplace_back("battery");
  return (accepted.empty() ? std::string("none accepted") : "accepted: " + JoinedList(accepted)) +
         "; " + Missing(outcome);
}

}  // namespace

// Nothing when the Check did not run. The hex rows go in `more`, with empty text, so that
// FormatCheckLine puts the first row on the name's line.
std::vector<CheckLine> ExchangeChecks(const DiagnosisInput& input) {
  const CheckRecord& check = input.check;
  if (!check.ran) return {};
  std::vector<CheckLine> lines = {BytesCheck(check)};
  if (!check.received.empty()) {
    lines.push_back({"received", "", HexRows(check.received)});
  }
  if (!check.after.empty()) {
    lines.push_back({"after the read", "", HexRows(check.after)});
  }
  if (!check.failure.empty()) lines.push_back({"failure", Shown(check.failure), {}});
  if (check.outcome) lines.push_back({"answers", AnswersLine(*check.outcome), {}});
  std::string said;
  // Missing counters are told apart from counters that did not move.
  if (!input.open.errors_before || !input.open.errors_after) {
    lines.push_back({"line errors", "not reported by this driver", {}});
  } else if (ErrorsDuring(input.open, &said) == 0) {
    lines.push_back({"line errors", "none during the Check", {}});
  } else {
    lines.push_back({"line errors", "during the Check: " + said, {}});
  }
  return lines;
}

// "  port:" is padded with spaces to column 19; a head already 19 or more long gets one space.
// Later rows of `more` start at column 19, under the first. With no text, the first row of `more`
// takes the head's line.
std::string FormatCheckLine(const CheckLine& line) {
  std::string head = "  " + line.name + ":";
  constexpr std::size_t kColumn = 19;
  head.resize(std::max(kColumn, head.size() + 1), ' ');
  std::string text;
  std::size_t first = 0;
  if (!line.text.empty()) {
    text = head + line.text + "\n";
  } else if (!line.more.empty()) {
    text = head + line.more.front() + "\n";
    first = 1;
  } else {
    text = head + "\n";
  }
  for (std::size_t i = first; i < line.more.size(); ++i) {
    text += std::string(kColumn, ' ') + line.more[i] + "\n";
  }
  return text;
}

// Lists every finding in sorted order, then the verdict taken from the first one.
std::string FormatConclusion(const Analysis& analysis) {
  std::string text = "Findings:\n";
  for (const Finding& f : analysis.findings) text += "  - " + f.text + "\n";
  text += "Verdict: " + analysis.verdict.cause + "\n";
  text += "What to try: " + analysis.verdict.advice + "\n";
  return text;
}

}  // namespace krt
