/*
 * Tests the serial-link diagnosis. Analyse turns a DiagnosisInput into ordered findings and a
 * verdict, FormatCheckLine and FormatConclusion render them, and the Diagnosis object runs the
 * whole sequence on a port. The helpers build inputs the way a Check would have recorded them
 * (bytes sent, bytes received and after, arrival times and the parser's outcome) or as an open
 * refused with a given error. Diagnosis is driven by Begin and then Step calls until Done, against
 * a ScriptedPort that releases reply chunks by fake-clock time since the write, and against a real
 * pty held by another process.
 */
#include "link/diagnosis.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "link/accounts.h"
#include "link/posix_serial_port.h"
#include "protocol/frames.h"
#include "tests/support/bytes.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_window.h"
#include "tests/support/holding_child.h"
#include "tests/support/reference_reply.h"
#include "tests/support/temp_dir.h"

namespace krt {
namespace {

using testing::Bytes;
using testing::FakeClock;
using testing::FakeWindow;
using testing::HoldingChild;
using testing::ReferenceReply;
using testing::TempDir;

// Built once from BuildQueryMessage, the request the Check writes. It serves both as the bytes the
// port must have received and as an echo placed in front of replies.
const Bytes kQuery = [] {
  const QueryMessage m = BuildQueryMessage();
  return Bytes(m.begin(), m.end());
}();

// Runs the real parser with its own clock, trace and window, so the outcome is the parser's own.
// The count parameter is uint8_t, so the length is capped at 255 first; an unclamped 300 would
// wrap to 44.
AnswerOutcome Parsed(const Bytes& bytes) {
  FakeClock clock;
  auto trace = std::make_unique<Trace>(clock);
  FakeWindow window;
  ParseCounters counters;
  return ParseAnswer(bytes.data(), static_cast<uint8_t>(std::min<std::size_t>(bytes.size(), 255)),
                     counters, *trace, window);
}

// A port that opened, and a Check whose bytes all came `at_ms` after the request: the read
// takes the first 96, the rest came after it; the parse is the parser's own.
DiagnosisInput Checked(const Bytes& stream, uint32_t at_ms = 5) {
  DiagnosisInput input;
  input.port.port_name = "COM1";
  input.port.device = "/dev/ttyUSB0";
  input.device.exists = input.device.character_device = true;
  CheckRecord& c = input.check;
  c.ran = true;
  c.sent = kQuery;
  // The read takes at most kReplySize bytes, and anything beyond lands in after, as bytes that
  // came on the line once the read had ended.
  const std::size_t in_read = std::min(stream.size(), kReplySize);
  c.received.assign(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(in_read));
  c.after.assign(stream.begin() + static_cast<std::ptrdiff_t>(in_read), stream.end());
  // Every byte, read or after, gets the same arrival time, so a test controls lateness with the
  // single at_ms.
  c.received_ms.assign(c.received.size(), at_ms);
  c.after_ms.assign(c.after.size(), at_ms);
  // A short read is recorded as ending at 692 ms, the limit the ScriptedPort below gives a 96-byte
  // read (500 + 2 × 96).
  c.read_ended_ms = in_read == kReplySize ? at_ms : 692;
  // Only the received bytes are parsed, as the Check parses only what its read got; bytes in after
  // never reach the outcome.
  c.outcome = Parsed(c.received);
  return input;
}

DiagnosisInput Refused(PortError::Kind kind, std::string reason) {
  DiagnosisInput input;
  input.port.port_name = "COM1";
  input.port.device = "/dev/ttyUSB0";
  input.device.exists = input.device.character_device = true;
  // The device exists and is a character device, so only the open's error decides the findings.
  input.open.error = PortError{kind, "/dev/ttyUSB0", std::move(reason)};
  return input;
}

Bytes WithBattery(unsigned charge) {
  Bytes reply = ReferenceReply();
  // Sets byte 7 of the battery answer to the charge and recomputes that answer's checksum, so the
  // reply stays fully valid with only the charge changed.
  testing::SetByte(reply, testing::kReferenceBatteryAt + 7, static_cast<uint8_t>(charge));
  testing::FixChecksum(reply, testing::kReferenceBatteryAt, kBatteryAnswerSize);
  return reply;
}

// The reference reply with a bit flipped in every one of its seven answers.
Bytes AllDamaged() {
  Bytes bad = ReferenceReply();
  // Byte 8 of each of the five frequency answers, then one byte in the answer just before the
  // battery's, then byte 7 of the battery answer itself.
  for (std::size_t at = 0; at < 5; ++at) testing::FlipByte(bad, at * kFrequencyAnswerSize + 8);
  testing::FlipByte(bad, testing::kReferenceBatteryAt - 3);
  testing::FlipByte(bad, testing::kReferenceBatteryAt + 7);
  return bad;
}

// Generator 3's reply with generator 5's answer after each of its own, as two generators on
// one line answer the query frame by frame.
Bytes TwoGenerators() {
  Bytes stream;
  for (int i = 0; i < 5; ++i) {
    // The index passed to the builders counts from 0: 4 here is generator 5, just as
    // BuildBatteryAnswer(2, 10) below is reported as generator 3.
    testing::Append(stream, testing::ReferenceAnswer(i));
    testing::Append(stream, BuildFrequencyAnswer(4, static_cast<uint8_t>(i), 47, 40, 0));
  }
  testing::Append(stream, testing::ReferenceLabelAnswer());
  testing::Append(stream, testing::ReferenceBatteryAnswer());
  return stream;
}

// The tests rely on these n bytes forming no answer, which is what yields no_frames.
Bytes Garbage(std::size_t n) {
  Bytes bytes;
  testing::InsertGarbage(bytes, 0, n);
  return bytes;
}

const DeviceFacts kFtdi{"0403", "6001", "FTDI", "FT232R USB UART", "A50285BI", "ftdi_sio"};
// Group id used both as the device's group and inside the user's group lists, so membership is
// tested by number.
constexpr uint32_t kDialout = 20;

// In a mode such as 020660 the 020000 bit marks a character device, which is shown as crw-rw----.
// The device is owned by uid 0, "root", with group dialout. In UserAccess the first list is this
// session's groups and the second the account's current ones, as the "joined the group after this
// login" case shows.
DiagnosisInput Permission(uint32_t mode, UserAccess user) {
  DiagnosisInput input = Refused(PortError::Kind::kPermission, "permission denied");
  input.device.access = FileAccess{mode, 0, kDialout, "root", "dialout"};
  input.open.user = std::move(user);
  return input;
}

std::vector<FindingKind> Kinds(const Analysis& a) {
  std::vector<FindingKind> kinds;
  for (const Finding& f : a.findings) kinds.push_back(f.kind);
  return kinds;
}

// Joins the finding ids with spaces, so a failed EXPECT_EQ shows both sequences readably in order.
std::string Names(const std::vector<FindingKind>& kinds) {
  std::string names;
  for (FindingKind k : kinds)
    names += std::string(names.empty() ? "" : " ") + std::string(FindingId(k));
  return names;
}

// Each pattern on the line or at the port gives its own findings, the most telling first, and
// its verdict; `said` is part of the conclusion's text.
TEST(Analyse, EachPatternGivesItsFindingsAndVerdict) {
  using K = FindingKind;
  struct Case {
    const char* label;
    std::function<DiagnosisInput()> input;
    std::vector<FindingKind> kinds;
    std::string said;
  };
  const Bytes reply = ReferenceReply();
  const Case cases[] = {
      {"a complete reply", [&] { return Checked(reply); }, {K::kComplete}, "answered completely"},
      {"nothing at all", [] { return Checked({}); }, {K::kNothing}, "off, not connected"},
      {"nothing, DSR low",
       [] {
         DiagnosisInput in = Checked({});
         // The fields run DSR, CTS, DCD, RI, DTR, RTS, the order the "modem lines" check line
         // prints, so this input has DSR low.
         in.open.lines = ModemLines{false, true, false, false, true, true};
         return in;
       },
       {K::kNothing, K::kDsrLow},
       "DSR is low, which points to the cable"},
      {"the request echoed, nothing after",
       [] { return Checked(kQuery); },
       {K::kEcho, K::kIncomplete},
       "nothing followed it"},
      {"the echo, then the whole reply",
       [&] {
         // The 26-byte echo pushes the reply's tail past the 96-byte read into after, so the read
         // alone is incomplete.
         return Checked(testing::Concat({kQuery, reply}));
       },
       {K::kEcho, K::kIncomplete},
       "after it the generator answered completely (all 7 answers)"},
      {"the echo, then part of the reply",
       [&] {
         Bytes half = reply;
         testing::Cut(half, 40);
         return Checked(testing::Concat({kQuery, half}));
       },
       {K::kEcho, K::kIncomplete},
       "after it the generator answered but not completely (F4, sync"},
      {"bytes with no answer in them",
       [] { return Checked(Garbage(40)); },
       {K::kNoFrames, K::kIncomplete},
       "noise, a wrong line speed, or another device"},
      {"no answer in the bytes, and line errors counted",
       [] {
         DiagnosisInput in = Checked(Garbage(40));
         // Only framing rises, from 7 to 10, so 3 errors were counted during the Check. The last
         // counter stays at 1 and adds nothing.
         in.open.errors_before = LineErrorCounts{7, 0, 0, 0, 1};
         in.open.errors_after = LineErrorCounts{10, 0, 0, 0, 1};
         return in;
       },
       {K::kNoFrames, K::kLineErrors, K::kIncomplete},
       "The driver counted line errors too"},
      {"two generators on the line",
       [] { return Checked(TwoGenerators()); },
       {K::kTwoGenerators, K::kIncomplete},
       "generators 3 and 5"},
      {"answers long after the line allows",
       [&] { return Checked(reply, 300); },
       {K::kSlow, K::kComplete},
       "the adapter delays its bytes.\nWhat to try: Use a plain USB serial adapter connected "
       "directly; for an FTDI adapter, set its latency timer low (echo 1 | sudo tee "
       "/sys/bus/usb-serial/devices/ttyUSB0/latency_timer)."},
      {"answers late through a UART",
       [&] {
         DiagnosisInput in = Checked(reply, 300);
         // For a non-USB device the advice names the latency_timer file in general instead of a
         // ttyUSB0 path.
         in.port.device = "/dev/ttyS1";
         return in;
       },
       {K::kSlow, K::kComplete},
       "(the latency_timer file of its device in /sys/bus/usb-serial/devices)"},
      {"answers late, but within the margin",
       [&] { return Checked(reply, 110); },
       {K::kComplete},
       "answered completely"},
      {"the reply only after the Check stopped waiting",
       [&] {
         // Nothing arrives during the read, and the whole reply comes at 800 ms in after, so
         // lateness is the only finding.
         DiagnosisInput in = Checked({});
         in.check.after = reply;
         in.check.after_ms.assign(reply.size(), 800);
         return in;
       },
       {K::kSlow},
       "only after the Check had stopped waiting"},
      {"stray bytes before the reply",
       [&] {
         // The 40 garbage bytes take the front of the 96-byte read, and the rest of the read holds
         // the reply's first 56 bytes.
         return Checked(testing::Concat({Garbage(40), reply}));
       },
       {K::kStrayBytes, K::kIncomplete},
       "40 bytes of the reply belong to no answer"},
      {"an answer with a bad checksum",
       [&] {
         Bytes bad = reply;
         // One byte of the third answer is damaged, so only that answer fails.
         testing::FlipByte(bad, 2 * kFrequencyAnswerSize + 8);
         return Checked(bad);
       },
       {K::kStrayBytes, K::kIncomplete},
       "1 answer came back damaged (13 bytes of the reply in no good answer)"},
      {"every answer damaged",
       [] { return Checked(AllDamaged()); },
       {K::kStrayBytes, K::kIncomplete},
       "7 answers came back damaged (96 bytes of the reply in no good answer): noise"},
      {"the echo, then damaged answers only",
       [] {
         return Checked(testing::Concat({kQuery, AllDamaged()}));
       },
       {K::kEcho, K::kIncomplete},
       "after it came 96 bytes, with 7 damaged answers and no good one"},
      {"a stray byte after a timely reply",
       [&] {
         // The reply is in time at 75 ms, but a lone 0x00 follows at 230 ms, which adds stray
         // bytes without spoiling completeness.
         DiagnosisInput in = Checked(reply, 75);
         in.check.after = {0x00};
         in.check.after_ms = {230};
         return in;
       },
       {K::kStrayBytes, K::kComplete},
       "Verdict: The generator answers, but other bytes come with its answers"},
      {"an answer missing, those after it intact",
       [&] {
         // Removes the third frequency answer whole. The answers after it are intact, but they are
         // reported as not read, with the label and battery named as present.
         Bytes without_f3 = reply;
         without_f3.erase(without_f3.begin() + 2 * kFrequencyAnswerSize,
                          without_f3.begin() + 3 * kFrequencyAnswerSize);
         return Checked(without_f3);
       },
       {K::kIncomplete},
       "(F3, label, number and battery not read). Yet its bytes hold these answers intact: label "
       "and battery; the Check takes"},
      {"a whole answer after one cut short",
       [] {
         // Five good answers, only the first 8 bytes of the label, then a valid battery answer at
         // 10 %. The cut label gives stray bytes, and the battery is still found and reported as
         // low.
         Bytes stream;
         for (int i = 0; i < 5; ++i) testing::Append(stream, testing::ReferenceAnswer(i));
         const LabelAnswer label = testing::ReferenceLabelAnswer();
         stream.insert(stream.end(), label.begin(), label.begin() + 8);
         testing::Append(stream, BuildBatteryAnswer(2, 10));
         return Checked(stream);
       },
       {K::kStrayBytes, K::kIncomplete, K::kLowBattery},
       "generator 3 is at 10 %"},
      {"a flat battery",
       [] { return Checked(WithBattery(15)); },
       {K::kLowBattery, K::kComplete},
       "generator 3 is at 15 %"},
      {"a battery at the limit", [] { return Checked(WithBattery(20)); }, {K::kComplete}, ""},
      {"a reply that stops inside an answer",
       [&] {
         Bytes cut = reply;
         // Cutting at 50 bytes stops inside an answer, which the text reports with the byte count.
         testing::Cut(cut, 50);
         return Checked(cut);
       },
       {K::kIncomplete},
       "stopped in the middle of an answer after 50 bytes"},
      {"the line hung up",
       [&] {
         Bytes cut = reply;
         testing::Cut(cut, 40);
         DiagnosisInput in = Checked(cut);
         // A failure text from the read puts the line failure first, ahead of the incomplete
         // reply.
         in.check.failure = "/dev/ttyUSB0: the line hung up";
         return in;
       },
       {K::kLineFailure, K::kIncomplete},
       "went away or failed"},
      {"a silent kernel console",
       [] {
         DiagnosisInput in = Checked({});
         // A silent console gives the console finding first. An answering console, in the next
         // case, gives only completeness.
         in.device.status.console = true;
         return in;
       },
       {K::kConsole, K::kNothing},
       "the system's console"},
      {"a kernel console that answers",
       [&] {
         DiagnosisInput in = Checked(reply);
         in.device.status.console = true;
         return in;
       },
       {K::kComplete},
       ""},
      {"no device behind the name",
       [] {
         DiagnosisInput in = Refused(PortError::Kind::kMissing, "missing");
         // Without a device behind the name the text speaks of the COM name, not of a missing
         // path.
         in.port.device.reset();
         return in;
       },
       {K::kMissing},
       "COM1 stands for no device"},
      {"the device is gone",
       [] { return Refused(PortError::Kind::kMissing, "missing"); },
       {K::kMissing},
       "/dev/ttyUSB0 is not there"},
      {"not in the device's group",
       [] {
         return Permission(020660, {{1000}, {1000}});
       },
       {K::kPermission},
       "(root:dialout crw-rw----): you are not in the dialout group.\nVerdict: This user is not "
       "allowed to use the port.\nWhat to try: Add your user to the dialout group (sudo usermod "
       "-aG dialout \"$USER\"), then log out and in again."},
      {"joined the group after this login",
       [] {
         return Permission(020660, {{1000}, {1000, kDialout}});
       },
       {K::kPermission},
       "added to the dialout group after this session began"},
      {"in the group, refused all the same",
       [] {
         return Permission(020660, {{1000, kDialout}, {1000, kDialout}});
       },
       {K::kPermission},
       "although this session is in the dialout group"},
      {"only the owner may use it",
       [] {
         // Mode 0600 locks out the group as well, so group membership does not matter here.
         return Permission(020600, {{1000}, {1000, kDialout}});
       },
       {K::kPermission},
       "only its owner may use it"},
      {"held by another program",
       [] {
         DiagnosisInput in =
             Refused(PortError::Kind::kBusy, "busy: another program holds the port");
         // In this case the port's reason does not name the holder, so the device's busy status is
         // appended in parentheses. In the next case the reason already names it, and nothing is
         // appended.
         in.device.status.busy = "locked by picocom (pid 4242)";
         return in;
       },
       {K::kBusy},
       "/dev/ttyUSB0 is busy: another program holds the port (locked by picocom (pid 4242))."},
      {"held, the holder named by the port",
       [] {
         DiagnosisInput in = Refused(PortError::Kind::kBusy,
                                     "busy: picocom (pid 4242) holds a file lock on the port");
         in.device.status.busy = "locked by picocom (pid 4242)";
         return in;
       },
       {K::kBusy},
       "/dev/ttyUSB0 is busy: picocom (pid 4242) holds a file lock on the port.\n"},
      {"refuses the line settings",
       [] { return Refused(PortError::Kind::kSettings, "the device refused the line settings"); },
       {K::kSettingsRefused},
       "cannot run the generator's line"},
  };
  // For each case the kinds must match in order, the verdict is the first finding, the cause and
  // the advice are never empty, and said appears in the conclusion.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Analysis a = Analyse(c.input());
    EXPECT_EQ(Names(Kinds(a)), Names(c.kinds));
    EXPECT_EQ(a.verdict.kind, c.kinds.front());
    EXPECT_FALSE(a.verdict.cause.empty());
    EXPECT_FALSE(a.verdict.advice.empty());
    const std::string text = FormatConclusion(a);
    EXPECT_NE(text.find(c.said), std::string::npos) << text;
  }
}

TEST(Analyse, FindingsCarryWhatTheyRestOn) {
  // Returns the first finding of that kind. Each call below asks only for a kind the analysis is
  // expected to hold.
  const auto find = [](const Analysis& a, FindingKind kind) -> const Finding& {
    return *std::find_if(a.findings.begin(), a.findings.end(),
                         [kind](const Finding& f) { return f.kind == kind; });
  };
  const Analysis two = Analyse(Checked(TwoGenerators()));
  EXPECT_EQ(find(two, FindingKind::kTwoGenerators).generators, (std::vector<unsigned>{3, 5}));

  const Analysis echo = Analyse(Checked(testing::Concat({kQuery, ReferenceReply()})));
  // The echo's size is the 26-byte request, and reply is true because a whole reply followed the
  // echo.
  EXPECT_EQ(find(echo, FindingKind::kEcho).bytes, 26u);
  EXPECT_EQ(find(echo, FindingKind::kEcho).reply, true);

  // The last of 96 bytes after a 26-byte request: 122 byte times, 69.9 ms.
  const Analysis slow = Analyse(Checked(ReferenceReply(), 300));
  EXPECT_EQ(find(slow, FindingKind::kSlow).late_ms, 285u);

  EXPECT_EQ(find(Analyse(Checked(WithBattery(15))), FindingKind::kLowBattery).charge, 15u);

  DiagnosisInput noisy = Checked(Garbage(10));
  noisy.open.errors_before = LineErrorCounts{4294967290u, 0, 0, 0, 0};
  // errors_before is above the new value, so the new counts are taken whole: 2 framing plus 1
  // parity gives 3.
  noisy.open.errors_after = LineErrorCounts{2, 1, 0, 0, 0};
  // The counter started again from 0 (a device plugged in again): its count is what it has.
  EXPECT_EQ(find(Analyse(noisy), FindingKind::kLineErrors).errors, 3u);
}

// What the system and the device say is shown, never obeyed: no escape sequence reaches the
// report.
TEST(CheckLines, ShowTheDevicesTextsPrintable) {
  // Escape and bell sequences are placed in the port's reason, the device path, the product name
  // and the holder's name. The output must keep none of them, and shows ESC as the text \x1B.
  DiagnosisInput input = Refused(PortError::Kind::kBusy, "busy: \x1b]0;pwned\x07 (pid 7) holds it");
  input.port.device = "/dev/tty\x1b[2J";
  input.device.status.facts = kFtdi;
  input.device.status.facts.product = "FT232R\x1b[31m";
  input.device.status.open_in = {"evil\x1b[1m (pid 7)"};
  std::string text = FormatCheckLine(PortCheck(input.port)) + FormatCheckLine(DeviceCheck(input)) +
                     FormatCheckLine(OpenCheck(input)) + FormatConclusion(Analyse(input));
  EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
  EXPECT_EQ(text.find('\x07'), std::string::npos) << text;
  EXPECT_NE(text.find("FT232R\\x1B[31m"), std::string::npos) << text;
}

// A port whose driver reports modem lines and error counters, as a UART or a USB adapter's
// does (a pty does neither), and whose reply comes in chunks at set moments after the write.
class ScriptedPort final : public SerialPort {
 public:
  struct Chunk {
    uint32_t at_ms;
    Bytes bytes;
    // Chunk times are counted from the last StartWrite, not from the read.
    uint32_t framing_errors = 0;  // counted by the driver when the chunk arrives
  };

  explicit ScriptedPort(const FakeClock& clock) : clock_(clock) {}

  std::optional<PortError> Open(std::string_view) override {
    // A refused open leaves the port closed, so the modem-line, error and settings reads all give
    // nullopt.
    if (refuse) return refuse;
    open_ = true;
    return std::nullopt;
  }
  void Purge() override {}
  void Close() override {
    open_ = false;
    ++closes;
  }
  void StartWrite(const uint8_t* data, std::size_t count) override {
    written.insert(written.end(), data, data + count);
    write_at_ = clock_.NowMs();
  }
  // Every write is taken whole at once, so the diagnosis never waits on writing.
  IoStatus PollWrite(std::size_t& taken) override {
    taken = written.size();
    return IoStatus::kComplete;
  }
  // Resets only the read's own progress. Pending bytes and the index of the next chunk carry over,
  // so a later read gets what an earlier one left behind.
  void StartRead(uint8_t* dest, std::size_t count) override {
    dest_ = dest;
    count_ = count;
    done_ = 0;
    read_at_ = clock_.NowMs();
  }
  IoStatus PollRead(std::size_t& received) override {
    // Releases every chunk whose time has come, in order, and adds its framing errors to the
    // counters the driver reports.
    while (next_ < reply.size() && clock_.NowMs() - write_at_ >= reply[next_].at_ms) {
      pending_.insert(pending_.end(), reply[next_].bytes.begin(), reply[next_].bytes.end());
      counts.framing += reply[next_].framing_errors;
      ++next_;
    }
    while (done_ < count_ && !pending_.empty()) {
      dest_[done_++] = pending_.front();
      pending_.erase(pending_.begin());
    }
    received = done_;
    // Completes when the buffer is full or once 500 + 2 × count ms have passed since StartRead;
    // for 96 bytes that is 692 ms.
    if (done_ == count_ || clock_.NowMs() - read_at_ >= 500 + 2 * count_) {
      return IoStatus::kComplete;
    }
    return IoStatus::kPending;
  }
  // Waiting is the same as polling, so a WaitRead never blocks the fake clock.
  IoStatus WaitRead(std::size_t& received) override { return PollRead(received); }
  std::string FailureReason() const override { return {}; }
  std::optional<ModemLines> ReadModemLines() const override {
    if (!open_) return std::nullopt;
    return lines;
  }
  std::optional<LineErrorCounts> ReadErrorCounts() const override {
    if (!open_) return std::nullopt;
    return counts;
  }
  std::optional<LineSettingsReadBack> ReadLineSettings() const override {
    if (!open_) return std::nullopt;
    return LineSettingsReadBack{19200, 19200, 8, 'N', 2, false, false, true};
  }

  std::optional<PortError> refuse;
  std::vector<Chunk> reply;
  ModemLines lines{false, true, false, false, true, true};
  // Counts already present before the Check: 12 framing and 1 overrun, which the check line
  // reports as "so far".
  LineErrorCounts counts{12, 0, 1, 0, 0};
  Bytes written;
  int closes = 0;

 private:
  const FakeClock& clock_;
  bool open_ = false;
  uint32_t write_at_ = 0;
  uint8_t* dest_ = nullptr;
  std::size_t count_ = 0;
  std::size_t done_ = 0;
  uint32_t read_at_ = 0;
  std::size_t next_ = 0;
  Bytes pending_;
};

struct DiagnosisOnAScriptedPort : ::testing::Test {
  // Steps the diagnosis every 5 ms of the fake clock until it is done; false if it never is.
  bool RunToTheEnd(Diagnosis& d) {
    d.Begin();
    // At most 1000 steps of 5 ms, 5 s of fake time, so a diagnosis that never ends fails the test
    // instead of hanging it.
    for (int step = 0; step < 1000 && d.Active(); ++step) {
      clock.Advance(5);
      d.Step();
    }
    return d.Done();
  }
  std::string Line(const Diagnosis& d, const std::string& name) const {
    for (const CheckLine& line : d.Checks()) {
      if (line.name == name) return line.text;
    }
    // A missing line yields a placeholder instead of an empty string, so the failed expectation
    // names it.
    return "(no " + name + " line)";
  }

  // clock is declared before trace and port, which take it by reference, so it is constructed
  // before them.
  FakeClock clock{1000};
  Trace trace{clock};
  ScriptedPort port{clock};
  FakeWindow controls;
};

TEST_F(DiagnosisOnAScriptedPort, ReportsTheModemLinesAndTheErrorsCountedDuringTheCheck) {
  // Chunks at 12 and 40 ms bring 30 and 20 garbage bytes and 3 and 2 framing errors, so the Check
  // sees 50 bytes and 5 framing errors.
  port.reply = {{12, Garbage(30), 3}, {40, Garbage(20), 2}};
  Diagnosis d("/dev/ttyS1", DeviceTree{}, port, clock, trace, nullptr, &controls);
  d.Begin();
  // Held from the start: every command button and field, as no other exchange may share the
  // port.
  EXPECT_FALSE(controls.fields_enabled);
  EXPECT_FALSE(controls.ButtonEnabled(CommandButton::kSetGNum));
  EXPECT_EQ(Line(d, "modem lines"),
            "DSR low, CTS high, DCD low, RI low (DTR high, RTS high, set by this program)");
  EXPECT_EQ(Line(d, "error counters"),
            "framing 12, parity 0, overrun 1, buffer overrun 0, break 0 so far");
  EXPECT_EQ(Line(d, "line settings"),
            "19200 baud, 8 data bits, no parity, 2 stop bits, no flow control, raw: as set");
  // The loop is written out so each step can check that the controls stay disabled while the
  // diagnosis is active.
  for (int step = 0; step < 1000 && d.Active(); ++step) {
    clock.Advance(5);
    d.Step();
    if (d.Active()) {
      EXPECT_FALSE(controls.AllEnabled()) << "the controls came back early";
    }
  }
  ASSERT_TRUE(d.Done());
  EXPECT_TRUE(controls.AllEnabled());
  EXPECT_EQ(port.written, kQuery);
  // The port is closed exactly once when the diagnosis ends.
  EXPECT_EQ(port.closes, 1);
  EXPECT_EQ(Line(d, "line errors"), "during the Check: 5 framing");
  EXPECT_EQ(Names(Kinds(d.Result())), "no_frames line_errors incomplete dsr_low");
  const std::string text = d.Text();
  EXPECT_NE(text.find("The driver counted line errors during the Check (5 framing)"),
            std::string::npos)
      << text;
  // The Check is in the trace like any other.
  EXPECT_NE(trace.TextUtf8().find("получено 50 байт"), std::string::npos);
}

TEST_F(DiagnosisOnAScriptedPort, ReadsOnAfterTheCheckForWhatTheReadLeftOut) {
  const Bytes reply = ReferenceReply();
  // An echo pushes the reply's last 26 bytes out of the Check's 96, and they come on the line
  // after it; the driver then reports nothing about the line.
  port.reply = {{3, kQuery}, {20, reply}};
  Diagnosis d("/dev/ttyUSB0", DeviceTree{}, port, clock, trace);
  ASSERT_TRUE(RunToTheEnd(d));
  const CheckRecord& c = d.Input().check;
  const Bytes line = testing::Concat({kQuery, reply});
  EXPECT_EQ(c.received, Bytes(line.begin(), line.begin() + 96));
  EXPECT_EQ(c.after, Bytes(reply.end() - 26, reply.end()));
  // Seen at the first step after they came: the write is done at 5 ms, the echo read at 10.
  EXPECT_EQ(c.received_ms.front(), 10u);
  EXPECT_EQ(c.after_ms.back(), 20u);
  // The Check itself saw its 96 bytes, as any Check would.
  EXPECT_NE(trace.TextUtf8().find("получено 96 байт"), std::string::npos);
  // With the echo in front, the verdict is the echo, not the reply's content.
  EXPECT_EQ(d.Result().verdict.kind, FindingKind::kEcho);
}

TEST_F(DiagnosisOnAScriptedPort, APortThatDoesNotOpenEndsItAtOnceWithTheControlsBack) {
  const TempDir dir;
  const std::string device = dir / "ttyUSB0";
  // A regular file stands in at the device's path, and chmod sets 0660 regardless of the umask. It
  // is not a character device, so its mode shows as -rw-rw----.
  ASSERT_EQ(::close(::open(device.c_str(), O_CREAT | O_WRONLY, 0660)), 0);
  ASSERT_EQ(::chmod(device.c_str(), 0660), 0);
  port.refuse = PortError{PortError::Kind::kPermission, device, "permission denied"};
  Diagnosis d(device, DeviceTree{}, port, clock, trace, nullptr, &controls);
  // A refused open finishes the diagnosis within Begin, without any Step, and the controls are
  // already back.
  d.Begin();
  ASSERT_TRUE(d.Done());
  EXPECT_TRUE(controls.AllEnabled());
  EXPECT_TRUE(port.written.empty());
  // The owner, group and mode come from the device as it stands.
  struct stat info {};
  ASSERT_EQ(::stat(device.c_str(), &info), 0);
  const FileAccess access = FileAccessOf(info.st_mode, info.st_uid, info.st_gid);
  // A uid or gid with no name is shown as its number, matching how the finding prints it.
  const std::string owner = (access.owner.empty() ? std::to_string(access.uid) : access.owner) +
                            ":" +
                            (access.group.empty() ? std::to_string(access.gid) : access.group);
  ASSERT_EQ(d.Result().findings.size(), 1u);
  EXPECT_EQ(d.Result().findings[0].kind, FindingKind::kPermission);
  EXPECT_NE(d.Result().findings[0].text.find("(" + owner + " -rw-rw----)"), std::string::npos)
      << d.Result().findings[0].text;
  EXPECT_EQ(Line(d, "open"), "permission denied");
  // After a failed open no Check runs and nothing is written.
  EXPECT_EQ(d.Input().check.ran, false);
}

// Another process holding a real terminal, by this program's own way (a lock file, flock and
// exclusive mode), by an flock alone or by exclusive mode alone: the port's refusal names it,
// and the diagnosis with it.
TEST(DiagnosisOnAPty, NamesWhoHoldsTheDevice) {
  int master = -1;
  int slave = -1;
  // openpty gives a real terminal pair, and the slave's path is what each holder opens.
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  const std::string path = ::ttyname(slave);
  const TempDir locks;
  DeviceTree tree;
  // Lock files go to a temporary directory, not to the system's lock directories.
  tree.lock_dirs = {locks.path()};
  SteadyClock clock;

  PosixSerialPort held_port(clock, tree);
  struct Case {
    const char* label;
    std::function<bool()> take;
    std::function<void()> let_go;
    std::string said;  // followed by the holder's pid
  };
  const Case cases[] = {
      {"this program's way", [&] { return !held_port.Open(path); }, [&] { held_port.Close(); },
       "holds the lock file"},
      {"an flock",
       [&] {
         // The descriptor is left open so the lock lasts while the holder runs; let_go does
         // nothing.
         const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
         return fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
       },
       [] {}, "holds a file lock on the port"},
      {"exclusive mode",
       [&] {
         const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
         // TIOCEXCL puts the terminal in exclusive mode, so later opens of it are refused as busy.
         return fd >= 0 && ::ioctl(fd, TIOCEXCL) == 0;
       },
       [] {}, "is busy: the port is in exclusive mode; open in "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case has its own holder for just that iteration, so the next case starts with the pty
    // released.
    HoldingChild holder(c.take, c.let_go);
    ASSERT_TRUE(holder.holds());
    PosixSerialPort port(clock, tree);
    auto trace = std::make_unique<Trace>(clock);
    Diagnosis d(path, tree, port, clock, *trace);
    d.Begin();
    ASSERT_TRUE(d.Done());
    ASSERT_FALSE(d.Result().findings.empty());
    const Finding& busy = d.Result().findings.front();
    EXPECT_EQ(busy.kind, FindingKind::kBusy);
    EXPECT_NE(busy.text.find(c.said), std::string::npos) << busy.text;
    // The finding must name the holder's actual pid, not just say that the port is busy.
    EXPECT_NE(busy.text.find("(pid " + std::to_string(holder.pid()) + ")"), std::string::npos)
        << busy.text;
  }
  ::close(master);
  ::close(slave);
}

}  // namespace
}  // namespace krt
