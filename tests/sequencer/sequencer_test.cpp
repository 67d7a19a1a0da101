/*
 * Drives the Sequencer, which opens a serial port and writes a settings, number or query message.
 * It then reads the reply, closes the port, shows parsed answers and gives the window's controls
 * back. It runs against a scripted port, a fake clock that each test tick advances by 20 ms, a
 * Trace and a FakeWindow. Each test starts exchanges as button clicks, ticks them forward and
 * compares the port's call log, the window's log, the trace text and the lines reported. Clicks
 * made while an exchange runs are kept, started in click order, and can be dropped. TearDown fails
 * any test in which the port was used in a way a real one would not allow.
 */
#include "link/sequencer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "protocol/fields.h"
#include "protocol/frames.h"
#include "tests/support/bytes.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_window.h"
#include "tests/support/reference_reply.h"
#include "tests/support/trace_text.h"
#include "trace/messages.h"

namespace krt {
namespace {

using testing::Append;
using testing::Bytes;
using testing::FakeClock;
using testing::FakeWindow;
using testing::Rec;
using testing::ToBytes;

// What one poll or wait of a scripted operation reports.
struct Poll {
  // `count` is the bytes moved so far and matters only once the status is no longer pending.
  IoStatus status;
  std::size_t count = 0;
};
constexpr Poll kPending{IoStatus::kPending};
Poll Complete(std::size_t n) {
  return {IoStatus::kComplete, n};
}
Poll Failed(std::size_t n) {
  return {IoStatus::kFailed, n};
}

// A port whose every answer the test scripts. Polls take their results from `write_polls` and
// `read_polls` in order; with the script empty a write completes with all its bytes and a read
// with as many `reply` bytes as it asked for. Calls that a real port would not survive (I/O
// while closed, a second operation of a kind in flight, a poll with nothing in flight, a
// second open) are collected in `misuse`.
class ScriptedPort final : public SerialPort {
 public:
  // When set, Open returns it and the port stays closed.
  std::optional<PortError> open_error;
  std::deque<Poll> write_polls;
  std::deque<Poll> read_polls;
  // The bytes each read copies into the sequencer's buffer, up to the count asked for.
  Bytes reply;
  std::string reason = "the device was disconnected";
  // Runs right after a purge or a close, for a test that acts at exactly that moment.
  std::function<void(std::string_view call)> after;

  // "open COM1", "purge", "close", "write 60 @0", "read 42", "wait".
  std::vector<std::string> calls;
  std::vector<Bytes> writes;  // the bytes of each write as it started
  std::string misuse;

  // Resets `base_`, so that write offsets in `calls` are measured from the first write after this
  // open.
  std::optional<PortError> Open(std::string_view com_name) override {
    calls.push_back("open " + std::string(com_name));
    if (open_) misuse += "open while open; ";
    if (open_error) return open_error;
    open_ = true;
    base_ = nullptr;
    return std::nullopt;
  }
  // Ends both operations in flight but leaves the port open.
  void Purge() override {
    calls.push_back("purge");
    writing_ = reading_ = false;
    if (after) after("purge");
  }
  void Close() override {
    calls.push_back("close");
    open_ = writing_ = reading_ = false;
    if (after) after("close");
  }
  void StartWrite(const uint8_t* data, std::size_t count) override {
    if (!open_) misuse += "write while closed; ";
    if (writing_) misuse += "write while writing; ";
    // The first write's pointer becomes the base. A follow-up starting 40 bytes into the same
    // buffer is then logged as "@40".
    if (base_ == nullptr) base_ = data;
    calls.push_back("write " + std::to_string(count) + " @" + std::to_string(data - base_));
    writes.emplace_back(data, data + count);
    writing_ = true;
    write_count_ = count;
  }
  IoStatus PollWrite(std::size_t& taken) override {
    if (!writing_) misuse += "write poll with no write; ";
    // Without a scripted poll the write completes with every byte it was given.
    const Poll p = Next(write_polls, Complete(write_count_));
    taken = p.count;
    if (p.status != IoStatus::kPending) writing_ = false;
    return p.status;
  }
  void StartRead(uint8_t* dest, std::size_t count) override {
    if (!open_) misuse += "read while closed; ";
    if (reading_) misuse += "read while reading; ";
    calls.push_back("read " + std::to_string(count));
    reading_ = true;
    dest_ = dest;
    read_count_ = count;
  }
  IoStatus PollRead(std::size_t& received) override { return Read(received); }
  // Logged separately from polls because a wait must not return pending; a scripted pending here
  // is recorded as misuse.
  IoStatus WaitRead(std::size_t& received) override {
    calls.push_back("wait");
    const IoStatus status = Read(received);
    if (status == IoStatus::kPending) misuse += "wait returned pending; ";
    return status;
  }
  std::string FailureReason() const override { return reason; }
  int Descriptor() const override { return open_ ? descriptor : -1; }
  int descriptor = -1;

 private:
  static Poll Next(std::deque<Poll>& script, Poll otherwise) {
    if (script.empty()) return otherwise;
    const Poll p = script.front();
    script.pop_front();
    return p;
  }
  // Copies the reply even on a failed status, so data that arrived before a failure reaches the
  // sequencer. At most `reply.size()` bytes are copied, whatever count the script claims.
  IoStatus Read(std::size_t& received) {
    if (!reading_) misuse += "read poll with no read; ";
    const Poll p = Next(read_polls, Complete(std::min(read_count_, reply.size())));
    received = p.count;
    if (p.status == IoStatus::kPending) return p.status;
    for (std::size_t i = 0; i < p.count && i < reply.size(); ++i) dest_[i] = reply[i];
    reading_ = false;
    return p.status;
  }

  bool open_ = false;
  bool writing_ = false;
  bool reading_ = false;
  const uint8_t* base_ = nullptr;
  uint8_t* dest_ = nullptr;
  std::size_t write_count_ = 0;
  std::size_t read_count_ = 0;
};

// " %03u" per byte, 18 to a line, and the closing line feed.
std::string Listing(const Bytes& bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out += Rec(" %03u", static_cast<unsigned>(bytes[i]));
    if (i % 18 == 17) out += "\n";
  }
  return out + "\n";
}

// i·7+3 gives distinct neighbouring bytes, so a reply copied out of place or truncated shows in
// the listing.
Bytes Pattern(std::size_t n) {
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(i * 7 + 3);
  return out;
}

enum class Cmd { kSettings, kNumber, kQuery };

class SequencerTest : public ::testing::Test {
 protected:
  // The clock starts here rather than at zero. Now() subtracts it, so expected trace times count
  // from the first click.
  static constexpr uint32_t kStart = 5000;

  // Makes the settings and number messages differ from an untouched window's: F1, F4, level,
  // label, number, sync and mode 2.
  void SetUp() override {
    window.fields[kFieldF1] = "12,250";
    window.fields[kFieldF4] = "33,125";
    window.fields[kFieldLevel] = "101,2";
    window.fields[kFieldLabel] = "FIELD LABEL";
    window.fields[kFieldNumber] = "5";
    window.fields[kFieldSync] = "10,000";
    window.mode = 2;
  }
  void TearDown() override { EXPECT_EQ(port.misuse, ""); }

  void Start(Cmd c) {
    switch (c) {
      case Cmd::kSettings:
        return seq.StartSettingsWrite();
      case Cmd::kNumber:
        return seq.StartNumberWrite();
      case Cmd::kQuery:
        return seq.StartQuery();
    }
  }
  // The timer: 20 ms later, one tick.
  void Tick() {
    // The clock moves before the tick, so records made during this tick carry the later time.
    clock.Advance(20);
    seq.Tick();
  }
  // Ticks until nothing is left to do; fails the test if that takes more than `limit` ticks.
  void RunToIdle(int limit = 50) {
    // Stops early as soon as the sequencer is idle, so a test can finish with fewer ticks than the
    // limit.
    for (int i = 0; i < limit && seq.Busy(); ++i) Tick();
    EXPECT_FALSE(seq.Busy());
  }
  uint32_t Now() const { return clock.NowMs() - kStart; }
  std::vector<std::string> TakeLog() {
    std::vector<std::string> out;
    // Swapping empties the window's log, so the next TakeLog sees only changes made after this
    // one.
    out.swap(window.log);
    return out;
  }
  Bytes SettingsFromFields() const {
    // Computes the expected message the same way the sequencer builds it, from the current fields.
    return ToBytes(BuildSettingsMessage(window.SettingsFieldTexts()));
  }
  Bytes NumberFromFields() const {
    return ToBytes(BuildNumberMessage(window.fields[kFieldNumber], window.fields[kFieldSync]));
  }
  std::string Text() const { return std::string(trace.Text()); }

  // Declaration order matters. Members are initialised in order, and `trace` and `seq` take
  // references to the members above them.
  FakeClock clock{kStart};
  Trace trace{clock};
  FakeWindow window;
  ScriptedPort port;
  std::vector<std::string> reports;
  // Every reported line is kept, so tests can check both which reasons were reported and how many
  // times.
  Sequencer seq{port, trace, window, [this](std::string_view line) { reports.emplace_back(line); }};
};

using Log = std::vector<std::string>;
using Calls = std::vector<std::string>;

const Log kSettingsOff = {"button send off", "button get off", "button setgnum off"};
const Log kButtonsOn = {"button send on", "button get on", "button setgnum on"};
const Log kQueryOff = {"button send off", "button get off", "fields off"};

TEST_F(SequencerTest, MessageWritesRunFromClickToClosedPort) {
  struct Case {
    const char* name;
    Cmd command;
    Log off;
    std::size_t size;
  };
  const Case cases[] = {
      {"settings", Cmd::kSettings, kSettingsOff, kSettingsMessageSize},
      {"number", Cmd::kNumber, {"button setgnum off"}, kNumberMessageSize},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Makes each case's trace start empty, so the whole text can be compared.
    trace.TraceCheck(true);
    port.calls.clear();
    port.writes.clear();
    // The port index is zero-based: index 2 opens "COM3".
    window.port = 2;
    const Bytes message = c.command == Cmd::kSettings ? SettingsFromFields() : NumberFromFields();
    port.reply = Pattern(kWriteReplySize);
    // The first write poll is pending, so the write ends on the second tick.
    port.write_polls = {kPending};

    const uint32_t t0 = Now();
    Start(c.command);
    EXPECT_EQ(TakeLog(), c.off);
    EXPECT_EQ(port.calls, (Calls{"open COM3", "purge", "write " + std::to_string(c.size) + " @0"}));
    ASSERT_EQ(port.writes.size(), 1u);
    EXPECT_EQ(port.writes[0], message);
    EXPECT_EQ(seq.State(), ExchangeState::kMessageWrite);
    EXPECT_TRUE(seq.PortOpen());
    EXPECT_TRUE(seq.Busy());

    Tick();  // write still pending
    EXPECT_EQ(seq.State(), ExchangeState::kMessageWrite);
    EXPECT_EQ(port.calls.size(), 3u);
    EXPECT_TRUE(window.log.empty());

    // In one tick the completed write is followed by the 42-byte reply read, its wait and the
    // close, and the buttons come back on.
    Tick();
    const uint32_t t1 = Now();
    EXPECT_EQ(seq.State(), ExchangeState::kIdle);
    EXPECT_FALSE(seq.PortOpen());
    EXPECT_FALSE(seq.Busy());
    EXPECT_EQ(TakeLog(), kButtonsOn);
    EXPECT_EQ(port.calls, (Calls{"open COM3", "purge", "write " + std::to_string(c.size) + " @0",
                                 "read 42", "wait", "close"}));
    // The trace order is: port opened with its name, write heading and message listing at the
    // click; then received with the reply listing and port closed at the ending tick.
    EXPECT_EQ(Text(), Rec(msg::kPortOpened, t0) + "COM3\n" + Rec(msg::kWriteStart, t0) +
                          Listing(message) + Rec(msg::kReceived, t1, 42u) + Listing(port.reply) +
                          Rec(msg::kPortClosed, t1));
    EXPECT_TRUE(reports.empty());
    EXPECT_TRUE(window.AllEnabled());
  }
}

// The settings write starts at time 0, so its heading is found with time 0.
TEST_F(SequencerTest, SettingsListingHasThreeFullLinesAndOneOfSix) {
  seq.StartSettingsWrite();
  const std::string text = Text();
  const std::string heading = Rec(msg::kWriteStart, 0u);
  const std::size_t at = text.find(heading);
  ASSERT_NE(at, std::string::npos);
  std::istringstream lines(text.substr(at + heading.size()));
  std::vector<std::size_t> counts;
  std::string line;
  while (counts.size() < 4 && std::getline(lines, line)) counts.push_back(line.size() / 4);
  // Sixty bytes at 18 per line give three full lines and a last one of six.
  EXPECT_EQ(counts, (std::vector<std::size_t>{18, 18, 18, 6}));
  // After the heading come 60 bytes of four characters each and four line feeds.
  EXPECT_EQ(text.size(), at + heading.size() + 60 * 4 + 4);
}

// Each case brings the trace to one byte below the wrap just before one record. A wrap check
// after that record makes what follows start again at the beginning of the text; the write
// heading has none, so there it is the first listed byte that wraps.
TEST_F(SequencerTest, WrapChecksFollowEveryRecordButTheWriteHeading) {
  // Says when the trace is filled: before the click, right after purge, before the first tick, or
  // right after close.
  enum class FillAt { kBeforeStart, kPurge, kTick, kClose };
  struct Case {
    const char* name;
    Cmd command;
    FillAt fill_at;
    std::deque<Poll> write_polls;
    // The text after the step, from the message and the time of the step.
    std::function<std::string(const Bytes&, uint32_t)> expected;
  };
  const Bytes reply = Pattern(kWriteReplySize);
  // "open line": the opened record wraps the trace, leaving the write heading and listing. "write
  // heading": the first listed byte wraps, so the listing remains from the second byte on. "query
  // heading", "follow-up" and "closed line" each wrap on their own record and leave nothing.
  // "received heading": the received record wraps and leaves the reply listing and the close.
  const Case cases[] = {
      {"open line",
       Cmd::kSettings,
       FillAt::kBeforeStart,
       {},
       [](const auto& m, uint32_t t) { return Rec(msg::kWriteStart, t) + Listing(m); }},
      {"write heading",
       Cmd::kSettings,
       FillAt::kPurge,
       {},
       [](const auto& m, uint32_t) { return Listing(m).substr(4); }},
      {"query heading", Cmd::kQuery, FillAt::kPurge, {}, [](const auto&, uint32_t) { return ""; }},
      {"received heading",
       Cmd::kSettings,
       FillAt::kTick,
       {},
       [&reply](const auto&, uint32_t t) { return Listing(reply) + Rec(msg::kPortClosed, t); }},
      {"follow-up",
       Cmd::kSettings,
       FillAt::kTick,
       {Complete(40)},
       [](const auto&, uint32_t) { return ""; }},
      {"closed line", Cmd::kNumber, FillAt::kClose, {}, [](const auto&, uint32_t) { return ""; }},
  };
  const auto fill = [this] {
    // Pads with spaces, in pieces of at most 1000 characters, up to one below the wrap point.
    while (trace.Length() < Trace::kWrapAt - 1) {
      trace.TraceAppend("%*s", std::min(1000, Trace::kWrapAt - 1 - trace.Length()), "");
    }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    trace.TraceCheck(true);
    port.reply = reply;
    port.write_polls = c.write_polls;
    const Bytes message = c.command == Cmd::kSettings ? SettingsFromFields()
                          : c.command == Cmd::kNumber ? NumberFromFields()
                                                      : ToBytes(BuildQueryMessage());
    if (c.fill_at == FillAt::kBeforeStart) fill();
    // Fills from inside the port call, so the padding lands between that call and the record the
    // sequencer writes next.
    port.after = [&](std::string_view call) {
      if ((call == "purge" && c.fill_at == FillAt::kPurge) ||
          (call == "close" && c.fill_at == FillAt::kClose)) {
        fill();
      }
    };
    Start(c.command);
    if (c.fill_at == FillAt::kTick) fill();
    if (c.fill_at == FillAt::kTick || c.fill_at == FillAt::kClose) Tick();
    // Cleared before RunToIdle so later purges and closes do not refill the trace.
    port.after = nullptr;
    EXPECT_EQ(Text(), c.expected(message, Now()));
    // Leaves the sequencer idle and its port closed before the next case starts.
    RunToIdle();
  }
}

TEST_F(SequencerTest, QueryReadsParsesAndShowsTheReply) {
  window.mode = 0;  // every field, the mode included, differs from what the reply holds
  port.reply = testing::ReferenceReply();
  port.write_polls = {kPending};
  // With both write and read each pending once, the query needs five ticks in all.
  port.read_polls = {kPending, kPending};

  seq.StartQuery();
  EXPECT_EQ(TakeLog(), kQueryOff);
  EXPECT_EQ(port.calls, (Calls{"open COM1", "purge", "write 26 @0"}));
  EXPECT_EQ(port.writes.at(0), ToBytes(BuildQueryMessage()));
  EXPECT_EQ(seq.State(), ExchangeState::kQueryWrite);

  Tick();
  EXPECT_EQ(seq.State(), ExchangeState::kQueryWrite);
  Tick();
  EXPECT_EQ(seq.State(), ExchangeState::kAwaitingReply);
  // Once the query write has finished, a read for the whole 96-byte reply starts, still within the
  // same tick.
  EXPECT_EQ(port.calls.back(), "read 96");
  Tick();
  Tick();
  EXPECT_EQ(seq.State(), ExchangeState::kAwaitingReply);
  EXPECT_TRUE(window.log.empty());

  Tick();
  const uint32_t t = Now();
  EXPECT_EQ(seq.State(), ExchangeState::kIdle);
  EXPECT_FALSE(seq.Busy());
  EXPECT_EQ(port.calls.back(), "close");
  EXPECT_EQ(window.fields[kFieldF1], "12,000");
  EXPECT_EQ(window.fields[kFieldF2], "12,250");
  EXPECT_EQ(window.fields[kFieldF3], "25,000");
  EXPECT_EQ(window.fields[kFieldF4], "65,000");
  EXPECT_EQ(window.fields[kFieldSync], " 4,875");
  EXPECT_EQ(window.fields[kFieldLevel], "118,0");  // the last answer's
  EXPECT_EQ(window.mode, 2);
  // The label is shown at its full 16 characters, trailing spaces included.
  EXPECT_EQ(window.fields[kFieldLabel], "KRT-01 GEN 3    ");
  EXPECT_EQ(window.fields[kFieldNumber], "3");
  EXPECT_EQ(window.charge, " 87%");
  const Log log = TakeLog();
  ASSERT_GE(log.size(), 4u);
  // The controls come back only after the fields are updated, as the last four entries.
  EXPECT_EQ(Log(log.end() - 4, log.end()),
            (Log{"button send on", "button get on", "button setgnum on", "fields on"}));
  EXPECT_TRUE(window.AllEnabled());
  EXPECT_EQ(Text(), Rec(msg::kPortOpened, 0u) + "COM1\n" + Rec(msg::kQueryStart, 0u) +
                        Rec(msg::kReceived, t, 96u) + Listing(port.reply) +
                        Rec(msg::kPortClosed, t));
}

TEST_F(SequencerTest, ShortWritesAreFollowedUpFromWhereTheyStopped) {
  struct Case {
    const char* name;
    Cmd command;
    std::deque<Poll> polls;
    Calls follow_ups;  // "write size @offset" after the first
  };
  // A write completing short is followed by one write of the rest from where it stopped. A
  // completed 0 restarts the whole 60 bytes, and 25 then 35 finish it. 61 of 60 counts as done
  // with no follow-up.
  const Case cases[] = {
      {"40 of 60", Cmd::kSettings, {Complete(40), Complete(20)}, {"write 20 @40"}},
      {"none, then pieces",
       Cmd::kSettings,
       {Complete(0), kPending, Complete(25), Complete(35)},
       {"write 60 @0", "write 35 @25"}},
      {"number in two", Cmd::kNumber, {Complete(5), Complete(7)}, {"write 7 @5"}},
      {"more than asked", Cmd::kSettings, {Complete(61)}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    trace.TraceCheck(true);
    port.calls.clear();
    port.writes.clear();
    port.write_polls = c.polls;
    Start(c.command);
    const Bytes message = port.writes.at(0);
    std::vector<std::string> more_lines;
    // Ten ticks are more than any case needs; the loop stops as soon as the message write is over.
    for (int i = 0; i < 10 && seq.State() == ExchangeState::kMessageWrite; ++i) {
      const std::size_t writes = port.writes.size();
      Tick();
      if (port.writes.size() > writes) {
        more_lines.push_back(
            Rec(msg::kWriteMore, Now(), static_cast<unsigned>(port.writes.back().size())));
      }
    }
    EXPECT_EQ(seq.State(), ExchangeState::kIdle);
    Calls follow_ups;
    for (const std::string& call : port.calls) {
      if (call.rfind("write", 0) == 0) follow_ups.push_back(call);
    }
    // Drops the first write, leaving only the follow-ups.
    follow_ups.erase(follow_ups.begin());
    EXPECT_EQ(follow_ups, c.follow_ups);
    // Each follow-up carries the message bytes from its logged offset onward.
    for (std::size_t i = 1; i < port.writes.size(); ++i) {
      const std::size_t offset =
          std::stoul(follow_ups[i - 1].substr(follow_ups[i - 1].find('@') + 1));
      EXPECT_EQ(port.writes[i],
                Bytes(message.begin() + offset, message.begin() + offset + port.writes[i].size()));
    }
    std::string more;
    for (const std::string& line : more_lines) more += line;
    const std::string text = Text();
    // The listing appears once, then one more-written record per follow-up with its size, then a
    // received record for the empty reply.
    EXPECT_NE(text.find(Listing(message) + more + Rec(msg::kReceived, Now(), 0u)),
              std::string::npos)
        << text;
    EXPECT_EQ(port.calls.back(), "close");
  }
}

TEST_F(SequencerTest, QueryWithoutAnswerPollsUntilThePortDeadline) {
  // The read was started at the first tick; the port gives up 692 ms later with nothing.
  port.reply.clear();
  // 34 pending polls and a completion with zero bytes end the read on the 35th tick after it
  // started.
  for (int i = 0; i < 34; ++i) port.read_polls.push_back(kPending);
  port.read_polls.push_back(Complete(0));
  // A snapshot of the fields before the query, to show that an empty reply changes none of them.
  const Log before = {window.fields.begin(), window.fields.end()};

  seq.StartQuery();
  Tick();
  const uint32_t read_start = Now();
  while (seq.State() == ExchangeState::kAwaitingReply) Tick();
  const uint32_t t = Now();
  EXPECT_EQ(t - read_start, 35u * 20);
  EXPECT_EQ(Log(window.fields.begin(), window.fields.end()), before);
  EXPECT_TRUE(window.AllEnabled());
  EXPECT_FALSE(seq.Busy());
  // An empty reply is still parsed and traced: a just-read record with two zeros, then the label
  // and battery records, then the close.
  EXPECT_EQ(Text(), Rec(msg::kPortOpened, 0u) + "COM1\n" + Rec(msg::kQueryStart, 0u) +
                        Rec(msg::kReceived, t, 0u) + "\n" + Rec(msg::kParseJust, t, 0u, 0u) +
                        Rec(msg::kParseLabel, t) + Rec(msg::kParseBattery, t) +
                        Rec(msg::kPortClosed, t));
}

TEST_F(SequencerTest, FailedOpenGivesEverythingBack) {
  struct Case {
    const char* name;
    Cmd command;
    int port_index;
    PortError error;
    Log log;
    std::string report;
  };
  // The report is the COM name, then the path in brackets when the error names one, then the
  // reason; an empty path leaves the brackets out. The log shows the click's controls going off,
  // the error box, and the same controls coming back.
  const Case cases[] = {
      {"settings",
       Cmd::kSettings,
       1,
       {PortError::Kind::kPermission, "/dev/ttyUSB1",
        "permission denied; add your user to the dialout group"},
       {"button send off", "button get off", "button setgnum off", "port error", "button send on",
        "button get on", "button setgnum on"},
       "COM2 (/dev/ttyUSB1): permission denied; add your user to the dialout "
       "group"},
      {"number",
       Cmd::kNumber,
       0,
       {PortError::Kind::kBusy, "/dev/ttyS0", "in use by another program"},
       {"button setgnum off", "port error", "button setgnum on"},
       "COM1 (/dev/ttyS0): in use by another program"},
      {"query",
       Cmd::kQuery,
       3,
       {PortError::Kind::kMissing, "", "no device is connected"},
       {"button send off", "button get off", "fields off", "port error", "button send on",
        "button get on", "fields on"},
       "COM4: no device is connected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    trace.TraceCheck(true);
    port.calls.clear();
    reports.clear();
    window.port = c.port_index;
    window.port_errors = 0;
    port.open_error = c.error;
    // Moves the clock so the closed record's time comes from this case and not from the fixture's
    // start.
    clock.Advance(100);
    std::size_t reported_before_box = 0;
    // Runs when the error box is shown, recording how many reasons were already reported.
    window.on_port_error = [&] { reported_before_box = reports.size(); };

    Start(c.command);
    EXPECT_EQ(TakeLog(), c.log);
    EXPECT_EQ(window.port_errors, 1);
    EXPECT_EQ(reports, Log{c.report});
    EXPECT_EQ(reported_before_box, 1u) << "the reason is out before the box waits for the user";
    // A failed open is still followed by a close, and nothing is written.
    EXPECT_EQ(port.calls, (Calls{"open COM" + std::to_string(c.port_index + 1), "close"}));
    EXPECT_TRUE(port.writes.empty());
    // Only the closed record is traced; no opened record appears for a port that did not open.
    EXPECT_EQ(Text(), Rec(msg::kPortClosed, Now()));
    EXPECT_EQ(seq.State(), ExchangeState::kIdle);
    EXPECT_FALSE(seq.PortOpen());
    EXPECT_FALSE(seq.Busy());
    // A tick after the failure makes no port call, so nothing of the failed exchange is left over.
    Tick();
    EXPECT_EQ(port.calls.size(), 2u);
  }
}

TEST_F(SequencerTest, QueryClickedDuringNumberWriteStartsWhenItEnds) {
  port.write_polls = {kPending};
  seq.StartNumberWrite();
  TakeLog();

  seq.StartQuery();
  EXPECT_EQ(TakeLog(), kQueryOff);
  // A second click of a request already kept changes nothing and keeps no second query.
  seq.StartQuery();
  EXPECT_TRUE(window.log.empty());
  EXPECT_EQ(port.calls, (Calls{"open COM1", "purge", "write 12 @0"}));
  EXPECT_EQ(seq.State(), ExchangeState::kMessageWrite);
  EXPECT_TRUE(seq.Busy());

  Tick();  // the number write is still pending: nothing moves
  EXPECT_EQ(port.calls.size(), 3u);
  EXPECT_EQ(seq.State(), ExchangeState::kMessageWrite);

  const std::size_t text_before = Text().size();
  Tick();
  const uint32_t t = Now();
  EXPECT_EQ(TakeLog(), (Log{"button send on", "button get on", "button setgnum on",
                            "button send off", "button get off", "fields off"}));
  EXPECT_EQ(port.calls, (Calls{"open COM1", "purge", "write 12 @0", "read 42", "wait", "close",
                               "open COM1", "purge", "write 26 @0"}));
  EXPECT_EQ(seq.State(), ExchangeState::kQueryWrite);
  // The number exchange's empty reply, the close, the reopen and the query heading are all traced
  // at the same tick time.
  EXPECT_EQ(Text().substr(text_before), Rec(msg::kReceived, t, 0u) + "\n" +
                                            Rec(msg::kPortClosed, t) + Rec(msg::kPortOpened, t) +
                                            "COM1\n" + Rec(msg::kQueryStart, t));

  RunToIdle();
  EXPECT_EQ(port.writes.size(), 2u);
  EXPECT_TRUE(window.AllEnabled());
}

TEST_F(SequencerTest, KeptRequestWritesTheFieldsAsTheyWereAtTheClick) {
  port.write_polls = {kPending};
  seq.StartNumberWrite();
  // F1 is set to its fixture value so that `at_click` matches what the kept click sees.
  window.fields[kFieldF1] = "12,250";
  const Bytes at_click = SettingsFromFields();
  seq.StartSettingsWrite();
  window.fields[kFieldF1] = "30,000";
  // Repeating the click does not replace the kept request's texts with the new F1.
  seq.StartSettingsWrite();
  ASSERT_NE(SettingsFromFields(), at_click);

  RunToIdle();
  ASSERT_EQ(port.writes.size(), 2u);
  EXPECT_EQ(port.writes[1], at_click);
  EXPECT_TRUE(window.AllEnabled());
}

TEST_F(SequencerTest, SeveralKeptRequestsStartInClickOrderAndKeepTheirControlsOff) {
  port.write_polls = {kPending};
  seq.StartNumberWrite();
  seq.StartQuery();
  seq.StartSettingsWrite();

  Tick();  // number write still pending
  Tick();  // number write ends, the query starts
  EXPECT_EQ(seq.State(), ExchangeState::kQueryWrite);
  EXPECT_FALSE(window.ButtonEnabled(CommandButton::kSend));
  EXPECT_FALSE(window.ButtonEnabled(CommandButton::kGet));
  EXPECT_FALSE(window.ButtonEnabled(CommandButton::kSetGNum));
  EXPECT_FALSE(window.fields_enabled);

  // Ticks through the query until the kept settings write starts; the settings button is still off
  // then.
  for (int i = 0; i < 10 && seq.State() != ExchangeState::kMessageWrite; ++i) Tick();
  EXPECT_EQ(seq.State(), ExchangeState::kMessageWrite);
  EXPECT_FALSE(window.ButtonEnabled(CommandButton::kSetGNum));
  RunToIdle();
  std::vector<std::size_t> sizes;
  for (const auto& w : port.writes) sizes.push_back(w.size());
  // Writes are in click order: number (12 bytes), query (26) and settings (60).
  EXPECT_EQ(sizes, (std::vector<std::size_t>{12, 26, 60}));
  EXPECT_TRUE(window.AllEnabled());
}

TEST_F(SequencerTest, KeptRequestWhosePortFailsGivesItsControlsBack) {
  port.write_polls = {kPending};
  seq.StartNumberWrite();
  seq.StartQuery();
  // Set after the number write has opened its port, so only the kept query's open fails.
  port.open_error = PortError{PortError::Kind::kMissing, "", "no device is connected"};
  Tick();
  Tick();
  EXPECT_EQ(window.port_errors, 1);
  EXPECT_EQ(seq.State(), ExchangeState::kIdle);
  EXPECT_FALSE(seq.Busy());
  EXPECT_TRUE(window.AllEnabled());
  EXPECT_EQ(port.writes.size(), 1u);
  // The kept request's failed open reports its reason once, like a clicked one.
  EXPECT_EQ(reports, Log{"COM1: no device is connected"});
}

// Dropping the kept requests (a signal's quit): the exchange under way runs to its end alone,
// and no control stays off for a request that will not start.
TEST_F(SequencerTest, DroppedRequestsNeverStartAndGiveTheirControlsBack) {
  struct Case {
    const char* name;
    Cmd running;
    std::vector<Cmd> kept;
    // The controls on right after the drop, while the running exchange still holds its own.
    std::string on;
    std::size_t size;  // of the one write
  };
  // `on` lists every control that is on, including ones the kept request never turned off. A query
  // running with a number kept gives back only setgnum. The number keeping its own setgnum leaves
  // send, get and fields on. A settings write keeping send, get and setgnum frees only fields.
  const Case cases[] = {
      {"number kept during a Check", Cmd::kQuery, {Cmd::kNumber}, "setgnum", 26},
      {"settings kept during a number write",
       Cmd::kNumber,
       {Cmd::kSettings},
       "send get fields",
       12},
      {"Check kept during a settings write", Cmd::kSettings, {Cmd::kQuery}, "fields", 60},
      {"Check and settings kept during a number write",
       Cmd::kNumber,
       {Cmd::kQuery, Cmd::kSettings},
       "send get fields",
       12},
  };
  const auto on_now = [this] {
    std::string on;
    const auto add = [&on](bool is_on, const char* name) {
      if (is_on) on += on.empty() ? name : std::string(" ") + name;
    };
    add(window.ButtonEnabled(CommandButton::kSend), "send");
    add(window.ButtonEnabled(CommandButton::kGet), "get");
    add(window.ButtonEnabled(CommandButton::kSetGNum), "setgnum");
    add(window.fields_enabled, "fields");
    return on;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    port.calls.clear();
    port.writes.clear();
    port.write_polls = {kPending};
    Start(c.running);
    for (Cmd k : c.kept) Start(k);
    seq.DropQueued();
    EXPECT_EQ(on_now(), c.on);
    EXPECT_TRUE(seq.Busy());  // the running exchange goes on

    RunToIdle();
    ASSERT_EQ(port.writes.size(), 1u);
    EXPECT_EQ(port.writes[0].size(), c.size);
    // The dropped requests never open the port.
    EXPECT_EQ(std::count(port.calls.begin(), port.calls.end(), "open COM1"), 1);
    EXPECT_TRUE(window.AllEnabled());

    // Requests after the drop are kept and started as before.
    port.write_polls = {kPending};
    Start(c.running);
    for (Cmd k : c.kept) Start(k);
    RunToIdle();
    EXPECT_EQ(port.writes.size(), 2u + c.kept.size());
  }
}

// The drop comes while the box of a kept request whose port did not open is up: the requests
// kept after it do not start once the box is closed.
TEST_F(SequencerTest, RequestsDroppedDuringAPortErrorBoxDoNotStartAfterIt) {
  port.write_polls = {kPending};
  seq.StartNumberWrite();
  seq.StartQuery();
  seq.StartSettingsWrite();
  port.open_error = PortError{PortError::Kind::kMissing, "", "no device is connected"};
  // The query's failed open shows the box; the drop made then stops the settings write, even
  // though its port would now open.
  window.on_port_error = [this] {
    port.open_error.reset();  // the settings write's port would open
    seq.DropQueued();
  };
  RunToIdle();
  EXPECT_EQ(window.port_errors, 1);
  EXPECT_EQ(port.writes.size(), 1u);
  // The number exchange is followed only by the query's failed open and its close.
  EXPECT_EQ(port.calls, (Calls{"open COM1", "purge", "write 12 @0", "read 42", "wait", "close",
                               "open COM1", "close"}));
  EXPECT_TRUE(window.AllEnabled());
}

TEST_F(SequencerTest, IoFailureEndsTheExchangeWithWhatItHad) {
  struct Case {
    const char* name;
    Cmd command;
    std::deque<Poll> write_polls;
    std::deque<Poll> read_polls;
    std::size_t writes;
    std::size_t received;
    const char* f1;  // what F1 shows afterwards
  };
  // Only the query that fails after 26 bytes changes F1, because the two complete answers received
  // before the failure are still shown; the one with code 56 gives " 7,000". Every other case
  // leaves F1 as it was.
  const Case cases[] = {
      {"settings write fails after 40", Cmd::kSettings, {Failed(40)}, {Failed(0)}, 1, 0, "12,250"},
      {"settings reply fails after 10", Cmd::kSettings, {}, {Failed(10)}, 1, 10, "12,250"},
      {"query write fails", Cmd::kQuery, {Failed(3)}, {Failed(0)}, 1, 0, "12,250"},
      {"query reply fails after two answers",
       Cmd::kQuery,
       {},
       {kPending, Failed(26)},
       1,
       26,
       " 7,000"},
  };
  ExchangeResult last;
  // Keeps the last result, so each round's failure text can be checked.
  seq.SetFinished([&last](const ExchangeResult& r) { last = r; });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    window.fields[kFieldF1] = "12,250";
    reports.clear();
    // Twice in a row: the reason is reported once for each exchange.
    for (std::size_t round = 1; round <= 2; ++round) {
      trace.TraceCheck(true);
      port.calls.clear();
      port.writes.clear();
      port.reply.clear();
      Append(port.reply, BuildFrequencyAnswer(0, 0, 47, 56, 0));
      Append(port.reply, BuildFrequencyAnswer(0, 1, 47, 64, 0));
      // Pads the reply to 40 bytes, so a short failed read copies only its counted part.
      port.reply.resize(40, 0xAA);
      port.write_polls = c.write_polls;
      port.read_polls = c.read_polls;

      Start(c.command);
      RunToIdle(10);
      const uint32_t t = Now();
      EXPECT_EQ(seq.State(), ExchangeState::kIdle);
      EXPECT_FALSE(seq.PortOpen());
      EXPECT_TRUE(window.AllEnabled());
      EXPECT_EQ(port.writes.size(), c.writes);
      EXPECT_EQ(port.calls.back(), "close");
      EXPECT_EQ(reports.size(), round);
      EXPECT_EQ(reports.back(), "COM1: the device was disconnected");
      EXPECT_EQ(last.failure, "the device was disconnected");
      EXPECT_EQ(OutcomeLine(last), "") << "the failure's line has said why answers are missing";
      const Bytes got(port.reply.begin(), port.reply.begin() + c.received);
      // Exactly the bytes received before the failure are listed.
      EXPECT_NE(
          Text().find(Rec(msg::kReceived, t, static_cast<unsigned>(c.received)) + Listing(got)),
          std::string::npos)
          << Text();
      EXPECT_EQ(window.fields[kFieldF1], c.f1);
      const std::size_t calls = port.calls.size();
      // After the failed exchange a tick makes no port call.
      Tick();
      EXPECT_EQ(port.calls.size(), calls);
    }
  }
}

TEST_F(SequencerTest, OpenAndCloseTraceThePortAndCloseIsRepeatable) {
  window.port = 3;
  seq.OpenPort();
  EXPECT_TRUE(seq.PortOpen());
  // Opening also purges, as at the start of every exchange.
  EXPECT_EQ(port.calls, (Calls{"open COM4", "purge"}));
  clock.Advance(7);
  // Closing twice writes the closed record twice, both at the time of the close.
  seq.ClosePort();
  seq.ClosePort();
  EXPECT_FALSE(seq.PortOpen());
  EXPECT_EQ(Text(), Rec(msg::kPortOpened, 0u) + "COM4\n" + Rec(msg::kPortClosed, 7u) +
                        Rec(msg::kPortClosed, 7u));
}

// What each exchange hands over when it has ended: the command, the port, why it could not be
// opened or what failed, the reply's size and, for a query, what the parser made of it.
TEST_F(SequencerTest, EveryExchangeEndsWithItsResult) {
  std::vector<ExchangeResult> results;
  // The result arrives only after the port is closed and the controls are back.
  seq.SetFinished([&](const ExchangeResult& r) {
    EXPECT_FALSE(seq.PortOpen()) << "the port is closed first";
    EXPECT_TRUE(window.AllEnabled()) << "and the controls are back";
    results.push_back(r);
  });

  port.reply = Pattern(kWriteReplySize);
  seq.StartSettingsWrite();
  RunToIdle();
  port.reply = testing::ReferenceReply();
  seq.StartQuery();
  RunToIdle();
  // Flips a byte inside the third frequency answer so its checksum fails and the reply is
  // incomplete while keeping its full size.
  testing::FlipByte(port.reply, 2 * kFrequencyAnswerSize + 12);
  seq.StartQuery();
  RunToIdle();
  port.open_error = PortError{PortError::Kind::kBusy, "/dev/ttyS0", "busy"};
  // A failed open ends the exchange inside the click, so its result is in without any tick.
  seq.StartNumberWrite();

  ASSERT_EQ(results.size(), 4u);
  EXPECT_EQ(results[0].command, Command::kSettings);
  EXPECT_EQ(results[0].port_name, "COM1");
  EXPECT_EQ(results[0].received, kWriteReplySize);
  EXPECT_FALSE(results[0].answers);
  EXPECT_FALSE(results[0].port_error);
  EXPECT_TRUE(results[0].failure.empty());

  EXPECT_EQ(results[1].command, Command::kQuery);
  ASSERT_TRUE(results[1].answers);
  EXPECT_TRUE(results[1].answers->Complete());
  ASSERT_TRUE(results[2].answers);
  EXPECT_FALSE(results[2].answers->Complete());
  EXPECT_EQ(results[2].received, kReplySize);

  EXPECT_EQ(results[3].command, Command::kNumber);
  ASSERT_TRUE(results[3].port_error);
  EXPECT_EQ(results[3].port_error->kind, PortError::Kind::kBusy);

  EXPECT_EQ(reports, Log{"COM1 (/dev/ttyS0): busy"}) << "only failures are reported";
  EXPECT_EQ(OutcomeLine(results[0]), "");
  EXPECT_EQ(OutcomeLine(results[1]), "") << "a complete reply leaves no line";
  EXPECT_EQ(OutcomeLine(results[2]),
            "COM1: Answer incomplete: F3 rejected, bad checksum; label, number and battery not "
            "read");
  EXPECT_EQ(OutcomeLine(results[3]), "");
}

TEST_F(SequencerTest, AwaitsWriteProgressThenTheReplyOnThePortsDescriptor) {
  port.descriptor = 9;
  // While idle, no descriptor is awaited.
  EXPECT_EQ(seq.Awaiting().descriptor, -1) << "idle";
  port.write_polls = {kPending};
  port.read_polls = {kPending};
  port.reply = testing::ReferenceReply();
  seq.StartQuery();
  Sequencer::Wake wake = seq.Awaiting();
  EXPECT_EQ(wake.descriptor, 9);
  EXPECT_TRUE(wake.writable);
  EXPECT_FALSE(wake.readable);
  // Ticks come at any moment, early or late: a pending poll changes nothing.
  seq.Tick();
  EXPECT_EQ(seq.State(), ExchangeState::kQueryWrite);
  seq.Tick();
  wake = seq.Awaiting();
  EXPECT_EQ(seq.State(), ExchangeState::kAwaitingReply);
  EXPECT_TRUE(wake.readable);
  EXPECT_FALSE(wake.writable);
  // The pending read poll changes nothing; the next tick completes the read and ends the query.
  seq.Tick();
  seq.Tick();
  EXPECT_FALSE(seq.Busy());
  EXPECT_EQ(seq.Awaiting().descriptor, -1);

  seq.StartSettingsWrite();
  wake = seq.Awaiting();
  // A settings write also waits first for write progress.
  EXPECT_TRUE(wake.writable);
  EXPECT_FALSE(wake.readable);
}

TEST_F(SequencerTest, AWindowThatNamesADevicePathHasThatPathOpened) {
  window.port_name = "/dev/serial/by-id/usb-bench-3";
  seq.StartQuery();
  EXPECT_EQ(port.calls.front(), "open /dev/serial/by-id/usb-bench-3");
  // Compares the heading plus 30 characters: the 29-character path and its line feed.
  EXPECT_EQ(Text().substr(0, Rec(msg::kPortOpened, 0u).size() + 30),
            Rec(msg::kPortOpened, 0u) + "/dev/serial/by-id/usb-bench-3\n");
  port.open_error = PortError{PortError::Kind::kMissing, "/dev/serial/by-id/usb-bench-3", "gone"};
  // Finishes the running query; the open error affects only the next start.
  RunToIdle();
  seq.StartQuery();
  EXPECT_EQ(reports.back(), "/dev/serial/by-id/usb-bench-3: gone")
      << "a path is named once, not again in brackets";

  // The port's own reasons name the device already.
  port.open_error.reset();
  port.reason = "/dev/serial/by-id/usb-bench-3: the line hung up";
  // Makes the next query's reply read fail, so its failure reason is reported.
  port.read_polls = {Failed(0)};
  RunToIdle();
  seq.StartQuery();
  RunToIdle();
  // The reason already starts with the path, so it is reported unchanged, without the path added
  // in front.
  EXPECT_EQ(reports.back(), "/dev/serial/by-id/usb-bench-3: the line hung up");
}

}  // namespace
}  // namespace krt
