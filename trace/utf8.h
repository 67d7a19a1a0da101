#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// UTF-8 text: reading it one character at a time, and making it safe to print.
namespace krt {

// One character read from the start of a text.
struct Utf8Char {
  char32_t code_point = 0xFFFD;  // U+FFFD when the sequence is malformed
  std::size_t length = 0;        // bytes taken: at least 1, 0 only for an empty text
  bool valid = false;            // a well-formed sequence (ASCII included)
};

// Decodes the UTF-8 sequence at the start of `text`. Overlong forms, surrogates
// (U+D800-U+DFFF), values past U+10FFFF, bytes that cannot lead a sequence and sequences cut
// short are malformed. A malformed sequence takes its longest well-formed beginning (at least
// one byte) and nothing after it, so that the next decode reads the next character as it
// stands: "\xE2\x82" then "z" is one malformed sequence of 2 bytes, then "z". An empty text
// gives length 0 and not valid.
Utf8Char DecodeUtf8(std::string_view text);

// `text` made safe to print on one line: bytes below 0x20, 0x7F, C1 controls, the invisible
// marks that reorder or break a line (every bidirectional mark: U+061C, U+200E, U+200F,
// U+202A-U+202E, U+2066-U+2069; and U+2028, U+2029) and bytes that are not part of valid UTF-8
// become \xNN; valid UTF-8 stays as it is. When the result would be longer than `max_bytes`,
// it is cut at a whole character or escape and ends in `ellipsis`, the whole still at most
// `max_bytes` bytes (a `max_bytes` below the ellipsis's length plus 1 is taken as that).
std::string PrintableText(std::string_view text, std::size_t max_bytes,
                          std::string_view ellipsis = "…");

}  // namespace krt
