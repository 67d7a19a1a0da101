/*
 * Tests ParseAnswer on a reference reply of five frequency answers, a label answer and a battery
 * answer. Helpers reorder, set, flip, insert or cut its bytes, recomputing checksums where a field
 * alone should cause a refusal. Each case checks the trace lines, the ordered window updates and
 * the parse counters kept in a fixture that persists across cases. DescribeOutcome is checked on
 * the outcome ParseAnswer returns. In the expected trace, the number after "parse" equals the
 * count of frequency answers accepted so far; the label answer tried at 4 shows this.
 */
#include "protocol/answer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "protocol/frames.h"
#include "tests/support/bytes.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_window.h"
#include "tests/support/reference_reply.h"
#include "tests/support/trace_text.h"

namespace krt {
namespace {

using testing::Append;
using testing::Bytes;
using testing::Cut;
using testing::FakeClock;
using testing::FakeWindow;
using testing::FixChecksum;
using testing::FlipByte;
using testing::InsertGarbage;
using testing::kReferenceKrtNum;
using testing::ReferenceAnswer;
using testing::ReferenceReply;
using testing::SetByte;
using Lines = std::vector<std::string>;

// What the window shows for each answer of the reference reply.
const Lines kShown[5] = {{"F1 12,000", "level  79,5", "mode 0"},
                         {"F2 12,250", "level  87,1", "mode 1"},
                         {"F3 25,000", "level  94,6", "mode 2"},
                         {"F4 65,000", "level  99,9", "mode 1"},
                         {"sync  4,875", "level 118,0", "mode 2"}};
// The label and number lines appear only when the label answer is accepted, and the charge line
// only when the battery answer is too.
const Lines kLabelShown = {"label KRT-01 GEN 3    ", "number 3"};
const Lines kChargeShown = {"charge  87%"};

// Offsets of the label and battery answers inside the reference reply; all five frequency answers
// come before kLabelAt.
constexpr std::size_t kLabelAt = testing::kReferenceLabelAt;
constexpr std::size_t kBatteryAt = testing::kReferenceBatteryAt;

// Frequency answers have one size and start at offset 0, so AnswerAt(2) is 2 *
// kFrequencyAnswerSize, where F3 begins.
std::size_t AnswerAt(int i) {
  return static_cast<std::size_t>(i) * kFrequencyAnswerSize;
}

// The reference reply's frequency answers in `order`.
Bytes FrequencyAnswers(std::initializer_list<int> order) {
  // Indices may repeat or be left out, giving replies with answers missing, doubled or out of
  // order.
  Bytes bytes;
  for (int i : order) Append(bytes, ReferenceAnswer(i));
  return bytes;
}

// `bytes`, then the reference reply's label and battery answers.
Bytes Tail(Bytes bytes) {
  Append(bytes, testing::ReferenceLabelAnswer());
  Append(bytes, testing::ReferenceBatteryAnswer());
  return bytes;
}

// Window updates come in arrival order, so the indices are expanded in the order given and the
// extra line groups follow.
Lines Shown(std::initializer_list<int> answers, std::initializer_list<Lines> more = {}) {
  Lines out;
  for (int i : answers) out.insert(out.end(), kShown[i].begin(), kShown[i].end());
  for (const Lines& m : more) out.insert(out.end(), m.begin(), m.end());
  return out;
}

// After the first answer is rejected the other four are accepted, the label answer is taken
// for a fifth frequency answer, and the battery answer's sync byte ends the search.
Lines AfterFirstRejected(const std::string& first) {
  return {first, "ERROR: parse 4, PLen 18", "ERROR: parse 4, just 8 bytes",
          "ERROR: parse PackAnswer4", "ERROR: parse PackAnswer8"};
}

// Changes one byte of the first answer and recomputes only that answer's checksum, so a refusal
// comes from the field itself.
Bytes FirstAnswerWith(std::size_t offset, uint8_t value) {
  Bytes bytes = ReferenceReply();
  SetByte(bytes, offset, value);
  FixChecksum(bytes, 0, kFrequencyAnswerSize);
  return bytes;
}

// Shifting the reply and cutting it back to kReplySize drops its last k bytes, the battery
// answer's first.
Bytes GarbageInFront(std::size_t k) {
  Bytes bytes = ReferenceReply();
  InsertGarbage(bytes, 0, k);
  Cut(bytes, kReplySize);
  return bytes;
}

// record is the value counters_.record must hold afterwards, equal in these cases to the number of
// frequency answers accepted, repeats included.
struct ParseCase {
  const char* name;
  std::function<Bytes()> reply;
  Lines trace;    // after the "  250 - " prefix
  Lines updates;  // every window change, in order
  uint8_t record;
};

// Garbage in front costs bytes at the end: 1 to 9 bytes lose only the battery answer, 10 to 31 the
// label answer too, and 32 or more reach the fifth frequency answer, which is then refused as too
// short.
const ParseCase kCases[] = {
    {"clean reply", ReferenceReply, {}, Shown({0, 1, 2, 3, 4}, {kLabelShown, kChargeShown}), 5},
    {"garbage 1",
     [] { return GarbageInFront(1); },
     {"ERROR: parse PackAnswer8"},
     Shown({0, 1, 2, 3, 4}, {kLabelShown}),
     5},
    {"garbage 9",
     [] { return GarbageInFront(9); },
     {"ERROR: parse PackAnswer8"},
     Shown({0, 1, 2, 3, 4}, {kLabelShown}),
     5},
    {"garbage 10",
     [] { return GarbageInFront(10); },
     {"ERROR: parse PackAnswer4", "ERROR: parse PackAnswer8"},
     Shown({0, 1, 2, 3, 4}),
     5},
    {"garbage 31",
     [] { return GarbageInFront(31); },
     {"ERROR: parse PackAnswer4", "ERROR: parse PackAnswer8"},
     Shown({0, 1, 2, 3, 4}),
     5},
    {"garbage 32",
     [] { return GarbageInFront(32); },
     {"ERROR: parse 4, just 11 bytes", "ERROR: parse PackAnswer4", "ERROR: parse PackAnswer8"},
     Shown({0, 1, 2, 3}),
     4},
    {"garbage 44",
     [] { return GarbageInFront(44); },
     {"ERROR: parse 4, just 0 bytes", "ERROR: parse PackAnswer4", "ERROR: parse PackAnswer8"},
     Shown({0, 1, 2, 3}),
     4},
    {"bad checksum in F3",
     [] {
       // After F3 is refused, F4 and F5 are counted as 2 and 3, so the label answer is the one
       // tried at 4.
       Bytes bytes = ReferenceReply();
       FlipByte(bytes, AnswerAt(2) + kFrequencyAnswerSize - 1);
       return bytes;
     },
     {"ERROR: parse 2, CRC", "ERROR: parse 4, PLen 18", "ERROR: parse 4, just 8 bytes",
      "ERROR: parse PackAnswer4", "ERROR: parse PackAnswer8"},
     Shown({0, 1, 3, 4}),
     4},
    {"only four answers",
     [] {
       // With only four frequency answers the label answer is tried as the fifth and refused for
       // its length field.
       return Tail(FrequencyAnswers({0, 1, 2, 3}));
     },
     {"ERROR: parse 4, PLen 18", "ERROR: parse 4, just 8 bytes", "ERROR: parse PackAnswer4",
      "ERROR: parse PackAnswer8"},
     Shown({0, 1, 2, 3}),
     4},
    {"exactly five answers",
     [] {
       return FrequencyAnswers({0, 1, 2, 3, 4});
     },
     {"ERROR: parse PackAnswer4", "ERROR: parse PackAnswer8"},
     Shown({0, 1, 2, 3, 4}),
     5},
    {"label answer rejected",
     [] {
       // Flips the label answer's last byte. Once the label is refused, the battery answer is not
       // shown either, though its bytes are intact.
       Bytes bytes = ReferenceReply();
       FlipByte(bytes, kBatteryAt - 1);
       return bytes;
     },
     {"ERROR: parse PackAnswer4", "ERROR: parse PackAnswer8"},
     Shown({0, 1, 2, 3, 4}),
     5},
    {"label answer with a bad generator number",
     [] {
       Bytes bytes = ReferenceReply();
       // The generator number is changed and the checksum recomputed, so only the number causes
       // the refusal.
       SetByte(bytes, kLabelAt + 4, 8);
       FixChecksum(bytes, kLabelAt, kLabelAnswerSize);
       return bytes;
     },
     {"ERROR: parse PackAnswer4", "ERROR: parse PackAnswer8"},
     Shown({0, 1, 2, 3, 4}),
     5},
    {"stray byte before the label answer",
     [] {
       Bytes bytes = ReferenceReply();
       InsertGarbage(bytes, kLabelAt, 1);
       Cut(bytes, kReplySize);
       return bytes;
     },
     {"ERROR: parse PackAnswer4", "ERROR: parse PackAnswer8"},
     Shown({0, 1, 2, 3, 4}),
     5},
    {"battery answer with a bad length",
     [] {
       Bytes bytes = ReferenceReply();
       SetByte(bytes, kBatteryAt + 2, 6);
       FixChecksum(bytes, kBatteryAt, kBatteryAnswerSize);
       return bytes;
     },
     {"ERROR: parse PackAnswer8"},
     Shown({0, 1, 2, 3, 4}, {kLabelShown}),
     5},
    {"stray sync byte before the first answer",
     [] {
       Bytes bytes = ReferenceReply();
       // The extra sync byte is taken as a frame start, and its type is read from the real first
       // answer's sync byte, so it is refused before F1 is found.
       bytes.insert(bytes.begin(), kSync);
       Cut(bytes, kReplySize);
       return bytes;
     },
     {"ERROR: parse 0, PackType 85", "ERROR: parse PackAnswer8"},
     Shown({0, 1, 2, 3, 4}, {kLabelShown}),
     5},
    {"PLen 0x0109", [] { return FirstAnswerWith(3, 0x01); },
     AfterFirstRejected("ERROR: parse 0, PLen 9"), Shown({1, 2, 3, 4}), 4},
    {"PackType 1", [] { return FirstAnswerWith(1, 0x01); },
     AfterFirstRejected("ERROR: parse 0, PackType 1"), Shown({1, 2, 3, 4}), 4},
    {"KRTNum 8", [] { return FirstAnswerWith(4, 8); },
     AfterFirstRejected("ERROR: parse 0, KRTNum 8"), Shown({1, 2, 3, 4}), 4},
    {"FrNum 5", [] { return FirstAnswerWith(5, 5); }, AfterFirstRejected("ERROR: parse 0, FrNum 5"),
     Shown({1, 2, 3, 4}), 4},
    {"answers out of order, one repeated, F4 missing",
     [] {
       // F1 arrives twice. The second copy, built with other values, updates the display again,
       // and with F4 missing the record still reaches 5.
       Bytes bytes = FrequencyAnswers({4, 2, 0});
       Append(bytes, BuildFrequencyAnswer(kReferenceKrtNum, 0, 10, 40, 0));
       Append(bytes, ReferenceAnswer(1));
       return Tail(bytes);
     },
     {},
     Shown({4, 2, 0},
           {{"F1  5,000", "level  72,0", "mode 0"}, kShown[1], kLabelShown, kChargeShown}),
     5},
    {"empty reply",
     [] { return Bytes{}; },
     {"ERROR: parse 0, just 0 bytes", "ERROR: parse PackAnswer4", "ERROR: parse PackAnswer8"},
     {},
     0},
    {"no sync byte at all",
     [] { return Bytes(40, 0xAA); },
     {"ERROR: parse 0, just 0 bytes", "ERROR: parse PackAnswer4", "ERROR: parse PackAnswer8"},
     {},
     0},
    {"mode byte 0x0B selects the last mode",
     [] {
       // Only F1's mode line changes; the other answers and their displays are untouched.
       Bytes bytes = ReferenceReply();
       SetByte(bytes, 11, 0x0B);
       FixChecksum(bytes, 0, kFrequencyAnswerSize);
       return bytes;
     },
     {},
     Shown({}, {{"F1 12,000", "level  79,5", "mode 2"},
                kShown[1],
                kShown[2],
                kShown[3],
                kShown[4],
                kLabelShown,
                kChargeShown}),
     5},
    {"label ABC and zeros",
     [] {
       // The label is padded with spaces to its full width, and label and battery answers built
       // with 7 show number 8.
       Bytes bytes = FrequencyAnswers({0, 1, 2, 3, 4});
       Append(bytes, BuildLabelAnswer(7, testing::LabelBytes("ABC")));
       Append(bytes, BuildBatteryAnswer(7, 0));
       return bytes;
     },
     {},
     Shown({0, 1, 2, 3, 4}, {{"label ABC             ", "number 8", "charge  0%"}}),
     5},
    {"kHz parts below a step",
     [] {
       Bytes bytes = ReferenceReply();
       for (int i : {0, 4}) {  // MHz 0, kHz 124: code 0
         SetByte(bytes, AnswerAt(i) + 7, 124);
         SetByte(bytes, AnswerAt(i) + 8, 0);
         SetByte(bytes, AnswerAt(i) + 9, 0);
         FixChecksum(bytes, AnswerAt(i), kFrequencyAnswerSize);
       }
       SetByte(bytes, AnswerAt(1) + 7, 249);  // 12 MHz + 249 kHz: 12,125
       FixChecksum(bytes, AnswerAt(1), kFrequencyAnswerSize);
       return bytes;
     },
     {},
     Shown({}, {{"F1  0,000", "level  79,5", "mode 0"},
                {"F2 12,125", "level  87,1", "mode 1"},
                kShown[2],
                kShown[3],
                {"sync  4,875", "level 118,0", "mode 2"},
                kLabelShown,
                kChargeShown}),
     5},
};

// counters_, trace_ and window_ live across all cases of a test, so each expectation must hold
// regardless of what an earlier parse left behind.
class ParseAnswerTest : public ::testing::Test {
 protected:
  ParseAnswerTest() { clock_.Set(1250); }

  // Parses `bytes` from an exactly sized buffer; returns the trace split into lines.
  Lines Parse(const Bytes& bytes, std::size_t count) {
    const std::vector<uint8_t> buffer(bytes.begin(), bytes.end());
    // The count is narrowed to uint8_t, so a reply longer than 255 bytes could not be passed
    // whole.
    ParseAnswer(buffer.data(), static_cast<uint8_t>(count), counters_, trace_, window_);
    return testing::Lines(trace_.Text());
  }

  static Lines Prefixed(const Lines& messages) {
    Lines out;
    for (const std::string& m : messages) out.push_back("  250 - " + m);
    return out;
  }

  // The clock starts at 1000 and the constructor moves it to 1250; every expected trace line
  // carries the prefix "  250 - ".
  FakeClock clock_{1000};
  Trace trace_{clock_};
  FakeWindow window_;
  // Starting values of 7 mean a record of 0, or a sum matching the size, cannot come from the
  // fixture's own starting state.
  ParseCounters counters_{7, 7, 7};
};

TEST_F(ParseAnswerTest, ReferenceReplyHasSyncBytesOnlyAtFrameStarts) {
  const Bytes bytes = ReferenceReply();
  ASSERT_EQ(bytes.size(), kReplySize);
  // Seven frames, five frequency answers plus label and battery, so no data byte anywhere equals
  // kSync.
  EXPECT_EQ(std::count(bytes.begin(), bytes.end(), kSync), 7);
}

TEST_F(ParseAnswerTest, TracesRejectionsAndShowsAcceptedAnswers) {
  for (const ParseCase& c : kCases) {
    SCOPED_TRACE(c.name);
    trace_.TraceCheck(true);
    window_ = FakeWindow();
    const Bytes bytes = c.reply();
    // ParseAnswer takes its count as one byte.
    ASSERT_LE(bytes.size(), 255u);
    EXPECT_EQ(Parse(bytes, bytes.size()), Prefixed(c.trace));
    EXPECT_EQ(window_.log, c.updates);
    EXPECT_EQ(counters_.record, c.record);
    // Every byte up to the count is either consumed or left remaining, whatever was refused.
    EXPECT_EQ(counters_.position + counters_.remaining, bytes.size());
  }
}

// Position reaches kReplySize with nothing remaining.
TEST_F(ParseAnswerTest, CleanReplyConsumesEveryByte) {
  Parse(ReferenceReply(), kReplySize);
  EXPECT_EQ(counters_.position, kReplySize);
  EXPECT_EQ(counters_.remaining, 0);
  EXPECT_EQ(window_.fields[kFieldLabel], "KRT-01 GEN 3    ");
  EXPECT_EQ(window_.fields[kFieldNumber], "3");
  EXPECT_EQ(window_.fields[kFieldSync], " 4,875");
  EXPECT_EQ(window_.mode, 2) << "the last accepted answer decides the mode";
  EXPECT_EQ(window_.fields[kFieldLevel], "118,0") << "and the level";
  EXPECT_EQ(window_.charge, " 87%");
}

TEST_F(ParseAnswerTest, ReadsNothingPastTheReceivedCount) {
  // The bytes after the count are a good label and battery answer; they must stay unseen.
  EXPECT_EQ(Parse(ReferenceReply(), kLabelAt),
            Prefixed({"ERROR: parse PackAnswer4", "ERROR: parse PackAnswer8"}));
  // The five frequency answers before the count are all still shown.
  EXPECT_EQ(window_.log, Shown({0, 1, 2, 3, 4}));
}

// Parsing an empty reply after a clean one gives three trace lines and no window change, so every
// earlier field and the charge stay displayed.
TEST_F(ParseAnswerTest, RejectedAnswersKeepEarlierDisplays) {
  Parse(ReferenceReply(), kReplySize);
  window_.log.clear();
  EXPECT_EQ(Parse(Bytes{}, 0).size(), 3u);
  EXPECT_TRUE(window_.log.empty());
  EXPECT_EQ(window_.fields[kFieldF3], "25,000");
  EXPECT_EQ(window_.charge, " 87%");
  EXPECT_EQ(counters_.record, 0) << "counters start again for every reply";
}

// What the user is told about a reply that did not give every value.
TEST_F(ParseAnswerTest, OutcomeSaysWhatWasRefusedAndWhatWasNotRead) {
  struct Case {
    const char* name;
    std::function<Bytes()> reply;
    const char* said;
  };
  // A refused answer is named with its reason. A missing one, or one whose index matches no
  // frequency, is only listed as not read.
  const Case cases[] = {
      {"clean reply", ReferenceReply, ""},
      {"nothing", [] { return Bytes{}; }, "No answer from the generator"},
      {"bad checksum in F3",
       [] {
         Bytes bytes = ReferenceReply();
         FlipByte(bytes, AnswerAt(2) + kFrequencyAnswerSize - 1);
         return bytes;
       },
       "Answer incomplete: F3 rejected, bad checksum; label, number and battery not read"},
      {"bad generator number in F1", [] { return FirstAnswerWith(4, 8); },
       "Answer incomplete: F1 rejected, bad generator number; label, number and battery not "
       "read"},
      {"index 5 names no frequency", [] { return FirstAnswerWith(5, 5); },
       "Answer incomplete: F1, label, number and battery not read"},
      {"five frequencies only",
       [] {
         return FrequencyAnswers({0, 1, 2, 3, 4});
       },
       "Answer incomplete: label, number and battery not read"},
      {"battery cut off", [] { return GarbageInFront(1); }, "Answer incomplete: battery not read"},
      {"refused, then read again",
       [] {
         // F2 comes first with its last byte flipped and is refused, then arrives intact later, so
         // nothing is missing.
         Bytes bytes = FrequencyAnswers({1, 0, 1, 2, 3, 4});
         FlipByte(bytes, kFrequencyAnswerSize - 1);
         return Tail(bytes);
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes bytes = c.reply();
    const std::vector<uint8_t> buffer(bytes.begin(), bytes.end());
    const AnswerOutcome outcome =
        ParseAnswer(buffer.data(), static_cast<uint8_t>(bytes.size()), counters_, trace_, window_);
    // received is the count passed in.
    EXPECT_EQ(outcome.received, bytes.size());
    EXPECT_EQ(DescribeOutcome(outcome), c.said);
    // Complete() is true exactly when the description is empty.
    EXPECT_EQ(outcome.Complete(), std::string(c.said).empty());
  }
}

}  // namespace
}  // namespace krt
