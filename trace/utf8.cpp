#include "trace/utf8.h"

#include <algorithm>
#include <cstdint>

namespace krt {
namespace {

// Controls, the line and paragraph separators, and every mark that steers the direction of
// text (Unicode's Bidi_Control: U+061C, U+200E, U+200F, U+202A-U+202E, U+2066-U+2069), which a
// terminal or a text box would obey rather than show.
bool Unprintable(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
         (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

void AppendEscaped(std::string& out, std::string_view bytes) {
  constexpr char kHex[] = "0123456789ABCDEF";
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    out += "\\x";
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  }
}

}  // namespace

Utf8Char DecodeUtf8(std::string_view text) {
  if (text.empty()) return {};
  const auto byte = [&](std::size_t i) { return static_cast<uint8_t>(text[i]); };
  const uint8_t lead = byte(0);
  if (lead < 0x80) return {lead, 1, true};

  // Narrowing the second byte's range is what rules out overlong forms (E0, F0), surrogates
  // (ED) and values past U+10FFFF (F4) before any value is built.
  std::size_t need = 0;
  uint8_t low = 0x80, high = 0xBF;
  char32_t c = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
    c = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    c = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    c = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {0xFFFD, 1, false};
  }
  for (std::size_t i = 1; i <= need; ++i) {
    if (i >= text.size()) return {0xFFFD, i, false};
    const uint8_t b = byte(i);
    if (b < (i == 1 ? low : 0x80) || b > (i == 1 ? high : 0xBF)) return {0xFFFD, i, false};
    c = (c << 6) | (b & 0x3F);
  }
  return {c, need + 1, true};
}

std::string PrintableText(std::string_view text, std::size_t max_bytes, std::string_view ellipsis) {
  max_bytes = std::max<std::size_t>(max_bytes, ellipsis.size() + 1);
  std::string out;
  // Where the text may be cut: the end of the last unit that leaves room for the ellipsis.
  std::size_t cut = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const Utf8Char c = DecodeUtf8(text.substr(i));
    // A malformed sequence is escaped a byte at a time, so that a cut may fall between them.
    const std::size_t length = c.valid ? c.length : 1;
    if (c.valid && !Unprintable(c.code_point)) {
      out.append(text.substr(i, length));
    } else {
      AppendEscaped(out, text.substr(i, length));
    }
    i += length;
    if (out.size() > max_bytes) break;
    if (out.size() + ellipsis.size() <= max_bytes) cut = out.size();
  }
  if (out.size() <= max_bytes) return out;
  out.resize(cut);
  out += ellipsis;
  return out;
}

}  // namespace krt
