/*
 * Tests the Trace buffer against a FakeClock. Each record is a printf format whose "%5u - " prefix
 * is filled with Elapsed(), the milliseconds since the start tick. TraceCheck(false) keeps the
 * text below kWrapAt and empties it once a record has reached or passed that length, adding one to
 * Generation(); TraceCheck(true) empties it at any length. Record appends and then runs that
 * check, and the wrap observer is called while the old text is still there. TraceAppend alone
 * never wraps and stops at kSize - 1 bytes, while TraceDump checks for the wrap after every byte
 * it lists.
 */
#include "trace/trace.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/fake_clock.h"
#include "tests/support/trace_text.h"
#include "trace/messages.h"

namespace krt {
namespace {

using testing::FakeClock;
using testing::Lines;

// Brings the trace length to `target` with plain filler records and no wrap check.
void FillTo(Trace& trace, uint16_t target) {
  // "%*s" with an empty string writes `chunk` blanks, at most 1000 per call; filling from 0 to
  // 2500 takes 1000, 1000, then 500.
  while (trace.Length() < target) {
    const int chunk = std::min(1000, target - trace.Length());
    trace.TraceAppend("%*s", chunk, "");
  }
}

TEST(TraceTest, PrefixCarriesElapsedMillisecondsSinceCreation) {
  struct Case {
    uint32_t start;
    std::optional<uint32_t> taken_again;  // when the start tick is taken once more
    uint32_t now;
    const char* prefix;
  };
  // 99999 fills the five-digit field exactly and 123456 widens it. In the wrap case the unsigned
  // difference 0x10 - 0xFFFFFFF0 is 16 + 16 = 32. In the last case TakeStartTick moves the start
  // to 1500, so 1542 reads as 42, not 542.
  const Case cases[] = {
      {1000, {}, 1000, "    0 - "},        {1000, {}, 1042, "   42 - "},
      {0, {}, 99999, "99999 - "},          {5, {}, 123461, "123456 - "},
      {0xFFFFFFF0u, {}, 0x10, "   32 - "},  // the tick counter wrapped in between
      {1000, 1500, 1542, "   42 - "},       // the window took it at the end of its set-up
  };
  for (const Case& c : cases) {
    FakeClock clock(c.start);
    Trace trace(clock);
    if (c.taken_again) {
      clock.Set(*c.taken_again);
      trace.TakeStartTick();
    }
    clock.Set(c.now);
    // kParseLabel takes only the elapsed time, so no further argument is passed.
    trace.TraceAppend(msg::kParseLabel, trace.Elapsed());
    EXPECT_EQ(trace.Text(), std::string(c.prefix) + "ERROR: parse PackAnswer4\n") << c.prefix;
  }
}

TEST(TraceTest, CyrillicRecordsAreWindows1251Bytes) {
  struct Case {
    const char* format;
    const char* expected;
  };
  // The expected bytes are Windows-1251, not UTF-8. kReceived fills its count from 96u;
  // kPortClosed has no place for it, and printf ignores an extra argument.
  const Case cases[] = {
      {msg::kPortClosed, "    7 - \xC7\xE0\xEA\xF0\xFB\xF2 \xEF\xEE\xF0\xF2\n"},
      {msg::kReceived,
       "    7 - \xCF\xF0\xE8\xB8\xEC: \xEF\xEE\xEB\xF3\xF7\xE5\xED\xEE 96 \xE1\xE0\xE9\xF2\n"},
  };
  for (const Case& c : cases) {
    FakeClock clock;
    Trace trace(clock);
    clock.Set(7);
    trace.TraceAppend(c.format, trace.Elapsed(), 96u);
    EXPECT_EQ(trace.Text(), c.expected);
  }
  EXPECT_STREQ(msg::kAppTitle, "\xCA\xEE\xED\xF4\xE8\xE3\xF3\xF0\xE0\xF6\xE8\xFF \xCA\xD0\xD2");
}

TEST(TraceTest, RecordStartingJustBelowTheWrapIsWrittenWholeThenReset) {
  FakeClock clock;
  Trace trace(clock);
  FillTo(trace, Trace::kWrapAt - 1);
  trace.TraceCheck(false);
  ASSERT_EQ(trace.Length(), Trace::kWrapAt - 1) << "below the wrap the check keeps the text";
  const uint32_t generation = trace.Generation();

  // This record crosses kWrapAt and is still written whole, because TraceAppend runs no wrap
  // check.
  trace.TraceAppend(msg::kParseCrc, trace.Elapsed(), 3u);
  const std::string_view record = "    0 - ERROR: parse 3, CRC\n";
  EXPECT_EQ(trace.Length(), Trace::kWrapAt - 1 + record.size());
  EXPECT_EQ(trace.Text().substr(Trace::kWrapAt - 1), record);

  // Now past the wrap, the same check empties the text and starts the next generation.
  trace.TraceCheck(false);
  EXPECT_EQ(trace.Length(), 0);
  EXPECT_EQ(trace.Generation(), generation + 1);

  trace.TraceAppend(msg::kParseLabel, trace.Elapsed());
  EXPECT_EQ(trace.Text(), "    0 - ERROR: parse PackAnswer4\n");
}

TEST(TraceTest, RecordAppendsThenRunsTheWrapCheck) {
  FakeClock clock;
  Trace trace(clock);
  const std::string_view record = "    0 - ERROR: parse 3, CRC\n";
  std::string at_wrap;
  trace.SetWrapObserver([&] { at_wrap = trace.Text().substr(Trace::kWrapAt - 1); });

  // This record lands far below kWrapAt, so the check inside Record leaves the text as it is.
  trace.Record(msg::kParseCrc, trace.Elapsed(), 3u);
  EXPECT_EQ(trace.Text(), record) << "below the wrap the record stays";
  FillTo(trace, Trace::kWrapAt - 1);
  // Starting at kWrapAt - 1, this record crosses the wrap. The observer copies it before the check
  // empties the text, and the generation goes from 0 to 1.
  trace.Record(msg::kParseCrc, trace.Elapsed(), 3u);
  EXPECT_EQ(at_wrap, record) << "written whole before the check";
  EXPECT_EQ(trace.Length(), 0);
  EXPECT_EQ(trace.Generation(), 1u);
}

// A viewer that copies the text as it grows loses nothing across a wrap: it is told before
// the old text is left behind.
TEST(TraceTest, WrapObserverSeesTheOldTextBeforeTheWrap) {
  FakeClock clock;
  Trace trace(clock);
  std::string copied;
  std::size_t copied_length = 0;
  // Copies only what was added since the last copy, so calling it again after any append never
  // copies a byte twice.
  auto take_new = [&] {
    copied += trace.Text().substr(copied_length);
    copied_length = trace.Length();
  };
  // Takes what is left of the old text, then counts the next copy from 0, because the text is
  // about to start again.
  trace.SetWrapObserver([&] {
    take_new();
    copied_length = 0;
  });

  FillTo(trace, Trace::kWrapAt - 1);
  trace.TraceCheck(false);
  take_new();
  trace.TraceAppend(msg::kParseCrc, trace.Elapsed(), 3u);
  trace.TraceCheck(false);
  trace.TraceAppend(msg::kParseLabel, trace.Elapsed());
  take_new();

  // After the wrap, the copy goes on with the new text right behind the old one.
  const std::string_view after = "    0 - ERROR: parse 3, CRC\n    0 - ERROR: parse PackAnswer4\n";
  EXPECT_EQ(copied.size(), Trace::kWrapAt - 1 + after.size());
  EXPECT_EQ(copied.substr(Trace::kWrapAt - 1), after);

  trace.SetWrapObserver({});
  // With an empty observer the forced check still empties the text, and nothing is called.
  trace.TraceCheck(true);
  EXPECT_EQ(trace.Length(), 0) << "an empty observer is not called";
}

TEST(TraceTest, ResetEmptiesAtAnyLength) {
  FakeClock clock;
  Trace trace(clock);
  trace.TraceAppend("abc");
  trace.TraceCheck(true);
  EXPECT_EQ(trace.Length(), 0);
  EXPECT_EQ(trace.Generation(), 1u);
  trace.TraceCheck(true);
  EXPECT_EQ(trace.Generation(), 2u);
}

TEST(TraceTest, AppendWithoutChecksIsCutAtTheEndOfTheBuffer) {
  FakeClock clock;
  Trace trace(clock);
  // Ten bytes are left, one of them for the terminator, so 9 of the 16 characters fit. The length
  // stays at kSize - 1, and a later append adds nothing.
  FillTo(trace, Trace::kSize - 10);
  trace.TraceAppend("%s", "0123456789abcdef");
  EXPECT_EQ(trace.Length(), Trace::kSize - 1);
  EXPECT_EQ(trace.Text().substr(Trace::kSize - 10), "012345678");
  trace.TraceAppend("more");
  EXPECT_EQ(trace.Length(), Trace::kSize - 1);
}

TEST(TraceTest, ListingHoldsEighteenBytesPerLine) {
  struct Case {
    std::size_t count;
    std::vector<std::size_t> values_per_line;
  };
  // Each value takes 4 characters, and a line feed follows every 18th value and the end of the
  // listing. So 18 values leave an empty last line, 0 values give one empty line, and 60 give 18 +
  // 18 + 18 + 6.
  const Case cases[] = {
      {0, {0}}, {1, {1}}, {17, {17}}, {18, {18, 0}}, {36, {18, 18, 0}}, {60, {18, 18, 18, 6}},
  };
  for (const Case& c : cases) {
    FakeClock clock;
    Trace trace(clock);
    std::vector<uint8_t> bytes(c.count);
    // Multiplying by 37 and wrapping at 256 gives values that differ from line to line.
    for (std::size_t i = 0; i < c.count; ++i) bytes[i] = static_cast<uint8_t>(i * 37);
    trace.TraceDump(bytes.data(), bytes.size());

    const std::vector<std::string> lines = Lines(trace.Text());
    ASSERT_EQ(lines.size(), c.values_per_line.size()) << c.count;
    std::size_t next = 0;
    for (std::size_t l = 0; l < lines.size(); ++l) {
      EXPECT_EQ(lines[l].size(), 4 * c.values_per_line[l]) << c.count << " line " << l;
      std::istringstream in(lines[l]);
      for (unsigned v; in >> v; ++next) {
        ASSERT_LT(next, bytes.size());
        EXPECT_EQ(v, bytes[next]);
      }
    }
    EXPECT_EQ(next, c.count);
  }
}

TEST(TraceTest, ListingValuesAreThreeDigitsWithALeadingBlank) {
  FakeClock clock;
  Trace trace(clock);
  const uint8_t bytes[] = {0, 7, 85, 255};
  trace.TraceDump(bytes, sizeof bytes);
  EXPECT_EQ(trace.Text(), " 000 007 085 255\n");
}

TEST(TraceTest, ListingChecksForTheWrapAfterEveryByte) {
  FakeClock clock;
  Trace trace(clock);
  // Twenty characters below the wrap is five 4-character values. The fifth reaches kWrapAt, its
  // check empties the text, and values 5 to 9 start the new generation.
  FillTo(trace, Trace::kWrapAt - 20);
  const uint8_t bytes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  trace.TraceDump(bytes, sizeof bytes);
  // The fifth value reaches the wrap; the rest start again at the beginning.
  EXPECT_EQ(trace.Text(), " 005 006 007 008 009\n");
  EXPECT_EQ(trace.Generation(), 1u);
}

}  // namespace
}  // namespace krt
