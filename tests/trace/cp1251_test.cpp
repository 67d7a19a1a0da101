#include "trace/cp1251.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <optional>
#include <string>

#include "trace/utf8.h"

namespace krt {
namespace {

// UTF-8 inputs are spelled as escapes so the expectations do not depend on how this file is
// read. Cyrillic capital A is D0 90 in UTF-8 and C0 in Windows-1251.
TEST(Cp1251Test, Utf8ToCp1251) {
  struct Case {
    const char* name;
    std::string utf8;
    std::string expected;
  };
  const Case cases[] = {
      {"ascii", "KRT-01 gen", "KRT-01 gen"},
      {"empty", "", ""},
      {"cyrillic", "\xD0\x90\xD0\xAF\xD0\xB0\xD1\x8F", "\xC0\xDF\xE0\xFF"},
      {"yo", "\xD0\x81\xD1\x91", "\xA8\xB8"},
      {"euro and numero", "\xE2\x82\xAC\xE2\x84\x96", "\x88\xB9"},
      {"cjk", "a\xE6\x97\xA5z", "a?z"},
      {"four-byte", "\xF0\x9F\x98\x80!", "?!"},
      {"lone continuation", "a\x80z", "a?z"},
      {"cut two-byte at end", "ab\xD0", "ab?"},
      {"cut three-byte at end", "ab\xE2\x82", "ab?"},
      {"cut three-byte inside", "a\xE2\x82z", "a?z"},
      // Malformed forms cost one "?" per byte that cannot begin or continue a character.
      {"overlong slash", "a\xC0\xAFz", "a??z"},
      {"overlong three-byte", "\xE0\x80\xAF", "???"},
      {"surrogate", "a\xED\xA0\x80z", "a???z"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", "????"},
      {"no such lead", "\xFF\xFE", "??"},
      {"replacement character", "\xEF\xBF\xBD", "?"},
      {"nul kept", std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const Case& c : cases) EXPECT_EQ(Utf8ToCp1251(c.utf8), c.expected) << c.name;
}

TEST(Cp1251Test, CutToSixteenBytesKeepsWholeCharacters) {
  std::string utf8;
  std::string all;
  for (int i = 0; i < 20; ++i) {  // twenty Cyrillic capitals, two UTF-8 bytes each
    utf8 += "\xD0";
    utf8 += static_cast<char>(0x90 + i);
    all += static_cast<char>(0xC0 + i);
  }
  EXPECT_EQ(Utf8ToCp1251(utf8), all);
  EXPECT_EQ(Utf8ToCp1251(utf8, 16), all.substr(0, 16));

  // A character that has no Windows-1251 form still costs exactly one byte at the cut.
  const std::string mixed = std::string(15, 'x') + "\xF0\x9F\x98\x80" + "\xD0\x90";
  EXPECT_EQ(Utf8ToCp1251(mixed, 16), std::string(15, 'x') + "?");
  EXPECT_EQ(Utf8ToCp1251("abc", 16), "abc");
}

TEST(Cp1251Test, Cp1251ToUtf8) {
  struct Case {
    const char* name;
    std::string cp1251;
    std::string expected;
  };
  const Case cases[] = {
      {"ascii", "COM1", "COM1"},
      {"cyrillic", "\xC0\xDF\xE0\xFF", "\xD0\x90\xD0\xAF\xD0\xB0\xD1\x8F"},
      {"yo", "\xA8\xB8", "\xD0\x81\xD1\x91"},
      {"undefined 0x98", "a\x98z", "a\xEF\xBF\xBDz"},
  };
  for (const Case& c : cases) EXPECT_EQ(Cp1251ToUtf8(c.cp1251), c.expected) << c.name;
}

// The C library's converter as an independent reading of every byte.
TEST(Cp1251Test, EveryByteDecodesAsTheCLibraryDecodesIt) {
  const iconv_t cd = iconv_open("UTF-8", "WINDOWS-1251");
  ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
  for (int b = 0; b < 256; ++b) {
    char in = static_cast<char>(b);
    char out[8];
    char* src = &in;
    char* dst = out;
    std::size_t src_left = 1, dst_left = sizeof out;
    const bool converted =
        iconv(cd, &src, &src_left, &dst, &dst_left) != static_cast<std::size_t>(-1);
    const std::string expected = converted ? std::string(out, dst) : "\xEF\xBF\xBD";
    EXPECT_EQ(Cp1251ToUtf8(std::string(1, in)), expected) << "byte " << b;
  }
  iconv_close(cd);
}

TEST(Cp1251Test, EveryDefinedByteSurvivesTheRoundTrip) {
  for (int b = 1; b < 256; ++b) {
    if (b == 0x98) continue;
    const std::string one(1, static_cast<char>(b));
    EXPECT_EQ(Utf8ToCp1251(Cp1251ToUtf8(one)), one) << "byte " << b;
    EXPECT_EQ(EncodeCp1251(DecodeUtf8(Cp1251ToUtf8(one)).code_point), one[0]) << "byte " << b;
  }
}

TEST(Cp1251Test, EncodeCp1251HasNoByteForWhatItCannotHold) {
  EXPECT_EQ(EncodeCp1251(U'?'), '?');
  EXPECT_EQ(EncodeCp1251(0xFFFD), std::nullopt);  // what the undefined byte reads as
  EXPECT_EQ(EncodeCp1251(0xE9), std::nullopt);    // é
  EXPECT_EQ(EncodeCp1251(0x1F600), std::nullopt);
}

}  // namespace
}  // namespace krt
