/*
 * Tests two functions. DecodeUtf8 reads one character from the start of a string and gives its
 * code point, byte length and validity. PrintableText writes as \xHH escapes every byte that would
 * make a terminal act or change text direction, keeps well-formed UTF-8 otherwise, and cuts the
 * result to a byte limit with an ellipsis.
 */
#include "trace/utf8.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace krt {
namespace {

// Inputs are spelled as escapes so the expectations do not depend on how this file is read.
TEST(DecodeUtf8, TakesOneCharacterOrItsLongestWellFormedBeginning) {
  struct Case {
    const char* name;
    std::string text;
    char32_t code_point;
    std::size_t length;
    bool valid;
  };
  // An invalid start reads as U+FFFD. A lead byte that cannot begin a well-formed form (overlong,
  // surrogate, past U+10FFFF, no such lead) costs 1 byte. A well-formed beginning cut short costs
  // all its bytes: 3 at the end of the text, 2 before "z". Empty text costs 0.
  const Case cases[] = {
      {"ASCII, the rest left", "Az", U'A', 1, true},
      {"NUL", std::string(1, '\0'), 0, 1, true},
      {"smallest two-byte", "\xC2\x80", 0x80, 2, true},
      {"largest two-byte", "\xDF\xBF", 0x7FF, 2, true},
      {"smallest three-byte", "\xE0\xA0\x80", 0x800, 3, true},
      {"last before the surrogates", "\xED\x9F\xBF", 0xD7FF, 3, true},
      {"largest three-byte", "\xEF\xBF\xBF", 0xFFFF, 3, true},
      {"smallest four-byte", "\xF0\x90\x80\x80", 0x10000, 4, true},
      {"largest", "\xF4\x8F\xBF\xBF", 0x10FFFF, 4, true},
      {"empty", "", 0xFFFD, 0, false},
      {"lone continuation", "\x80z", 0xFFFD, 1, false},
      {"overlong two-byte lead", "\xC0\xAF", 0xFFFD, 1, false},
      {"overlong three-byte", "\xE0\x9F\xBF", 0xFFFD, 1, false},
      {"surrogate", "\xED\xA0\x80", 0xFFFD, 1, false},
      {"overlong four-byte", "\xF0\x8F\xBF\xBF", 0xFFFD, 1, false},
      {"past U+10FFFF", "\xF4\x90\x80\x80", 0xFFFD, 1, false},
      {"no such lead", "\xF5\x80\x80\x80", 0xFFFD, 1, false},
      {"cut short at the end", "\xF0\x9F\x98", 0xFFFD, 3, false},
      {"cut short before ASCII", "\xE2\x82z", 0xFFFD, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Utf8Char got = DecodeUtf8(c.text);
    EXPECT_EQ(got.code_point, c.code_point);
    EXPECT_EQ(got.length, c.length);
    EXPECT_EQ(got.valid, c.valid);
  }
}

TEST(PrintableText, EscapesWhatATerminalWouldActOnAndKeepsUtf8) {
  struct Case {
    const char* label;
    std::string text;
    std::size_t max;
    std::string expected;
  };
  // `max` counts bytes of the result, ellipsis included, and "…" is 3 bytes. With eleven "a" and a
  // limit of 10, seven "a" are kept (7 + 3 = 10). After "abcde" an escape would need 5 + 4 + 3 =
  // 12, so it is dropped. One "п" fits, because 5 + 2 + 3 = 10.
  const std::vector<Case> cases = {
      {"plain path", "/dev/ttyUSB0", 120, "/dev/ttyUSB0"},
      {"empty", "", 120, ""},
      {"newline and escape", "/tmp/a\nb\x1b[31m", 120, "/tmp/a\\x0Ab\\x1B[31m"},
      {"DEL and NUL", std::string("x\x7fy\0z", 5), 120, "x\\x7Fy\\x00z"},
      {"UTF-8 kept", "/tmp/порт", 120, "/tmp/порт"},
      {"lone continuation byte", "a\x80z", 120, "a\\x80z"},
      {"truncated sequence at the end", "a\xd0", 120, "a\\xD0"},
      {"overlong slash", "a\xc0\xafz", 120, "a\\xC0\\xAFz"},
      {"surrogate", "\xed\xa0\x80", 120, "\\xED\\xA0\\x80"},
      {"C1 control",
       "a\xc2\x9b"
       "b",
       120, "a\\xC2\\x9Bb"},
      {"bidi override",
       "a\xe2\x80\xae"
       "b",
       120, "a\\xE2\\x80\\xAEb"},
      {"exactly the limit", std::string(10, 'a'), 10, std::string(10, 'a')},
      {"one past the limit", std::string(11, 'a'), 10, "aaaaaaa…"},
      {"cut never splits an escape", "abcde\x01\x02", 10, "abcde…"},
      {"cut never splits a character", "abcdeппп", 10, "abcdeп…"},
      {"tiny limit", "abcdef", 1, "a…"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string shown = PrintableText(c.text, c.max);
    EXPECT_EQ(shown, c.expected);
    // A limit below 4 can still give 4 bytes, as with "a…" for a limit of 1. This is why the bound
    // is the larger of max and 4.
    EXPECT_LE(shown.size(), std::max<std::size_t>(c.max, 4));
  }
}

// Every mark that steers the direction of text is escaped, whatever its block; the characters
// beside them are not.
TEST(PrintableText, EscapesEveryBidirectionalMark) {
  // Encodes only two- and three-byte forms, which covers every code point tested here, since all
  // are below 0x10000.
  const auto utf8 = [](char32_t c) {
    std::string s;
    if (c < 0x800) {
      s += static_cast<char>(0xC0 | (c >> 6));
    } else {
      s += static_cast<char>(0xE0 | (c >> 12));
      s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    }
    s += static_cast<char>(0x80 | (c & 0x3F));
    return s;
  };
  const auto escaped = [](const std::string& bytes) {
    std::string out;
    for (unsigned char b : bytes) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", b);
      out += hex;
    }
    return out;
  };
  // The marks listed: U+061C, U+200E and U+200F, U+202A to U+202E, and U+2066 to U+2069.
  for (char32_t mark : {0x061C, 0x200E, 0x200F, 0x202A, 0x202B, 0x202C, 0x202D, 0x202E, 0x2066,
                        0x2067, 0x2068, 0x2069}) {
    SCOPED_TRACE(static_cast<unsigned>(mark));
    EXPECT_EQ(PrintableText("a" + utf8(mark) + "b", 120), "a" + escaped(utf8(mark)) + "b");
  }
  // Each kept code point sits just beside a mark or the edge of a run of marks, so an off-by-one
  // range would fail here.
  for (char32_t kept : {0x061B, 0x061D, 0x200D, 0x2027, 0x202F, 0x2065, 0x2070}) {
    SCOPED_TRACE(static_cast<unsigned>(kept));
    EXPECT_EQ(PrintableText(utf8(kept), 120), utf8(kept));
  }
}

TEST(PrintableText, CutsWithTheEllipsisGiven) {
  // With a limit of 43 and the 3-byte "...", 40 "y" are kept. Exactly 43 "y" fit without a cut.
  EXPECT_EQ(PrintableText(std::string(50, 'y'), 43, "..."), std::string(40, 'y') + "...");
  EXPECT_EQ(PrintableText(std::string(43, 'y'), 43, "..."), std::string(43, 'y'));
  // Each ESC becomes 4 characters. Two would need 8 + 3 = 11 bytes, so only one fits before "...".
  EXPECT_EQ(PrintableText("\x1B\x1B\x1B", 10, "..."), "\\x1B...");
}

}  // namespace
}  // namespace krt
