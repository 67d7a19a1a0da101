/*
 * Tests the builders that turn window field texts into the byte messages sent to the device: the
 * settings message, the number message and the query. It also tests the answer frames that tests
 * use to build device replies. Expected messages are written out byte for byte. The settings cases
 * each change one field and patch that one frame into the untouched message, so a field can only
 * affect its own frame. Checksums in the expectations are spelled out as XORs of the bytes after
 * the leading 0x55.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/fields.h"
#include "protocol/frames.h"
#include "tests/support/bytes.h"
#include "tests/support/fake_window.h"

namespace krt {
namespace {

using testing::Bytes;
using testing::Concat;
using testing::FakeWindow;
using testing::ToBytes;

// Builds a label frame: header, payload and a checksum supplied by the caller. The cases pass 0x06
// XORed with the payload bytes.
Bytes TextFrame(const Bytes& payload, uint8_t checksum) {
  Bytes frame = {0x55, 0x06};
  frame.insert(frame.end(), payload.begin(), payload.end());
  frame.push_back(checksum);
  return frame;
}

// Builds the settings message from one read of the window's settings texts, as the sequencer does.
SettingsMessage FromWindow(const FakeWindow& w) {
  return BuildSettingsMessage(w.SettingsFieldTexts());
}

// The untouched window's four frequency frames, eight bytes each. Each frame ends with the XOR of
// the six bytes before it, for example 0x01 ^ 0x05 = 0x04 in the first.
const Bytes kDefaultFrequencies = {0x55, 0x01, 0x00, 0x00, 0x00, 0x05, 0x00, 0x04, 0x55, 0x01, 0x01,
                                   0x00, 0x00, 0x05, 0x00, 0x05, 0x55, 0x01, 0x02, 0x00, 0x00, 0x05,
                                   0x00, 0x06, 0x55, 0x01, 0x03, 0x00, 0x00, 0x05, 0x00, 0x07};
const Bytes kDefaultLevel = {0x55, 0x02, 0x00, 0x2F, 0x2D};
const Bytes kMode0 = {0x55, 0x05, 0x00, 0x05};

TEST(MessagesTest, UntouchedWindowGivesTheReferenceMessages) {
  const FakeWindow w;
  const Bytes settings =
      Concat({kDefaultFrequencies, kDefaultLevel, kMode0, TextFrame(Bytes(16, 0x20), 0x06)});
  EXPECT_EQ(ToBytes(FromWindow(w)), settings);
  EXPECT_EQ(ToBytes(BuildSettingsMessage(SettingsTexts{})), settings)
      << "the texts default to a window just opened";
  EXPECT_EQ(ToBytes(BuildNumberMessage(w.FieldText(kFieldNumber), w.FieldText(kFieldSync))),
            (Bytes{0x55, 0x07, 0x00, 0x07, 0x55, 0x01, 0x04, 0x6B, 0x03, 0x04, 0x00, 0x69}));
  EXPECT_EQ(ToBytes(BuildQueryMessage()),
            (Bytes{0x55, 0x03, 0x00, 0x03, 0x55, 0x03, 0x01, 0x02, 0x55, 0x03, 0x02, 0x01, 0x55,
                   0x03, 0x03, 0x00, 0x55, 0x03, 0x04, 0x07, 0x55, 0x04, 0x04, 0x55, 0x08, 0x08}));
}

// Each case edits one field of a fresh window and names the offset and the bytes of the one frame
// that must change.
TEST(MessagesTest, SettingsMessageFields) {
  struct Case {
    const char* name;
    std::function<void(FakeWindow&)> edit;
    std::size_t at;  // where the changed frame starts
    Bytes frame;
  };
  // The offsets follow the frame sizes: F1 to F4 sit at 0, 8, 16 and 24, level at 32, mode at 37
  // and label at 41. Clamping reaches the wire: " 3,000" goes out as the 5 MHz frame and "70,000"
  // as the 65 MHz one. The label is cut to 16 bytes, padded with zeros, ended at an embedded zero
  // byte and sent with bytes above 0x7F unchanged.
  const Case cases[] = {
      {"F2 zero",
       [](FakeWindow& w) { w.fields[kFieldF2] = " 0,000"; },
       8,
       {0x55, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {"F1 below 5 MHz",
       [](FakeWindow& w) { w.fields[kFieldF1] = " 3,000"; },
       0,
       {0x55, 0x01, 0x00, 0x00, 0x00, 0x05, 0x00, 0x04}},
      {"F3 above 65 MHz",
       [](FakeWindow& w) { w.fields[kFieldF3] = "70,000"; },
       16,
       {0x55, 0x01, 0x02, 0x00, 0x00, 0x41, 0x00, 0x42}},
      {"F4 12,345",
       [](FakeWindow& w) { w.fields[kFieldF4] = "12,345"; },
       24,
       {0x55, 0x01, 0x03, 0xFA, 0x00, 0x0C, 0x00, 0xF4}},
      {"level blank",
       [](FakeWindow& w) { w.fields[kFieldLevel] = "   , "; },
       32,
       {0x55, 0x02, 0x00, 0x0A, 0x08}},
      {"level 118,0",
       [](FakeWindow& w) { w.fields[kFieldLevel] = "118,0"; },
       32,
       {0x55, 0x02, 0x00, 0x47, 0x45}},
      {"mode 2", [](FakeWindow& w) { w.mode = 2; }, 37, {0x55, 0x05, 0x02, 0x07}},
      // No mode selected: the index -1 is sent through its three low bits.
      {"no mode", [](FakeWindow& w) { w.mode = -1; }, 37, {0x55, 0x05, 0x07, 0x02}},
      {"empty label", [](FakeWindow& w) { w.fields[kFieldLabel] = ""; }, 41,
       TextFrame(Bytes(16, 0), 0x06)},
      {"five-character label", [](FakeWindow& w) { w.fields[kFieldLabel] = "ABCDE"; }, 41,
       TextFrame({'A', 'B', 'C', 'D', 'E', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                 0x06 ^ 'A' ^ 'B' ^ 'C' ^ 'D' ^ 'E')},
      {"long label", [](FakeWindow& w) { w.fields[kFieldLabel] = "0123456789abcdefXYZ"; }, 41,
       TextFrame({'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'},
                 0x06 ^ 0x30 ^ 0x31 ^ 0x32 ^ 0x33 ^ 0x34 ^ 0x35 ^ 0x36 ^ 0x37 ^ 0x38 ^ 0x39 ^ 'a' ^
                     'b' ^ 'c' ^ 'd' ^ 'e' ^ 'f')},
      {"label ending in a zero byte",
       [](FakeWindow& w) { w.fields[kFieldLabel] = std::string("AB\0CD", 5); }, 41,
       TextFrame({'A', 'B', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0x06 ^ 'A' ^ 'B')},
      {"Windows-1251 label", [](FakeWindow& w) { w.fields[kFieldLabel] = "\xC0\xFF"; }, 41,
       TextFrame({0xC0, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0x06 ^ 0xC0 ^ 0xFF)},
  };
  for (const Case& c : cases) {
    FakeWindow w;
    c.edit(w);
    const Bytes message = ToBytes(FromWindow(w));
    Bytes expected = ToBytes(FromWindow(FakeWindow()));
    // Overwrites the default message at `at`, so every byte outside the changed frame must still
    // match the untouched window.
    std::copy(c.frame.begin(), c.frame.end(), expected.begin() + static_cast<std::ptrdiff_t>(c.at));
    EXPECT_EQ(message, expected) << c.name;
  }
}

TEST(MessagesTest, NumberMessage) {
  struct Case {
    const char* number;
    const char* sync;
    Bytes bytes;
  };
  // The number goes out as the clamped number less one: "1" gives 0x00, "3" gives 0x02 and "9"
  // gives 8 and so 0x07. A blank number counts as 1. The sync frame that follows carries index 4
  // after F1 to F4 and uses the sync clamp, so " 0,000" is sent as 4,875.
  const Case cases[] = {
      {"1", " 4,875", {0x55, 0x07, 0x00, 0x07, 0x55, 0x01, 0x04, 0x6B, 0x03, 0x04, 0x00, 0x69}},
      {" ", " 0,000", {0x55, 0x07, 0x00, 0x07, 0x55, 0x01, 0x04, 0x6B, 0x03, 0x04, 0x00, 0x69}},
      {"9", "65,000", {0x55, 0x07, 0x07, 0x00, 0x55, 0x01, 0x04, 0x00, 0x00, 0x41, 0x00, 0x44}},
      {"3", " 5,125", {0x55, 0x07, 0x02, 0x05, 0x55, 0x01, 0x04, 0x7D, 0x00, 0x05, 0x00, 0x7D}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ToBytes(BuildNumberMessage(c.number, c.sync)), c.bytes) << c.number << c.sync;
  }
}

TEST(MessagesTest, AnswerBuilders) {
  // Zero bytes drop out of the XOR, so this answer's checksum 0x23 is 0x09 ^ 0x2F ^ 0x05.
  EXPECT_EQ(ToBytes(BuildFrequencyAnswer(0, 0, 47, 40, 0)),
            (Bytes{0x55, 0x00, 0x09, 0x00, 0x00, 0x00, 0x2F, 0x00, 0x00, 0x05, 0x00, 0x00, 0x23}));
  EXPECT_EQ(ToBytes(BuildFrequencyAnswer(7, 4, 71, 39, 0x0B)),
            (Bytes{0x55, 0x00, 0x09, 0x00, 0x07, 0x04, 0x47, 0x6B, 0x03, 0x04, 0x00, 0x0B,
                   0x09 ^ 0x07 ^ 0x04 ^ 0x47 ^ 0x6B ^ 0x03 ^ 0x04 ^ 0x0B}));

  // Only the first and last label bytes are set, so the fourteen zero bytes between them are
  // checked as carried unchanged.
  std::array<uint8_t, kLabelSize> label{};
  label[0] = 'A';
  label[15] = 'Z';
  Bytes expected = {0x55, 0x00, 0x12, 0x00, 0x02, 'A'};
  expected.insert(expected.end(), 14, 0);
  expected.push_back('Z');
  expected.push_back(0x12 ^ 0x02 ^ 'A' ^ 'Z');
  EXPECT_EQ(ToBytes(BuildLabelAnswer(2, label)), expected);

  EXPECT_EQ(ToBytes(BuildBatteryAnswer(1, 87)),
            (Bytes{0x55, 0x00, 0x05, 0x00, 0x01, 0x00, 0x00, 87, 0x05 ^ 0x01 ^ 87}));
}

TEST(MessagesTest, XorBytes) {
  // XorBytes XORs the first `n` bytes. One byte gives itself, six give the frame's checksum 0x04,
  // and seven include that checksum and give zero.
  const uint8_t bytes[] = {0x01, 0x00, 0x00, 0x00, 0x05, 0x00, 0x04};
  EXPECT_EQ(XorBytes(bytes, 1), 0x01);
  EXPECT_EQ(XorBytes(bytes, 6), 0x04);
  EXPECT_EQ(XorBytes(bytes, 7), 0x00);
}

}  // namespace
}  // namespace krt
