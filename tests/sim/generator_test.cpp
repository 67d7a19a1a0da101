/*
 * Drives the simulated generator with protocol frames built by the protocol/fields helpers, and
 * compares its output with replies assembled from the same helpers. A Rig owns a Generator and
 * collects its log lines; Feed pushes bytes through Receive in chunks of any size and returns what
 * the generator wrote back. Settings and number messages change the state without output, a query
 * message is answered with seven answers for that state, and Faults reshape that reply. Bad or
 * unknown frames must leave the state alone and let the parser find the next good frame.
 */
#include "sim/generator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "protocol/fields.h"
#include "tests/support/bytes.h"

namespace krt::sim {
namespace {

using testing::Bytes;
using testing::Concat;
using testing::ToBytes;

// The whole query message, a run of 4-byte query frames; tests slice it to send only some of them.
Bytes Query() {
  return ToBytes(BuildQueryMessage());
}

// The seven answers a query message must get for `s`, in order.
std::vector<Bytes> Answers(const GeneratorState& s) {
  // Answers carry the generator number less one, so the default number 1 is sent as 0 and number 3
  // as 2.
  const auto krt = static_cast<uint8_t>(s.number - 1);
  std::vector<Bytes> answers;
  for (uint8_t i = 0; i < 5; ++i) {
    answers.push_back(ToBytes(BuildFrequencyAnswer(krt, i, s.level_code, s.frequency[i], s.mode)));
  }
  answers.push_back(ToBytes(BuildLabelAnswer(krt, s.label)));
  answers.push_back(ToBytes(BuildBatteryAnswer(krt, s.battery)));
  return answers;
}

Bytes Reply(const GeneratorState& s) {
  Bytes all;
  for (const Bytes& a : Answers(s)) all.insert(all.end(), a.begin(), a.end());
  return all;
}

struct Rig {
  // log is declared before generator, so it is already constructed when the generator's logging
  // callback can first run.
  explicit Rig(Faults faults = {}, GeneratorState state = {})
      : generator(state, faults, [this](std::string_view line) { log.emplace_back(line); }) {}

  // chunk 0 feeds everything in one Receive; smaller chunks split frames across calls, so partial
  // frames must be kept between them.
  Bytes Feed(const Bytes& in, std::size_t chunk = 0) {
    Bytes out;
    if (chunk == 0) chunk = in.size();
    for (std::size_t i = 0; i < in.size(); i += chunk) {
      generator.Receive(in.data() + i, std::min(chunk, in.size() - i), out);
    }
    return out;
  }
  bool Logged(const std::string& line) const {
    return std::find(log.begin(), log.end(), line) != log.end();
  }

  std::vector<std::string> log;
  Generator generator;
};

TEST(Generator, DefaultStateAnswersTheQueryWithTheFullReply) {
  Rig rig;
  const Bytes reply = rig.Feed(Query());
  ASSERT_EQ(reply.size(), kReplySize);
  EXPECT_EQ(reply, Reply(GeneratorState{}));
  // F1 = 5 MHz, level code 47, mode 0, generator 1.
  const Bytes f1 = {0x55, 0x00, 0x09, 0x00, 0x00, 0x00, 0x2F, 0x00, 0x00, 0x05, 0x00, 0x00, 0x23};
  // Only the first answer is checked byte by byte; the whole reply is compared with the helpers
  // above.
  EXPECT_EQ(Bytes(reply.begin(), reply.begin() + 13), f1);
  EXPECT_TRUE(rig.Logged("reply 96 bytes"));
}

TEST(Generator, SettingsMessageChangesTheStateSilentlyAndTheQueryReturnsIt) {
  Rig rig;
  const Bytes settings =
      ToBytes(BuildSettingsMessage({.frequency = {"12,250", " 0,000", "65,000", " 7,125"},
                                    .level = "118,0",
                                    .mode = 2,
                                    .label = "ABC"}));
  // The same frames are fed whole, byte by byte and in 7-byte pieces, each to a fresh Rig; state
  // and reply must not depend on how the bytes arrive.
  for (std::size_t chunk : {std::size_t{0}, std::size_t{1}, std::size_t{7}}) {
    SCOPED_TRACE(chunk);
    Rig r;
    EXPECT_TRUE(r.Feed(settings, chunk).empty());
    GeneratorState want;
    want.frequency = {98, 0, 520, 57, 39};
    want.level_code = 71;
    want.mode = 2;
    want.label = {'A', 'B', 'C'};
    EXPECT_EQ(r.generator.State(), want);
    EXPECT_EQ(r.Feed(Query(), chunk), Reply(want));
  }
  // The log is checked on a separate rig fed once, so each expected line comes from a single
  // message.
  rig.Feed(settings);
  for (const char* line : {
           "set F1 12,250",
           "set F2  0,000",
           "set F3 65,000",
           "set F4  7,125",
           "set level 118,0 (code 71)",
           "set mode 2",
       }) {
    EXPECT_TRUE(rig.Logged(line)) << line;
  }
  // The label is logged padded to 16 characters, 3 letters plus 13 blanks, not trimmed.
  EXPECT_TRUE(rig.Logged("set label ABC" + std::string(13, ' ')));
}

TEST(Generator, NumberMessageSetsNumberAndSyncAndEveryAnswerCarriesIt) {
  Rig rig;
  EXPECT_TRUE(rig.Feed(ToBytes(BuildNumberMessage("3", "12,875"))).empty());
  EXPECT_EQ(rig.generator.State().number, 3);
  EXPECT_EQ(rig.generator.State().frequency[4], 103u);
  const Bytes reply = rig.Feed(Query());
  EXPECT_EQ(reply, Reply(rig.generator.State()));
  // Byte 4 of each of the seven answers: five 13-byte frequency answers, then the label answer at
  // 65 and the battery answer at 87; number 3 is sent as 2.
  for (std::size_t at : {4u, 17u, 30u, 43u, 56u, 69u, 91u}) EXPECT_EQ(reply[at], 2) << at;
  EXPECT_TRUE(rig.Logged("set number 3"));
  EXPECT_TRUE(rig.Logged("set sync 12,875"));
}

// A generator that ignores writes takes and logs both messages as usual, but a Check then
// shows what it held before.
TEST(Generator, IgnoredWritesLeaveTheStateAndTheReplyAsTheyWere) {
  GeneratorState before;
  before.number = 4;
  before.battery = 15;
  // With ignore_writes the messages are still parsed and logged with an (ignored) suffix, but the
  // state stays as given.
  Rig rig({.ignore_writes = true}, before);
  const Bytes writes =
      Concat({ToBytes(BuildSettingsMessage(
                  {.frequency = {"12,250"}, .level = "118,0", .mode = 2, .label = "ABC"})),
              ToBytes(BuildNumberMessage("3", "12,875"))});
  EXPECT_TRUE(rig.Feed(writes).empty());
  EXPECT_EQ(rig.generator.State(), before);
  EXPECT_EQ(rig.Feed(Query()), Reply(before));
  for (const char* line : {
           "set F1 12,250 (ignored)",
           "set level 118,0 (code 71) (ignored)",
           "set mode 2 (ignored)",
           "set number 3 (ignored)",
           "set sync 12,875 (ignored)",
       }) {
    EXPECT_TRUE(rig.Logged(line)) << line;
  }
  EXPECT_TRUE(rig.Logged("set label ABC" + std::string(13, ' ') + " (ignored)"));
  // The plain line must be absent, so each ignored write is logged once, marked as such.
  EXPECT_FALSE(rig.Logged("set F1 12,250"));
}

TEST(Generator, LabelLogIsUtf8AndKeepsTheWindowsBlanks) {
  Rig rig;
  const std::string label = "\xCA\xD0\xD2";  // "КРТ" in Windows-1251
  rig.Feed(ToBytes(BuildSettingsMessage({.label = label})));
  EXPECT_TRUE(rig.Logged("set label \xD0\x9A\xD0\xA0\xD0\xA2" + std::string(13, ' ')));
}

// Whatever precedes a valid frame, and whatever bad frame is mixed in, must not change the
// state or the answer to the query that follows.
TEST(Generator, BadAndUnknownFramesAreIgnoredAndTheNextFrameIsFound) {
  // A level frame setting level code 10; its bytes after the sync XOR to zero, and the
  // bad-checksum case differs from it only in the last byte.
  const Bytes level_ok = {0x55, 0x02, 0x00, 0x0A, 0x08};
  struct Case {
    const char* name;
    Bytes noise;
  };
  // Each noise fails for one reason: no sync, a wrong checksum, an unknown type, repeated sync
  // bytes, too few bytes, or an index or number out of range.
  const Case cases[] = {
      {"garbage", {0x00, 0xFF, 0x13, 0xAA}},
      {"bad checksum", {0x55, 0x02, 0x00, 0x0A, 0x09}},
      {"unknown type", {0x55, 0x09, 0x01, 0x08}},
      {"sync as type", {0x55, 0x55, 0x55}},
      {"cut frame", {0x55, 0x01, 0x00, 0x00}},
      {"cut text frame", {0x55, 0x06, 0x41, 0x42}},
      {"frequency index 5", {0x55, 0x01, 0x05, 0x00, 0x00, 0x05, 0x00, 0x01}},
      {"number byte 8", {0x55, 0x07, 0x08, 0x0F}},
      {"query index 5", {0x55, 0x03, 0x05, 0x06}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    EXPECT_TRUE(rig.Feed(c.noise).empty());
    EXPECT_EQ(rig.generator.State(), GeneratorState{});
    EXPECT_EQ(rig.Feed(Query()), Reply(GeneratorState{}));
    // A setting frame right after the noise is taken as well; after a cut frame it shows
    // once enough bytes have come to find the cut frame's checksum wrong.
    Rig again;
    GeneratorState want;
    want.level_code = 10;
    // The level frame behind the noise must still take effect, and the query must be answered
    // within the same feed.
    EXPECT_EQ(again.Feed(Concat({c.noise, level_ok, Query()})), Reply(want));
    EXPECT_EQ(again.generator.State(), want);
  }
}

TEST(Generator, EachFaultShapesTheReplyAsStated) {
  const std::vector<Bytes> a = Answers(GeneratorState{});
  const Bytes full = Reply(GeneratorState{});
  // Builds the full reply with answer n (1-based) left out, which is what missing = n must
  // produce.
  auto without = [&](std::size_t n) {
    Bytes r;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (i + 1 != n) r.insert(r.end(), a[i].begin(), a[i].end());
    }
    return r;
  };
  struct Case {
    const char* name;
    Faults faults;
    Bytes want;  // empty with bad_crc set: checked below
    bool hung_up;
  };
  // cut keeps that many reply bytes and past the end changes nothing; hangup cuts at the same
  // place and also hangs up, but a count past the 96-byte reply is never reached, so no hangup.
  const Case cases[] = {
      {"no answer", {.no_answer = true}, {}, false},
      {"missing 1", {.missing = 1}, without(1), false},
      {"missing 6", {.missing = 6}, without(6), false},
      {"missing 7", {.missing = 7}, without(7), false},
      {"cut 50", {.cut = 50}, Bytes(full.begin(), full.begin() + 50), false},
      {"cut 0", {.cut = 0}, {}, false},
      {"cut past the end", {.cut = 200}, full, false},
      {"hangup 40", {.hangup = 40}, Bytes(full.begin(), full.begin() + 40), true},
      {"hangup 0", {.hangup = 0}, {}, true},
      {"hangup 96", {.hangup = 96}, full, true},
      {"hangup past the end", {.hangup = 97}, full, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(c.faults);
    EXPECT_EQ(rig.Feed(Query()), c.want);
    EXPECT_EQ(rig.generator.HungUp(), c.hung_up);
    // Once hung up, the generator answers nothing and takes no settings, so the number stays at
    // its default 1.
    if (c.hung_up) {
      EXPECT_TRUE(rig.Feed(Query()).empty());
      EXPECT_TRUE(rig.Feed(ToBytes(BuildNumberMessage("5", " 4,875"))).empty());
      EXPECT_EQ(rig.generator.State().number, 1);
    }
  }
}

TEST(Generator, GarbageIsNeverSyncAndCountsTowardsCut) {
  const Bytes full = Reply(GeneratorState{});
  for (std::size_t k : {1u, 9u, 200u}) {
    SCOPED_TRACE(k);
    // garbage = k sends k bytes ahead of the reply, none of them the sync byte, so a reader
    // hunting for sync skips them all.
    Rig rig({.garbage = k});
    const Bytes reply = rig.Feed(Query());
    ASSERT_EQ(reply.size(), k + full.size());
    EXPECT_EQ(std::count(reply.begin(), reply.begin() + static_cast<std::ptrdiff_t>(k), kSync), 0);
    EXPECT_EQ(Bytes(reply.begin() + static_cast<std::ptrdiff_t>(k), reply.end()), full);
  }
  // Garbage counts towards cut: the 20 bytes are 10 of garbage and the first 10 of the reply.
  Rig cut({.garbage = 10, .cut = 20});
  const Bytes reply = cut.Feed(Query());
  ASSERT_EQ(reply.size(), 20u);
  EXPECT_EQ(Bytes(reply.begin() + 10, reply.end()), Bytes(full.begin(), full.begin() + 10));
}

TEST(Generator, BadCrcSpoilsOnlyThatAnswersChecksum) {
  const std::vector<Bytes> a = Answers(GeneratorState{});
  for (std::size_t n = 1; n <= 7; ++n) {
    SCOPED_TRACE(n);
    // bad_crc = n spoils only the last byte of answer n (1-based); every other byte and answer
    // stays as built.
    Rig rig({.bad_crc = n});
    const Bytes reply = rig.Feed(Query());
    ASSERT_EQ(reply.size(), kReplySize);
    std::size_t at = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
      const Bytes got(reply.begin() + static_cast<std::ptrdiff_t>(at),
                      reply.begin() + static_cast<std::ptrdiff_t>(at + a[i].size()));
      if (i + 1 == n) {
        EXPECT_EQ(Bytes(got.begin(), got.end() - 1), Bytes(a[i].begin(), a[i].end() - 1));
        EXPECT_NE(got.back(), a[i].back());
        // The spoiled checksum must also differ from the sync value and leave the bytes after the
        // sync with a nonzero XOR, so the frame fails its check.
        EXPECT_NE(got.back(), kSync);
        EXPECT_NE(XorBytes(got.data() + 1, got.size() - 1), 0);
      } else {
        EXPECT_EQ(got, a[i]);
      }
      at += a[i].size();
    }
  }
}

// A reply begins with the first query frame after a battery query or a setting frame, so the
// faults apply afresh to each one.
TEST(Generator, FaultsApplyToEachReply) {
  const Bytes full = Reply(GeneratorState{});
  const Bytes mode = {0x55, 0x05, 0x01, 0x04};
  const Bytes q = Query();
  const Bytes two_freq(q.begin(), q.begin() + 8);  // queries for F1 and F2, no battery query

  Rig back_to_back({.cut = 20});
  // Two query messages in one feed give two replies, each cut to 20 bytes.
  EXPECT_EQ(back_to_back.Feed(Concat({q, q})).size(), 40u);

  Rig broken_off({.garbage = 3, .missing = 2});
  // The mode frame between the partial queries ends the first reply and sets mode 1, so the second
  // reply starts afresh with its own garbage.
  const Bytes out = broken_off.Feed(Concat({two_freq, mode, two_freq}));
  // Each of the two replies: 3 garbage bytes and the F1 answer; the F2 answer is left out.
  ASSERT_EQ(out.size(), 2 * (3 + kFrequencyAnswerSize));
  EXPECT_EQ(out[3], kSync);
  EXPECT_EQ(out[3 + kFrequencyAnswerSize + 3], kSync);
  EXPECT_EQ(out[3 + kFrequencyAnswerSize + 3 + 5], 0x00);               // FrNum of F1
  EXPECT_EQ(out.back(), BuildFrequencyAnswer(0, 0, 47, 40, 1).back());  // mode 1 now
  // The logged size is 16: 3 garbage bytes plus the 13-byte F1 answer.
  EXPECT_TRUE(broken_off.Logged("reply 16 bytes"));
}

}  // namespace
}  // namespace krt::sim
