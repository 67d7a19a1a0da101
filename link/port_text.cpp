#include "link/port_text.h"

#include <algorithm>
#include <array>

namespace krt {
namespace {

constexpr std::string_view kEllipsis = "…";

// The length of the valid UTF-8 sequence at the start of `text`, 0 when it is not one.
std::size_t Utf8Length(std::string_view text, char32_t& code_point) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // beyond U+10FFFF
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  code_point = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char next = byte(i);
    if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) return 0;
    code_point = (code_point << 6) | (next & 0x3F);
  }
  return length;
}

// C1 controls, and the invisible marks that reorder or break a terminal line.
bool Unprintable(char32_t c) {
  return (c >= 0x80 && c <= 0x9F) || c == 0x200E || c == 0x200F || (c >= 0x2028 && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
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

bool Contains(const std::vector<uint32_t>& ids, uint32_t id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

std::string NameOr(const std::string& name, uint32_t id) {
  return name.empty() ? std::to_string(id) : name;
}

}  // namespace

std::string PrintableText(std::string_view text, std::size_t max_bytes) {
  max_bytes = std::max<std::size_t>(max_bytes, kEllipsis.size() + 1);
  std::string out;
  // Where the text may be cut: the end of the last unit that leaves room for the ellipsis.
  std::size_t cut = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    std::size_t length = 1;
    if (b >= 0x20 && b < 0x7F) {
      out += text[i];
    } else {
      char32_t code_point = 0;
      length = b >= 0x80 ? Utf8Length(text.substr(i), code_point) : 0;
      if (length != 0 && !Unprintable(code_point)) {
        out.append(text.substr(i, length));
      } else {
        length = length == 0 ? 1 : length;
        AppendEscaped(out, text.substr(i, length));
      }
    }
    i += length;
    if (out.size() > max_bytes) break;
    if (out.size() + kEllipsis.size() <= max_bytes) cut = out.size();
  }
  if (out.size() <= max_bytes) return out;
  out.resize(cut);
  out += kEllipsis;
  return out;
}

std::string PrintablePath(std::string_view path) {
  return PrintableText(path, kMaxShownPathBytes);
}

std::string ModeString(uint32_t mode) {
  struct FileType {
    uint32_t bits;
    char letter;
  };
  constexpr std::array<FileType, 7> kTypes = {{{0020000, 'c'},
                                               {0060000, 'b'},
                                               {0040000, 'd'},
                                               {0100000, '-'},
                                               {0120000, 'l'},
                                               {0010000, 'p'},
                                               {0140000, 's'}}};
  char type = '?';
  for (const FileType& t : kTypes) {
    if ((mode & 0170000) == t.bits) type = t.letter;
  }
  std::string text(1, type);
  constexpr std::array<char, 3> kRwx = {'r', 'w', 'x'};
  // The special bit of each triplet, shown in its x position: set-user-ID, set-group-ID, sticky.
  constexpr std::array<uint32_t, 3> kSpecial = {04000, 02000, 01000};
  constexpr std::array<char, 3> kSpecialChar = {'s', 's', 't'};
  for (int who = 0; who < 3; ++who) {
    const int shift = 6 - 3 * who;
    for (int bit = 0; bit < 3; ++bit) {
      const bool set = (mode >> (shift + 2 - bit)) & 1;
      if (bit == 2 && (mode & kSpecial[who])) {
        const char c = kSpecialChar[who];
        text += set ? c : static_cast<char>(c - 'a' + 'A');
      } else {
        text += set ? kRwx[bit] : '-';
      }
    }
  }
  return text;
}

std::string PermissionReason(std::string_view shown_path, const FileAccess& file,
                             const UserAccess& user) {
  const std::string group = NameOr(file.group, file.gid);
  std::string reason = "permission denied: " + std::string(shown_path) + " is " +
                       NameOr(file.owner, file.uid) + ":" + group + " " + ModeString(file.mode);
  const bool group_may_use = (file.mode & 0060) == 0060;
  if (!group_may_use || Contains(user.process_groups, file.gid)) return reason;
  if (Contains(user.member_groups, file.gid)) {
    return reason + "; you are in the " + group +
           " group, but this session started before you joined it: log in again";
  }
  return reason + "; add your user to the " + group + " group and log in again";
}

}  // namespace krt
